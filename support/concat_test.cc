#include "support/concat.h"

#include <stdlib.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/xmalloc.h"

// The test binary is linked with --wrap=xmalloc: every allocation the joining
// routines make is recorded here (under a lock: other tests of the binary
// allocate from several threads at once).
namespace {
std::vector<size_t> allocations;
std::mutex allocations_lock;
}  // namespace
extern "C" void *__real_xmalloc(size_t);
extern "C" void *__wrap_xmalloc(size_t byte_count) {
  {
    std::lock_guard<std::mutex> hold(allocations_lock);
    allocations.push_back(byte_count);
  }
  return __real_xmalloc(byte_count);
}

namespace {

struct JoinCase {
  const char *what;
  std::function<char *()> join;
  const char *expected;
};

TEST(ConcatTest, OneAllocationOfExactlyTheJoinedLength) {
  const JoinCase cases[] = {
      {"three texts", [] { return concat("abc", "/", "de", nullptr); }, "abc/de"},
      {"no texts", [] { return concat(nullptr); }, ""},
      {"empty texts add nothing", [] { return concat("a", "", "b", nullptr); }, "ab"},
      {"only empty texts", [] { return concat("", "", nullptr); }, ""},
      {"twelve texts",
       [] {
         return concat("1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", nullptr);
       },
       "123456789101112"},
  };
  for (const JoinCase &c : cases) {
    SCOPED_TRACE(c.what);
    allocations.clear();
    char *joined = c.join();
    EXPECT_STREQ(joined, c.expected);
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0], strlen(c.expected) + 1);
    free(joined);
  }
}

TEST(ConcatTest, ReconcatMayAppendToItsOldString) {
  char *text = xstrdup("lib");
  allocations.clear();
  text = reconcat(text, text, "/", "tvk", "/", nullptr);
  EXPECT_STREQ(text, "lib/tvk/");
  EXPECT_EQ(allocations, std::vector<size_t>{9});
  // The old string may stand anywhere in the list.
  text = reconcat(text, "/usr/", text, nullptr);
  EXPECT_STREQ(text, "/usr/lib/tvk/");
  free(text);
}

TEST(ConcatTest, ReconcatWithoutOldStringOrWithoutTexts) {
  char *text = reconcat(nullptr, "a", "b", nullptr);
  EXPECT_STREQ(text, "ab");
  text = reconcat(text, nullptr);  // releases "ab" (the sanitizer build checks it)
  EXPECT_STREQ(text, "");
  free(text);
}

TEST(ConcatTest, LengthAndCopiesAgreeWithConcat) {
  EXPECT_EQ(concat_length(nullptr), 0u);
  EXPECT_EQ(concat_length("abc", "", "/", "de", nullptr), 6u);

  char buffer[16];
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(concat_copy(buffer, "abc", "/", "de", nullptr), buffer);
  EXPECT_STREQ(buffer, "abc/de");
  EXPECT_EQ(buffer[7], '#');  // nothing written past the terminator
  EXPECT_EQ(concat_copy(buffer, nullptr), buffer);
  EXPECT_STREQ(buffer, "");

  char target[16];
  concat_target = target;
  EXPECT_EQ(concat_copy2("x", "y", nullptr), target);
  EXPECT_STREQ(target, "xy");
  concat_target = nullptr;
}

}  // namespace
