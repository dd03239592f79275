/*
 * Runs the directory rule and the list walk separately, each over a table of inputs with the exact
 * output expected.
 */
#include "support/list_walk.h"

#include <string>
#include <vector>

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
    // Sixteen bytes leave room beyond the longest result, "usr/bin/" with 8, so the '#' after it
    // can still be read back.
    char out[16];
    memset(out, '#', sizeof out);
    size_t written = list_entry_directory(out, c.component.data(), c.component.size());
    EXPECT_EQ(std::string(out, written), c.directory);
    EXPECT_EQ(out[written], '#');  // nothing past it, no terminator
  }
}

TEST(ListWalkTest, EveryComponentInOrderEmptyOnesIncluded) {
  struct Case {
    const char *list;
    std::vector<std::string> components;
  };
  const Case cases[] = {
      {"", {""}}, {":", {"", ""}}, {"a", {"a"}}, {"a::b/", {"a", "", "b/"}}, {":a:", {"", "a", ""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    std::vector<std::string> seen;
    list_walk walk = walk_list(c.list);
    // Components point into the list and have no terminator, so each is copied by its length:
    // "a::b/" gives lengths 1, 0 and 2.
    const char *start;
    size_t length;
    while (next_list_component(&walk, &start, &length)) seen.emplace_back(start, length);
    EXPECT_EQ(seen, c.components);
    EXPECT_FALSE(next_list_component(&walk, &start, &length));  // stays used up
  }
}

}  // namespace
