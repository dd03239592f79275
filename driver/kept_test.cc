#include "driver/kept.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace {

TEST(KeptTest, BlocksBeyondTheRoomAreNeverRecorded) {
  constexpr size_t kRoom = sizeof kept_blocks / sizeof *kept_blocks;
  static char blocks[kRoom + 1];
  kept_count = 0;
  for (size_t i = 0; i < kRoom; ++i) EXPECT_EQ(keep(&blocks[i]), &blocks[i]);
  EXPECT_EQ(kept_count, kRoom);
  EXPECT_EQ(kept_blocks[kRoom - 1], &blocks[kRoom - 1]);
  // Null is no block.
  EXPECT_EQ(keep(static_cast<char *>(nullptr)), nullptr);
  EXPECT_EQ(kept_count, kRoom);
#ifdef NDEBUG
  // A release build hands the block back unrecorded.
  EXPECT_EQ(keep(&blocks[kRoom]), &blocks[kRoom]);
  EXPECT_EQ(kept_count, kRoom);
#else
  // A debug build stops there.
  EXPECT_DEATH(keep(&blocks[kRoom]), "kept_count < kRoom");
#endif
  kept_count = 0;
}

}  // namespace
