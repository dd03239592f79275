// The shared test helpers themselves, where a fault would make other tests
// pass or fail for the wrong reason.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

TEST(ArgvTest, CopiesOutliveTheirOriginal) {
  // Texts past the short-string buffer live on the heap, where a copy that
  // pointed into its original would read freed memory.
  const std::string long_text(64, 'a');
  tvk_test::Argv assigned = {"x"};
  auto make_copy = [&] {
    tvk_test::Argv original = {long_text, long_text + "b"};
    assigned = original;
    return tvk_test::Argv(original);
  };
  tvk_test::Argv copy = make_copy();
  for (tvk_test::Argv *argv : {&copy, &assigned}) {
    char *const *v = argv->get();
    ASSERT_NE(v[0], nullptr);
    EXPECT_STREQ(v[0], long_text.c_str());
    EXPECT_STREQ(v[1], (long_text + "b").c_str());
    EXPECT_EQ(v[2], nullptr);
  }
}

TEST(TempDirTest, RemovalLeavesWhatALinkNamesAlone) {
  // The removal makes every entry accessible first; a link inside must not
  // carry that to the file it names, outside the directory.
  tvk_test::TempDir outside;
  const std::string target = outside / "tool";
  tvk_test::WriteFile(target, "", 0755);
  {
    tvk_test::TempDir inside;
    ASSERT_EQ(symlink(target.c_str(), (inside / "link").c_str()), 0);
    ASSERT_EQ(symlink((outside.path() + "/gone").c_str(), (inside / "dangling").c_str()), 0);
  }
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

}  // namespace
