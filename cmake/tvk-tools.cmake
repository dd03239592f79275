# Makes a CMake build archive, index and list through this installation's
# tvk-ar, tvk-ranlib and tvk-nm, found beside this script (so a moved
# installation works too).  Use it as
#   cmake -DCMAKE_PROJECT_INCLUDE_BEFORE=PREFIX/share/tvk/tvk-tools.cmake ...
# or include() it from a toolchain file.
get_filename_component(_tvk_bin "${CMAKE_CURRENT_LIST_DIR}/../../bin" ABSOLUTE)
foreach(_tvk_tool ar ranlib nm)
  if(NOT EXISTS "${_tvk_bin}/tvk-${_tvk_tool}")
    message(FATAL_ERROR "tvk-tools.cmake: ${_tvk_bin}/tvk-${_tvk_tool} does not exist")
  endif()
endforeach()
set(CMAKE_AR "${_tvk_bin}/tvk-ar" CACHE FILEPATH "Archiver: the tvk wrapper" FORCE)
set(CMAKE_RANLIB "${_tvk_bin}/tvk-ranlib" CACHE FILEPATH "Archive indexer: the tvk wrapper" FORCE)
set(CMAKE_NM "${_tvk_bin}/tvk-nm" CACHE FILEPATH "Symbol lister: the tvk wrapper" FORCE)
# What CMake uses for archives of interprocedurally optimised code.
foreach(_tvk_lang C CXX)
  set(CMAKE_${_tvk_lang}_COMPILER_AR "${_tvk_bin}/tvk-ar" CACHE FILEPATH
      "Archiver for ${_tvk_lang} with interprocedural optimisation: the tvk wrapper" FORCE)
  set(CMAKE_${_tvk_lang}_COMPILER_RANLIB "${_tvk_bin}/tvk-ranlib" CACHE FILEPATH
      "Archive indexer for ${_tvk_lang} with interprocedural optimisation: the tvk wrapper" FORCE)
endforeach()
unset(_tvk_lang)
unset(_tvk_tool)
unset(_tvk_bin)
