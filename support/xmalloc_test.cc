#include "support/xmalloc.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tvk_libc.h"

// The test binary is linked with --wrap=strerror, so a platform without a
// text for some number can be faked, with --wrap=sbrk, so the program
// break can be placed anywhere, and with --wrap=malloc and --wrap=calloc,
// so the sizes the allocators ask for can be seen.
extern char **environ;
namespace {
bool strerror_has_no_text = false;
char *fake_break = nullptr;
bool watch_malloc = false;
size_t zero_size_requests = 0;
}  // namespace
extern "C" void *__real_malloc(size_t);
extern "C" void *__wrap_malloc(size_t size) {
  if (watch_malloc && size == 0) ++zero_size_requests;
  return __real_malloc(size);
}
extern "C" void *__real_calloc(size_t, size_t);
extern "C" void *__wrap_calloc(size_t count, size_t size) {
  if (watch_malloc && (count == 0 || size == 0)) ++zero_size_requests;
  return __real_calloc(count, size);
}
extern "C" char *__real_strerror(int);
extern "C" char *__wrap_strerror(int error_value) {
  return strerror_has_no_text ? nullptr : __real_strerror(error_value);
}
extern "C" void *__real_sbrk(intptr_t increment);
extern "C" void *__wrap_sbrk(intptr_t increment) {
  return fake_break != nullptr && increment == 0 ? fake_break : __real_sbrk(increment);
}

namespace {

bool AllZero(const void *block, size_t n) {
  const unsigned char *bytes = static_cast<const unsigned char *>(block);
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

TEST(XmallocTest, ZeroSizesStillGiveAUsableByte) {
  void *blocks[] = {xmalloc(0), xcalloc(0, 8), xcalloc(8, 0), xrealloc(nullptr, 0)};
  for (void *block : blocks) {
    ASSERT_NE(block, nullptr);
    static_cast<char *>(block)[0] = 'x';  // the byte is ours to use
    free(block);
  }
  char *zeroed = static_cast<char *>(xcalloc(0, 8));
  EXPECT_TRUE(AllZero(zeroed, 1));
  free(zeroed);
}

TEST(XmallocTest, ZeroSizeNeverReachesTheAllocator) {
  // The C library and the sanitizers both hand out a usable byte for 0, so
  // only the size asked for tells.
  watch_malloc = true;
  void *blocks[] = {xmalloc(0), xrealloc(nullptr, 0), xcalloc(0, 8), xcalloc(8, 0)};
  watch_malloc = false;
  for (void *block : blocks) free(block);
  EXPECT_EQ(zero_size_requests, 0u);
}

TEST(XmallocTest, ReallocKeepsContentsAndNeverShrinksToNothing) {
  char *block = static_cast<char *>(xrealloc(nullptr, 4));
  memcpy(block, "abc", 4);
  block = static_cast<char *>(xrealloc(block, 4096));
  EXPECT_STREQ(block, "abc");
  block = static_cast<char *>(xrealloc(block, 0));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 'a');
  free(block);
}

TEST(XmallocTest, CallocZeroFills) {
  char *block = static_cast<char *>(xcalloc(100, 7));
  EXPECT_TRUE(AllZero(block, 700));
  free(block);
}

TEST(XmallocTest, StrdupCopiesTheTerminator) {
  for (const char *text : {"", "a", "some longer text"}) {
    char *copy = xstrdup(text);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    free(copy);
  }
}

// The address sanitizer notes a refused request on its own before the report.
#ifdef __SANITIZE_ADDRESS__
#define ALLOCATOR_NOTE \
  "(==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes\n)?"
#else
#define ALLOCATOR_NOTE ""
#endif

constexpr char kReportWithoutName[] =
    "^" ALLOCATOR_NOTE
    "\nout of memory allocating 18446744073709551615 bytes after a total of [0-9]+ bytes\n$";

TEST(XmallocDeathTest, RefusedAllocationReportsAndExitsWithOne) {
  EXPECT_EXIT(xmalloc(SIZE_MAX), testing::ExitedWithCode(1), kReportWithoutName);
  EXPECT_EXIT(xrealloc(nullptr, SIZE_MAX), testing::ExitedWithCode(1), kReportWithoutName);
  EXPECT_EXIT(
      {
        void *block = xmalloc(16);
        xrealloc(block, SIZE_MAX);
      },
      testing::ExitedWithCode(1), kReportWithoutName);
  // The product of the two counts is what the report names.
  EXPECT_EXIT(xcalloc(SIZE_MAX / 2, 4), testing::ExitedWithCode(1),
              "^" ALLOCATOR_NOTE
              "\nout of memory allocating 18446744073709551612 bytes after a total of [0-9]+ "
              "bytes\n$");
}

TEST(XmallocDeathTest, ReportNamesTheProgramOnceSet) {
  EXPECT_EXIT(
      {
        xmalloc_set_program_name("tvk-ar");
        xmalloc(SIZE_MAX);
      },
      testing::ExitedWithCode(1),
      "^" ALLOCATOR_NOTE
      "\ntvk-ar: out of memory allocating 18446744073709551615 bytes after a total of [0-9]+ "
      "bytes\n$");
  // An empty name is the same as none.
  EXPECT_EXIT(
      {
        xmalloc_set_program_name("");
        xmalloc(SIZE_MAX);
      },
      testing::ExitedWithCode(1), kReportWithoutName);
}

// The total that a refused allocation reports after setup ran, from a
// forked child; -1 when the report is missing.
long long ReportedTotal(const std::function<void()> &setup) {
  tvk_test::TempDir dir;
  const std::string err = dir / "err";
  int status = tvk_test::RunInChild([&] {
    FILE *file = freopen(err.c_str(), "w", stderr);
    if (file == nullptr) return 2;
    setup();
    xmalloc(SIZE_MAX);
    return 3;
  });
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) return -1;
  std::string report = tvk_test::ReadFile(err);
  size_t at = report.find("after a total of ");
  if (at == std::string::npos) return -1;
  return atoll(report.c_str() + at + strlen("after a total of "));
}

TEST(XmallocDeathTest, ReportTotalIsWhatTheProcessHolds) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer's allocator neither moves the break nor keeps mallinfo";
#endif
  constexpr long long kMiB = 1 << 20;
  // Some 16 MB in small blocks, which the allocator takes from the break (it
  // may have had up to its top pad of 128 KiB in hand before).
  constexpr long long kHeld = 4096 * 4000;
  auto hold_small_blocks = [] {
    for (int i = 0; i < 4096; ++i) memset(xmalloc(4000), 1, 4000);
  };
  struct Case {
    const char *what;
    std::function<void()> setup;
    long long low, high;
  };
  std::vector<Case> cases = {
      // With the program name set, what the allocator obtained since then.
      {"small blocks after the name",
       [&] {
         xmalloc_set_program_name("tvk-ar");
         hold_small_blocks();
       },
       kHeld - 256 * 1024, kHeld + kMiB},
      // A second name changes the text, not where the count starts.
      {"a name set twice",
       [&] {
         xmalloc_set_program_name("tvk-ar");
         hold_small_blocks();
         xmalloc_set_program_name("tvk-nm");
       },
       kHeld - 256 * 1024, kHeld + kMiB},
  };
  const std::vector<Case> from_the_allocator = {
      // Blocks above the mapping threshold are mapped, not taken from the
      // break: they count all the same.
      {"mapped blocks after the name",
       [] {
         xmalloc_set_program_name("tvk-ar");
         for (int i = 0; i < 8; ++i) xmalloc(64 * kMiB);
       },
       512 * kMiB, 520 * kMiB},
      // Memory given back since the name was set leaves nothing, never a
      // count wrapped below zero.
      {"less held than when named",
       [] {
         void *block = xmalloc(64 * kMiB);
         xmalloc_set_program_name("tvk-ar");
         free(block);
       },
       0, 0},
      // Without a name: what the allocator obtained from the system.  The
      // break and the address of environ, which address-space randomisation
      // places, play no part: a break faked 1 GiB above environ changes
      // nothing.
      {"no name, the break faked far away",
       [] {
         fake_break = reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(&environ) + (1LL << 30));
         memset(xmalloc(64 * kMiB), 1, 64 * kMiB);
       },
       64 * kMiB, 72 * kMiB},
  };
  const std::vector<Case> from_the_break = {
      // Where the C library cannot tell: how far the break has moved since
      // the first allocation.
      {"no name", hold_small_blocks, kHeld - 256 * 1024, kHeld + 8 * kMiB},
      // A break below where it started counts nothing, never a distance
      // wrapped below zero.
      {"the break below its start",
       [] {
         xmalloc(16);
         fake_break = reinterpret_cast<char *>(4096);
       },
       0, 0},
  };
  const bool allocator_tells = TVK_HAVE_MALLINFO2 || TVK_HAVE_MALLINFO;
  for (const Case &c : allocator_tells ? from_the_allocator : from_the_break) cases.push_back(c);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    long long total = ReportedTotal(c.setup);
    EXPECT_GE(total, c.low);
    EXPECT_LE(total, c.high);
  }
}

void WriteHookRan() {
  fputs("hook ran\n", stderr);
}
void WriteAtexitRan() {
  fputs("exit handlers ran\n", stderr);
}

TEST(XmallocDeathTest, XexitRunsHookThenNormalExit) {
  EXPECT_EXIT(
      {
        exit_hook = WriteHookRan;
        atexit(WriteAtexitRan);
        xexit(7);
      },
      testing::ExitedWithCode(7), "^hook ran\nexit handlers ran\n$");
  EXPECT_EXIT(xexit(0), testing::ExitedWithCode(0), "^$");
}

TEST(XstrerrorTest, PlatformTextOrItsOwn) {
  EXPECT_STREQ(xstrerror(ENOENT), strerror(ENOENT));
  strerror_has_no_text = true;
  EXPECT_STREQ(xstrerror(12345), "undocumented error #12345");
  EXPECT_STREQ(xstrerror(-7), "undocumented error #-7");
  EXPECT_STREQ(xstrerror(-2147483647 - 1), "undocumented error #-2147483648");
  strerror_has_no_text = false;
}

}  // namespace
