// What a wrapper obtains lives until it ends: it frees nothing.  Blocks
// handed to keep() stay reachable from here until then, so that a leak
// checker at exit sees them as kept, not lost.
#ifndef TVK_DRIVER_KEPT_H
#define TVK_DRIVER_KEPT_H

#include <assert.h>
#include <stddef.h>

// A wrapper run obtains about twenty blocks; a release build records no more
// than these.
inline void *kept_blocks[64];
inline size_t kept_count;

// A debug build stops at a block that finds no room, so that a wrapper that
// comes to obtain more is seen to need a larger array.
template <typename T>
T *keep(T *block) {
  constexpr size_t kRoom = sizeof kept_blocks / sizeof *kept_blocks;
  assert(block == nullptr || kept_count < kRoom);
  if (block != nullptr && kept_count < kRoom)
    kept_blocks[kept_count++] = const_cast<void *>(static_cast<const void *>(block));
  return block;
}

#endif
