# Cross-builds the tree for aarch64 Linux hosts on an x86-64 Debian host:
# clang and lld for the target, the C library and the compiler's runtime of
# Debian's arm64 cross packages (libc6-dev-arm64-cross,
# libgcc-N-dev-arm64-cross, libstdc++-N-dev-arm64-cross), and LLVM's own
# binary utilities, which read any target's objects.  Programs built here run
# on this host through qemu-aarch64-static, which CMake hands every test
# command (CMAKE_CROSSCOMPILING_EMULATOR).
#
#   cmake --preset tarball-aarch64      (or -DCMAKE_TOOLCHAIN_FILE=this file)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(_tvk_triple aarch64-linux-gnu)

set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${_tvk_triple})
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${_tvk_triple})
foreach(_tvk_kind EXE SHARED MODULE)
  set(CMAKE_${_tvk_kind}_LINKER_FLAGS_INIT "-fuse-ld=lld")
endforeach()
foreach(_tvk_tool AR RANLIB STRIP OBJCOPY NM)
  string(TOLOWER ${_tvk_tool} _tvk_name)
  find_program(CMAKE_${_tvk_tool} NAMES llvm-${_tvk_name} llvm-${_tvk_name}-19 llvm-${_tvk_name}-14
               REQUIRED)
endforeach()

# Headers and libraries of the target only; programs of this host.
set(CMAKE_SYSROOT_COMPILE "")
set(CMAKE_FIND_ROOT_PATH /usr/${_tvk_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests are told they run under the emulator (TVK_UNDER_EMULATOR): the
# cases it cannot run skip themselves, by name.
find_program(TVK_AARCH64_EMULATOR qemu-aarch64-static)
if(TVK_AARCH64_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env TVK_UNDER_EMULATOR=1 ${TVK_AARCH64_EMULATOR} -L
                                    /usr/${_tvk_triple})
endif()
