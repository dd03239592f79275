/*
 * Checks the basename functions against tables of paths, and lrealpath against a real symbolic
 * link and a path that cannot be resolved.
 */
#include "filefind/path_names.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

TEST(PathNamesTest, UnixBasename) {
  const std::pair<const char *, const char *> cases[] = {
      {"abc", "abc"}, {"a/b/", ""}, {"/", ""}, {"/usr/bin/ar", "ar"}, {"", ""}, {"a\\b", "a\\b"},
  };
  for (const auto &[path, base] : cases) {
    SCOPED_TRACE(path);
    EXPECT_STREQ(lbasename(path), base);
    // This compares pointers, not text: both names must give the same position in the argument.
    EXPECT_EQ(unix_lbasename(path), lbasename(path));
  }
  const char *path = "x/y";
  EXPECT_EQ(lbasename(path), path + 2);  // a pointer into the argument
}

TEST(PathNamesTest, DosBasename) {
  const std::pair<const char *, const char *> cases[] = {
      {"c:", ""},     {"x:foo", "foo"},        {"a/b\\c", "c"},
      {"1:x", "1:x"}, {"C:\\dir\\f.o", "f.o"}, {"dir\\", ""},
      {":x", ":x"},   {"\xe9:x", "\xe9:x"},
  };
  for (const auto &[path, base] : cases) {
    SCOPED_TRACE(path);
    EXPECT_STREQ(dos_lbasename(path), base);
  }
}

TEST(PathNamesTest, RealpathResolvesOrCopies) {
  tvk_test::TempDir dir;
  // The temporary directory may itself lie behind a symbolic link, so the expected path starts
  // from its resolved form.
  char *root = realpath(dir.path().c_str(), nullptr);
  tvk_test::WriteFile(dir / "target", "");
  ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);

  char *resolved = lrealpath((dir / "link").c_str());
  EXPECT_EQ(std::string(resolved), std::string(root) + "/target");
  free(resolved);

  // The directory before the .. does not exist, so realpath fails and the text must come back with
  // its .. intact.
  const std::string missing = dir / "missing/../x";
  char *copy = lrealpath(missing.c_str());
  EXPECT_EQ(std::string(copy), missing);
  // Even the unresolved path must be a new block, since the caller frees it.
  EXPECT_NE(copy, missing.c_str());
  free(copy);
  free(root);
}

}  // namespace
