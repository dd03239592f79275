#include "support/xmalloc.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

// The test binary is linked with --wrap=strerror, so a platform without a
// text for some number can be faked, and with --wrap=sbrk, so the program
// break can be placed anywhere.
extern char **environ;
namespace {
bool strerror_has_no_text = false;
char *fake_break = nullptr;
}  // namespace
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

TEST(XmallocDeathTest, ReportTotalIsNeverNonsense) {
  // Measured from environ when that lies below the break, as in a program
  // holding its own copy of it...
  EXPECT_EXIT(
      {
        fake_break = reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(&environ) + 1000);
        xmalloc(SIZE_MAX);
      },
      testing::ExitedWithCode(1),
      "^" ALLOCATOR_NOTE
      "\nout of memory allocating 18446744073709551615 bytes after a total of 1000 bytes\n$");
  // ...but environ in the C library lies above the break: the distance would
  // wrap around to a twenty-digit number.
  EXPECT_EXIT(
      {
        fake_break = reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(&environ) - 4096);
        xmalloc(SIZE_MAX);
      },
      testing::ExitedWithCode(1),
      "^" ALLOCATOR_NOTE
      "\nout of memory allocating 18446744073709551615 bytes after a total of [0-9]{1,13} "
      "bytes\n$");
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
