#include "driver/file_lookup.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using tvk_test::WriteFile;

// A tool lookup passes over every wrapper: the running program's own file
// (here this test program, whatever links lead to it) and any file with the
// wrappers' mark; each is named in the report with its reason, and the
// search goes on to the tool.  The plugin lookup takes what it finds.
TEST(FileLookupTest, ToolLookupPassesOverEveryWrapper) {
  tvk_test::TempDir dir;
  for (const char *sub : {"/self", "/copy", "/tool"}) tvk_test::MakeDirs(dir.path() + sub);
  char *self = realpath("/proc/self/exe", nullptr);
  ASSERT_NE(self, nullptr);
  ASSERT_EQ(symlink(self, (dir / "self/nm").c_str()), 0);
  free(self);
  WriteFile(dir / "copy/nm", tvk_test::ReadFile(TVK_WRAPPER), 0755);
  WriteFile(dir / "tool/nm", tvk_test::ReadFile(TVK_PROBE), 0755);
  path_prefix list = {};
  for (const char *sub : {"/self/", "/copy/", "/tool/"})
    add_prefix(&list, (dir.path() + sub).c_str());

  TextBuffer text;
  const char *found;
  {
    const LookupReport report(&text, "tvk-nm");
    found = look_up_tool(&list, "nm", read_running_program(), report);
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), dir / "tool/nm");
  EXPECT_EQ(std::string(text.data(), text.size()),
            "tvk-nm: tool nm, executable, in the installation:\n"
            "tvk-nm:   " +
                dir / "self/nm" +
                ": this wrapper itself (the same file), passed over\n"
                "tvk-nm:   " +
                dir / "copy/nm" +
                ": a wrapper (of another tree, or another copy), passed over\n"
                "tvk-nm:   " +
                dir / "tool/nm" + ": found\n");

  const LookupReport quiet(nullptr, "tvk-nm", 0, nullptr);
  const char *any = look_up(&list, "plugin", "nm", R_OK, quiet);
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(std::string(any), dir / "self/nm");
  while (path_prefix_entry *entry = list.entries) {
    list.entries = entry->next;
    free(entry->directory);
    free(entry);
  }
}

}  // namespace
