#include "support/libc_compat.h"

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <stdarg.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

// Linked with --wrap=fcntl: the Nth call that sets close-on-exec can be made
// to fail.
namespace {
int fail_cloexec_call = 0;  // 0: none
int cloexec_calls = 0;
}  // namespace

extern "C" int __real_fcntl(int fd, int command, ...);
extern "C" int __wrap_fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  long argument = va_arg(arguments, long);
  va_end(arguments);
  if (command == F_SETFD && ++cloexec_calls == fail_cloexec_call) {
    errno = EBADF;
    return -1;
  }
  return __real_fcntl(fd, command, argument);
}

namespace {

const char kCrafted[] = "/crafted/by/the/test";

// An auxiliary vector whose AT_EXECFN is value, as /proc/self/auxv lays it
// out.
std::string VectorNaming(const void *value) {
  const unsigned long entries[] = {AT_EXECFN, reinterpret_cast<unsigned long>(value), AT_NULL, 0};
  return std::string(reinterpret_cast<const char *>(entries), sizeof entries);
}

TEST(ExecutedPathTest, OnlyTheKernelsVectorCounts) {
  SKIP_UNDER_EMULATOR("it answers /proc/self/auxv for its guest itself");
  // Where /proc is not the kernel's (a chroot's plain directory, or none),
  // the executed path is the kernel's or unknown: never a value read from a
  // file that anyone could have written.
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> proc;
  };
  const Case cases[] = {
      {"a /proc of plain files", {{"/proc/self/auxv", VectorNaming(kCrafted)}}},
      {"no /proc", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int status = tvk_test::RunInChild([&] {
      const char *before = executed_path();
      CHILD_CHECK(before != nullptr);
      if (!tvk_test::EnterPrivateMountNamespace()) return 77;
      CHILD_CHECK(tvk_test::ReplaceProc(c.proc));
      const char *after = executed_path();
      CHILD_CHECK(after != kCrafted);
      // getauxval hands over the kernel's vector itself; the fallback, with
      // no vector of main's, has nothing to trust.
      CHILD_CHECK(after == (TVK_HAVE_GETAUXVAL ? before : nullptr));
      return 0;
    });
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
      GTEST_SKIP() << "no private mount namespace here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// A new descriptor of the library's is close-on-exec or not made at all:
// where the flag is set after the descriptor is made, a failure to set it
// undoes everything (no descriptor, no file left behind).
TEST(LibcCompatTest, DescriptorIsCloseOnExecOrNotMadeAtAll) {
  auto close_on_exec = [](int fd) {
    int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
  };
  for (int failing : {0, 1, 2}) {
    SCOPED_TRACE(failing);
    const std::set<int> before = tvk_test::OpenDescriptors();
    cloexec_calls = 0;
    fail_cloexec_call = failing;
    int ends[2] = {-1, -1};
    int piped = pipe_cloexec(ends, false);
    fail_cloexec_call = 0;
    if (piped == 0) {
      EXPECT_TRUE(close_on_exec(ends[0]) && close_on_exec(ends[1]));
      close(ends[0]);
      close(ends[1]);
    } else {
      EXPECT_EQ(errno, EBADF);
    }
    EXPECT_EQ(tvk_test::OpenDescriptors(), before);

    tvk_test::TempDir dir;
    std::string name = dir / "fileXXXXXX.tmp";
    cloexec_calls = 0;
    fail_cloexec_call = failing;
    int fd = mkstemps_cloexec(name.data(), 4);
    fail_cloexec_call = 0;
    if (fd >= 0) {
      EXPECT_TRUE(close_on_exec(fd));
      close(fd);
      remove(name.c_str());
    } else {
      EXPECT_EQ(errno, EBADF);
    }
    EXPECT_EQ(tvk_test::DirEntries(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(tvk_test::OpenDescriptors(), before);
  }
}

// Asked for, both ends are non-blocking; else neither.
TEST(LibcCompatTest, PipeIsNonBlockingAtBothEndsWhenAsked) {
  for (bool nonblocking : {false, true}) {
    SCOPED_TRACE(nonblocking);
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe_cloexec(ends, nonblocking), 0);
    for (int fd : ends) {
      int flags = fcntl(fd, F_GETFL);
      EXPECT_EQ((flags & O_NONBLOCK) != 0, nonblocking) << fd;
      close(fd);
    }
  }
}

// The table holds every number the C library describes, and none past it.
TEST(LibcCompatTest, ErrorDescriptionsEndWithTheLastNumber) {
  prepare_error_descriptions();
  EXPECT_STREQ(error_description(EHWPOISON), strerror(EHWPOISON));
  EXPECT_EQ(error_description(EHWPOISON + 1), nullptr);
  EXPECT_EQ(error_description(-1), nullptr);
}

// The texts a start's child writes are the C library's own, untranslated,
// for every number it has one for; for any other there is none, or the C
// library's "Unknown error N", which the child would write all the same.
TEST(LibcCompatTest, ErrorDescriptionsAreTheCLibrarysUntranslated) {
  prepare_error_descriptions();
  locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  ASSERT_NE(c_locale, nullptr);
  for (int number = -2; number < 300; ++number) {
    SCOPED_TRACE(number);
    std::string expected = strerror_l(number, c_locale);
    const char *text = error_description(number);
    if (expected.rfind("Unknown error", 0) == 0)
      EXPECT_TRUE(text == nullptr || text == expected) << text;
    else
      EXPECT_STREQ(text, expected.c_str());
  }
  freelocale(c_locale);
}

// What the build took for each function is what the C library has, unless
// the build was asked for every fallback: then it took none.
TEST(LibcCompatTest, BuildTookWhatTheCLibraryHas) {
  struct Case {
    const char *function;
    int taken;
  };
  const Case cases[] = {
      {"strerrordesc_np", TVK_HAVE_STRERRORDESC_NP},
      {"mallinfo2", TVK_HAVE_MALLINFO2},
      {"mallinfo", TVK_HAVE_MALLINFO},
      {"strchrnul", TVK_HAVE_STRCHRNUL},
      {"getauxval", TVK_HAVE_GETAUXVAL},
      {"pipe2", TVK_HAVE_PIPE2},
      {"mkostemps", TVK_HAVE_MKOSTEMPS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.function);
    bool present = dlsym(RTLD_DEFAULT, c.function) != nullptr;
    EXPECT_EQ(c.taken, TVK_LIBC_FALLBACKS_ASKED ? 0 : present ? 1 : 0);
  }
}

}  // namespace
