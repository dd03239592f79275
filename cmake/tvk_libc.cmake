# The C-library functions that only new or GNU C libraries have.  Each is
# looked for here; where it is missing (or TVK_LIBC_FALLBACKS forces it) the
# code takes a portable fallback that keeps the behaviour.  The results reach
# the code through the generated header tvk_libc.h.
#
#   strerrordesc_np  glibc 2.32  the vfork child's error text, untranslated
#                                and without allocating
#   mallinfo2        glibc 2.33  the out-of-memory report's total
#   mallinfo         glibc, deprecated since 2.33: the same, in int fields
#   strchrnul        GNU         the list walker
#   getauxval        glibc 2.16  the path the kernel executed (AT_EXECFN)
#   pipe2            glibc 2.9   a close-on-exec pipe in one step
#   mkostemps        glibc 2.11  a close-on-exec temporary file in one step
include(CheckSymbolExists)
option(TVK_LIBC_FALLBACKS
  "Take the portable fallback for every C-library function that only new or GNU C libraries have"
  OFF)

set(tvk_libc_checks
  "strerrordesc_np string.h" "mallinfo2 malloc.h" "mallinfo malloc.h" "strchrnul string.h"
  "getauxval sys/auxv.h" "pipe2 unistd.h" "mkostemps stdlib.h")
set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
set(CMAKE_REQUIRED_QUIET ON)
foreach(check ${tvk_libc_checks})
  separate_arguments(check)
  list(GET check 0 function)
  list(GET check 1 header)
  string(TOUPPER "TVK_HAVE_${function}" variable)
  if(TVK_LIBC_FALLBACKS)
    set(${variable} 0)
  else()
    check_symbol_exists(${function} ${header} ${variable})
    if(${variable})
      set(${variable} 1)
    else()
      set(${variable} 0)
    endif()
  endif()
  list(APPEND tvk_libc_summary "${function}=${${variable}}")
endforeach()
if(TVK_LIBC_FALLBACKS)
  set(TVK_LIBC_FALLBACKS_ASKED 1)
else()
  set(TVK_LIBC_FALLBACKS_ASKED 0)
endif()
unset(CMAKE_REQUIRED_DEFINITIONS)
unset(CMAKE_REQUIRED_QUIET)
message(STATUS "C library: ${tvk_libc_summary}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tvk_libc.h.in ${PROJECT_BINARY_DIR}/generated/tvk_libc.h
  @ONLY)
