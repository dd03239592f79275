// What a wrapper obtains lives until it ends: it frees nothing.  Blocks
// handed to keep() stay reachable from here until then, so that a leak
// checker at exit sees them as kept, not lost.
#ifndef TVK_DRIVER_KEPT_H
#define TVK_DRIVER_KEPT_H

#include <stddef.h>

// A wrapper run obtains about twenty blocks; more are simply not recorded.
inline void *kept_blocks[64];
inline size_t kept_count;

template <typename T>
T *keep(T *block) {
  if (block != nullptr && kept_count < sizeof kept_blocks / sizeof *kept_blocks)
    kept_blocks[kept_count++] = const_cast<void *>(static_cast<const void *>(block));
  return block;
}

#endif
