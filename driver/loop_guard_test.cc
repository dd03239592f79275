#include "driver/loop_guard.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const LookupReport kQuiet(nullptr, "tvk-nm", 0, nullptr);

Loop FindIn(std::vector<std::string> arguments) {
  std::vector<char *> argv;
  for (std::string &a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  // This test's parent and grandparent run no wrapper: the options decide.
  return find_loop(static_cast<int>(arguments.size()), argv.data(), read_running_program(), nullptr,
                   "libzorvat.so", kQuiet);
}

// More than three --plugin options naming a file called like the plugin,
// anywhere and in either spelling, are a loop; a caller's own plugins of
// other files, however many, and a --plugin without a file, are not.
TEST(LoopGuardTest, OnlyThePluginsOwnOptionsCount) {
  struct Case {
    std::vector<std::string> arguments;
    int counted;  // 0: no loop
  };
  const Case cases[] = {
      {{"tvk-nm", "--plugin", "a.so", "--plugin", "b.so", "--plugin", "c.so", "--plugin", "d.so"},
       0},
      {{"tvk-nm", "--plugin", "/t/libzorvat.so", "--plugin=/t/libzorvat.so", "--plugin",
        "libzorvat.so", "x.o"},
       0},
      {{"tvk-nm", "x.o", "--plugin", "/t/libzorvat.so", "--plugin=/u/libzorvat.so", "-B", "d",
        "--plugin", "libzorvat.so", "--plugin=libzorvat.so"},
       4},
      {{"tvk-nm", "--plugin", "libzorvat.so", "--plugin", "libzorvat.so", "--plugin",
        "libzorvat.so", "--plugin"},
       0},
      {{"tvk-nm", "--plugin", "libzorvat.so.1", "--plugin", "libzorvat.so.1", "--plugin",
        "libzorvat.so.1", "--plugin", "libzorvat.so.1"},
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Loop loop = FindIn(c.arguments);
    if (c.counted == 0) {
      EXPECT_EQ(loop.kind, Loop::none);
    } else {
      EXPECT_EQ(loop.kind, Loop::plugin_options);
      EXPECT_EQ(loop.plugin_option_count, c.counted);
    }
  }
}

// The message names the loop: the process and the file it runs, or the
// count of the plugin's options.
TEST(LoopGuardTest, MessageNamesTheLoop) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(
      stopped_in_a_loop("tvk-nm", {Loop::ancestor, 42, 2, "/t/bin/tvk-nm", 0}, "libzorvat.so"), 1);
  EXPECT_EQ(stopped_in_a_loop("tvk-nm", {Loop::plugin_options, 0, 0, nullptr, 5}, "libzorvat.so"),
            1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tvk-nm: stopped: process 42, its grandparent, runs the wrapper /t/bin/tvk-nm: this "
            "wrapper was started by its own tool, which leads back to a wrapper\n"
            "tvk-nm: stopped: called with 5 '--plugin' options naming libzorvat.so, one more at "
            "each start of a wrapper: its tool leads back to a wrapper\n");
}

}  // namespace
