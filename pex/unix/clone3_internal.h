// The start of a child by clone3, where the kernel and architecture allow
// it; pex/unix/start.cc takes it before vfork, which stays as the fallback.
#ifndef TVK_PEX_UNIX_CLONE3_INTERNAL_H
#define TVK_PEX_UNIX_CLONE3_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "support/internal.h"

// 1 where this file's entry code exists (x86-64 Linux) and the build allows
// it; the sanitizers cannot follow a child that the kernel starts on a stack
// of the caller's choosing, so their builds define TVK_SPAWN_WITH_CLONE3 0
// and always take the fallback.
#ifndef TVK_SPAWN_WITH_CLONE3
#if defined(__x86_64__) && defined(__linux__)
#define TVK_SPAWN_WITH_CLONE3 1
#else
#define TVK_SPAWN_WITH_CLONE3 0
#endif
#endif

// The kernel's clone_args, as far as the library uses it (the first
// version's 64 bytes: the kernel takes the fields it adds later as zero).
struct clone3_args {
  uint64_t flags;
  uint64_t pidfd;
  uint64_t child_tid;
  uint64_t parent_tid;
  uint64_t exit_signal;
  uint64_t stack;
  uint64_t stack_size;
  uint64_t tls;
};

constexpr uint64_t kCloneVm = 0x00000100;
constexpr uint64_t kCloneVfork = 0x00004000;
constexpr uint64_t kCloneClearSighand = 0x100000000ULL;

extern "C" {
// The clone3 system call with args; in the child, on the stack args names,
// fn(arg) runs and its result ends the child (fn here never returns).  The
// parent gets the child's id, or -errno.  A function of its own, in a file of
// its own, so that tests can stand in for it (-Wl,--wrap=tvk_clone3).
TVK_INTERNAL long tvk_clone3(struct clone3_args *args, size_t size, int (*fn)(void *), void *arg);
}

#endif
