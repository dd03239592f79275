/*
 * Runs list_entry_directory over a table of components and checks both the directory written and
 * that the byte after it stays untouched.
 */
#include "filefind/list_entry.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ListEntryTest, ComponentBecomesADirectory) {
  struct Case {
    std::string component, directory;
  };
  const Case cases[] = {
      {"", "./"}, {"a", "a/"}, {"a/", "a/"}, {"/", "/"}, {"usr/bin", "usr/bin/"}, {"x//", "x//"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.component);
    // The longest result, usr/bin/, takes 8 bytes, so a filler byte always follows.
    char out[16];
    memset(out, '#', sizeof out);
    size_t written = list_entry_directory(out, c.component.data(), c.component.size());
    EXPECT_EQ(std::string(out, written), c.directory);
    EXPECT_EQ(out[written], '#');  // nothing past it, no terminator
  }
}

}  // namespace
