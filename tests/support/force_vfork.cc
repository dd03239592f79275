// Linked into a test binary with -Wl,--wrap=tvk_clone3: the kernel seems to
// refuse clone3, as it does before Linux 5.3 and under valgrind, so every
// child of the binary is started by vfork, the fallback.
#include <errno.h>

#include "pex/unix/clone3_internal.h"

extern "C" long __wrap_tvk_clone3(struct clone3_args *, size_t, int (*)(void *), void *) {
  return -ENOSYS;
}
