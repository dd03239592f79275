/*
 * Moves descriptors off 0, 1 and 2, and makes pipes with both ends moved.
 */
#include "pex/unix/descriptors_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "support/libc_compat.h"

int above_standard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  close(fd);
  errno = saved;
  return moved;
}

bool library_pipe(int ends[2], bool nonblocking) {
  if (pipe_cloexec(ends, nonblocking) != 0) return false;
  ends[0] = above_standard(ends[0]);
  ends[1] = above_standard(ends[1]);
  // Both moves have run by now, so one end may be -1 while the other is still open and must be
  // closed.
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  int saved = errno;
  if (ends[0] >= 0) close(ends[0]);
  if (ends[1] >= 0) close(ends[1]);
  errno = saved;
  return false;
}
