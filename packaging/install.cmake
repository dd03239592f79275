# What an installation holds beyond the programs and the headers (which
# their folders install): the library with its CMake package and pkg-config
# file, and the files that point other builds at the wrappers.  The packages
# (packaging.cmake) are made from these rules.
include(CMakePackageConfigHelpers)
install(TARGETS tvk_support tvk_filefind tvk_pex EXPORT tvkTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(EXPORT tvkTargets NAMESPACE tvk:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tvk
  COMPONENT development)
configure_package_config_file(cmake/tvkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/tvkConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tvk)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/tvkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/tvkConfig.cmake
              ${PROJECT_BINARY_DIR}/package/tvkConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tvk COMPONENT development)
# The pkg-config file finds the prefix from its own place (relocatable).
file(RELATIVE_PATH tvk_pc_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" tvk_pc_prefix "${tvk_pc_prefix}")
configure_file(cmake/tvk.pc.in ${PROJECT_BINARY_DIR}/package/tvk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/tvk.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
# The script finds the wrappers from its own place.
get_filename_component(tvk_script_dir "${TVK_LAYOUT_CMAKE_SCRIPT}" DIRECTORY)
file(RELATIVE_PATH TVK_TOOLS_SCRIPT_TO_BIN "/${tvk_script_dir}" "/${TVK_LAYOUT_BIN}")
file(RELATIVE_PATH TVK_PLUGIN_DIR_FROM_BIN "/${TVK_LAYOUT_BIN}" "/${TVK_LAYOUT_PLUGIN_DIR}")
file(RELATIVE_PATH TVK_TOOLS_FROM_BIN "/${TVK_LAYOUT_BIN}" "/${TVK_LAYOUT_TOOLS}")
file(RELATIVE_PATH TVK_BIN_TO_SCRIPT_DIR "/${TVK_LAYOUT_BIN}" "/${tvk_script_dir}")
file(RELATIVE_PATH TVK_BIN_TO_TOOL_LINKS "/${TVK_LAYOUT_BIN}" "/${TVK_LAYOUT_TOOL_LINKS}")
configure_file(cmake/tvk-tools.cmake.in ${PROJECT_BINARY_DIR}/package/tvk-tools.cmake @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/tvk-tools.cmake DESTINATION ${tvk_script_dir}
  COMPONENT programs)
# The check that the plugin works with a compiler, beside the script that
# runs it at configure time; it finds the wrappers from its own place too.
configure_file(cmake/tvk-check-plugin.in ${PROJECT_BINARY_DIR}/package/tvk-check-plugin @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/package/tvk-check-plugin DESTINATION ${tvk_script_dir}
  COMPONENT programs)
# The proof of a build's archives: each one's index holds what its members
# define, read through the wrappers.
configure_file(cmake/tvk-check-archives.in ${PROJECT_BINARY_DIR}/package/tvk-check-archives @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/package/tvk-check-archives DESTINATION ${tvk_script_dir}
  COMPONENT programs)
# A Meson native file naming the wrappers relative to itself (@DIRNAME@), so
# that it holds wherever the tree is moved.
set(DIRNAME "@DIRNAME@")  # Meson's own, kept as it is
configure_file(cmake/tvk-native.ini.in ${PROJECT_BINARY_DIR}/package/tvk-native.ini @ONLY)
unset(DIRNAME)
install(FILES ${PROJECT_BINARY_DIR}/package/tvk-native.ini DESTINATION ${tvk_script_dir}
  COMPONENT programs)
# The Bazel toolchain: the installation's build file as a repository, and
# the rule it uses.
configure_file(bazel/BUILD.tvk.in ${PROJECT_BINARY_DIR}/package/BUILD.tvk @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/BUILD.tvk bazel/tvk_toolchain.bzl
  DESTINATION ${TVK_LAYOUT_BAZEL_DIR} COMPONENT programs)

