// The back end's own descriptors: close-on-exec and above 2, so that a
// child's redirection onto 0, 1 or 2 never meets one of them.
#ifndef TVK_PEX_UNIX_DESCRIPTORS_INTERNAL_H
#define TVK_PEX_UNIX_DESCRIPTORS_INTERNAL_H

#include "support/internal.h"

// fd itself when it lies above 2, else a close-on-exec copy above 2 (fd is
// closed either way); -1 with errno when no copy can be made.
TVK_INTERNAL int above_standard(int fd);

// Both ends of a new pipe, close-on-exec and above 2 (and non-blocking when
// nonblocking is set); false with errno.
TVK_INTERNAL bool library_pipe(int ends[2], bool nonblocking = false);

#endif
