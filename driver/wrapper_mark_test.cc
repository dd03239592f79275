#include "driver/wrapper_mark.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using tvk_test::ReadFile;
using tvk_test::WriteFile;

// The mark is in every wrapper program and in nothing else: a tool, a
// script, a file cut short or altered, something that is no regular file.
TEST(WrapperMarkTest, OnlyAWrapperCarriesIt) {
  tvk_test::TempDir dir;
  const std::string wrapper = ReadFile(TVK_WRAPPER);
  const size_t owner = wrapper.find(TVK_WRAPPER_MARK_OWNER "\0" TVK_WRAPPER_MARK_DESCRIPTION, 0,
                                    sizeof TVK_WRAPPER_MARK_OWNER + 1);
  ASSERT_NE(owner, std::string::npos) << "the wrapper program holds no mark";
  std::string altered = wrapper;
  altered[owner] = 'X';
  WriteFile(dir / "altered", altered, 0755);
  WriteFile(dir / "short", wrapper.substr(0, 100), 0755);
  WriteFile(dir / "script", "#!/bin/sh\nexec tvk-nm \"$@\"\n", 0755);
  WriteFile(dir / "empty", "", 0755);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0755), 0);
  struct Case {
    std::string path;
    bool wrapper;
  };
  const Case cases[] = {
      {TVK_WRAPPER, true},    {TVK_PROBE, false},      {dir / "altered", false},
      {dir / "short", false}, {dir / "script", false}, {dir / "empty", false},
      {dir / "fifo", false},  {dir.path(), false},     {dir / "missing", false},
  };
  for (const Case &c : cases) EXPECT_EQ(is_a_wrapper(c.path.c_str()), c.wrapper) << c.path;
}

}  // namespace
