# Packages from the install rules: a Debian package per component and a
# tarball of everything, with `cpack -G DEB` and `-G TGZ` (the "package"
# preset and workflow run both).
#
#   tvk-wrappers  the three programs, their manual page, the empty directories
#                 of the installation, the CMake script and the Bazel
#                 toolchain for builds
#   libtvk-dev    the static libraries, headers, CMake package and pkg-config
#                 file
set(tvk_maintainer "tvk maintainers <tvk@example.org>")

# Debian wants a copyright file and a compressed changelog in each package's
# documentation directory.
set(tvk_components programs development)
set(tvk_package_names tvk-wrappers libtvk-dev)
foreach(component package IN ZIP_LISTS tvk_components tvk_package_names)
  set(PACKAGE ${package})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
    ${PROJECT_BINARY_DIR}/packaging/${package}/changelog.Debian @ONLY)
  execute_process(COMMAND gzip -9 -n -f ${PROJECT_BINARY_DIR}/packaging/${package}/changelog.Debian)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
                ${PROJECT_BINARY_DIR}/packaging/${package}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME tvk)
set(CPACK_PACKAGE_VENDOR "the tvk developers")
set(CPACK_PACKAGE_CONTACT "${tvk_maintainer}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL programs development)
set(CPACK_PACKAGE_FILE_NAME tvk-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS tvk-wrappers)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${tvk_maintainer}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tvk.example.org/")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME tvk-wrappers)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION devel)
# The wrappers run the target's own tools, which Debian names after the
# target ('_' becomes '-').
string(REPLACE "_" "-" tvk_debian_target "${TVK_TARGET}")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS "binutils-${tvk_debian_target}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtvk-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
  "ar, nm and ranlib wrappers that pass the compiler's plugin
tvk-ar, tvk-nm and tvk-ranlib stand in for the ${TVK_TARGET} target's ar, nm
and ranlib in a cross-compiler installation. Each finds the compiler's
plugin libzorvat.so and the real tool in the installation it belongs to
(relocatable: found from where the program really lies), runs the tool with
--plugin and the plugin's path before the caller's arguments, and ends with
the tool's status, so that archives of link-time optimised objects get their
symbol index. The compiler's plugin goes to
${CMAKE_INSTALL_PREFIX}/${TVK_LAYOUT_PLUGIN_DIR}/libzorvat.so; TVK_DEBUG=1 makes
them report where they looked.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "tvk library: search lists, install-relative directories, process pipelines
Static libraries and headers of the library beneath the tvk wrappers: search
lists of directories with file lookup, the install-relative directory
computation, a process-pipeline library with a Unix back end, checked
allocation, string joining and temporary files. Usable from C and C++,
through find_package(tvk CONFIG) or pkg-config.")

set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
