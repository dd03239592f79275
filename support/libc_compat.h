// The C-library functions that only new or GNU C libraries have, each behind
// one call of the library's own with a portable fallback.  Which one a build
// takes is decided when it is configured (cmake/tvk_libc.cmake); the
// behaviour is the same either way.
#ifndef TVK_SUPPORT_LIBC_COMPAT_H
#define TVK_SUPPORT_LIBC_COMPAT_H

#include "support/internal.h"
#include "tvk_libc.h"

#if TVK_HAVE_STRCHRNUL
#include <string.h>
#endif

// The first c in text, or its terminator.  Neither allocates nor locks.
TVK_INTERNAL inline const char *find_or_end(const char *text, char c) {
#if TVK_HAVE_STRCHRNUL
  return strchrnul(text, c);
#else
  while (*text != '\0' && *text != c) ++text;
  return text;
#endif
}

// A pipe whose ends are close-on-exec, and non-blocking as well when
// nonblocking is set; 0, or -1 with errno.  Without pipe2 the flags are set
// just after the pipe is made, under the lock below.
TVK_INTERNAL int pipe_cloexec(int ends[2], bool nonblocking);

// mkstemps with the descriptor close-on-exec (as for pipe_cloexec).
TVK_INTERNAL int mkstemps_cloexec(char *name_template, int suffix_length);

#if TVK_HAVE_PIPE2 && TVK_HAVE_MKOSTEMPS
TVK_INTERNAL inline void lock_descriptor_creation() {}
TVK_INTERNAL inline void unlock_descriptor_creation() {}
#else
// Where a descriptor of the library's is made first and marked close-on-exec
// after, a child started in between by another thread would inherit it.
// The two steps, and each start from before vfork until the parent resumes,
// hold this one lock, so they exclude each other.  The vfork child never
// takes it.  A fork waits for it, and the forked process finds it free.
// While a thread holds it, that thread's signals are blocked: a handler that
// forks would otherwise wait for the lock its own thread holds.
TVK_INTERNAL void lock_descriptor_creation();
TVK_INTERNAL void unlock_descriptor_creation();
#endif

// The path the kernel executed to start this program (the auxiliary
// vector's AT_EXECFN), or null when it is unknown.  Only the kernel's own
// vector counts: without getauxval, the one that main's arguments lead to
// (note_initial_arguments), else /proc/self/auxv where /proc is the
// kernel's.
TVK_INTERNAL const char *executed_path();

#if TVK_HAVE_GETAUXVAL
TVK_INTERNAL inline void note_initial_arguments(int, char **) {}
#else
// Hands over main's own arguments: the kernel placed the environment it was
// started with after argv's terminating null, and the auxiliary vector after
// that environment's.  main's third argument would not do: a library's
// constructor that adds a variable moves the environment elsewhere first.
TVK_INTERNAL void note_initial_arguments(int argc, char **argv);
#endif

// The bytes the allocator has obtained from the system: its heap and its
// separately mapped blocks.  Where the C library cannot tell, how far the
// program break has moved since mark_allocator_start was first called (0
// before).
TVK_INTERNAL unsigned long allocator_total();

#if TVK_HAVE_MALLINFO2 || TVK_HAVE_MALLINFO
TVK_INTERNAL inline void mark_allocator_start() {}
#else
// Notes the program break on the first call: the point allocator_total
// counts from.  Call it before each allocation that may move the break.
TVK_INTERNAL void mark_allocator_start();
#endif

// Makes error_description ready; the first call may allocate, later ones
// only check.  Call it before vfork.
TVK_INTERNAL void prepare_error_descriptions();

// The C library's untranslated text for error_number, or null for a number
// without one.  Neither allocates nor locks, so a vfork child may call it
// once prepare_error_descriptions has returned.
TVK_INTERNAL const char *error_description(int error_number);

#endif
