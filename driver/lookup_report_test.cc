#include "driver/lookup_report.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

std::string Collected(const TextBuffer &text) {
  return std::string(text.data() != nullptr ? text.data() : "", text.size());
}

// Each conversion writes its argument as it says; outside texts are shown.
TEST(ReportRecorderTest, ConversionsWriteTheirArguments) {
  TextBuffer text;
  {
    const LookupReport report(&text, "tvk-ar");
    report.line("%s and %s: %e, %d, %x", "plain", "two words", ENOENT, -42, 0x1c0);
    report.line("fixed %w", "it's");
  }
  EXPECT_EQ(Collected(text), std::string("tvk-ar: plain and 'two words': ") + strerror(ENOENT) +
                                 ", -42, 0x01c0\ntvk-ar: fixed 'it'\\''s'\n");
}

// Off, the report formats nothing; in a file, each report is one block
// appended as the recorder ends, headed by its process and command line.
TEST(ReportRecorderTest, OffWritesNothingAndAFileGetsOneBlock) {
  tvk_test::TempDir dir;
  const std::string file = dir / "report.txt";
  tvk_test::WriteFile(file, "earlier\n", 0644);
  char *argv[] = {const_cast<char *>("tvk-nm"), const_cast<char *>("x y"), nullptr};
  {
    const LookupReport off("", "tvk-nm", 2, argv);
    off.line("never %s", "written");
    const LookupReport report(file.c_str(), "tvk-nm", 2, argv);
    report.line("first");
    EXPECT_EQ(tvk_test::ReadFile(file), "earlier\n");  // nothing before the end
    report.line("second %d", 2);
  }
  EXPECT_EQ(tvk_test::ReadFile(file), "earlier\ntvk-nm: process " + std::to_string(getpid()) +
                                          ": 'tvk-nm' 'x y'\ntvk-nm: first\ntvk-nm: second 2\n");
}

}  // namespace
