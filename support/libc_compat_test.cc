#include "support/libc_compat_internal.h"

#include <elf.h>
#include <string.h>
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

const char kCrafted[] = "/crafted/by/the/test";

// An auxiliary vector whose AT_EXECFN is value, as /proc/self/auxv lays it
// out.
std::string VectorNaming(const void *value) {
  const unsigned long entries[] = {AT_EXECFN, reinterpret_cast<unsigned long>(value), AT_NULL, 0};
  return std::string(reinterpret_cast<const char *>(entries), sizeof entries);
}

TEST(ExecutedPathTest, OnlyTheKernelsVectorCounts) {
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

}  // namespace
