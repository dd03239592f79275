// Search lists and the lookup along them: the input is "list text\nname\nmode".
// The list is built from the text with the trace on, the name looked up along
// it, and the trace captured: its lines, the list's entries and its longest
// length must agree with the text, and a path found must be an entry followed
// by the name (or the absolute name itself).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "filefind/search_list.h"
#include "fuzz/fuzz_common.h"

namespace {

// Standard error into a memory file while it lives; Text() is what came.
class CapturedStderr {
 public:
  CapturedStderr() : memory_(memfd_create("trace", 0)), saved_(dup(2)) {
    FUZZ_CHECK(memory_ >= 0 && saved_ >= 0);
    dup2(memory_, 2);
  }
  ~CapturedStderr() {
    dup2(saved_, 2);
    close(saved_);
    close(memory_);
  }
  std::string Text() {
    fflush(stderr);
    std::string text;
    char chunk[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(memory_, chunk, sizeof chunk, at)) > 0; at += n)
      text.append(chunk, n);
    return text;
  }

 private:
  int memory_, saved_;
};

// The entries the text must give: one per ':'-separated component.
std::vector<std::string> ExpectedEntries(const std::string &text) {
  std::vector<std::string> entries;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(':', start);
    std::string component = text.substr(start, end == std::string::npos ? end : end - start);
    if (component.empty())
      entries.push_back("./");
    else
      entries.push_back(component.back() == '/' ? component : component + "/");
    if (end == std::string::npos) return entries;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> fields = tvk_fuzz::Fields(data, size, '\n', 3);
  fields.resize(3);
  const std::string &text = fields[0], &name = fields[1];
  int mode = fields[2].empty() ? R_OK : (fields[2][0] & 7);

  path_prefix list = {};
  std::string trace;
  char *found;
  {
    CapturedStderr captured;
    find_file_set_debug(true);
    prefix_from_string(text.c_str(), &list);
    found = find_a_file(&list, name.c_str(), mode);
    find_file_set_debug(false);
    trace = captured.Text();
  }

  std::vector<std::string> expected = ExpectedEntries(text);
  std::string expected_trace = "Convert string '" + text + "' into prefixes, separator = ':'\n";
  size_t longest = 0, i = 0;
  for (path_prefix_entry *entry = list.entries; entry != nullptr; entry = entry->next, ++i) {
    FUZZ_CHECK(i < expected.size() && expected[i] == entry->directory);
    expected_trace += "  - add prefix: " + expected[i] + "\n";
    longest = std::max(longest, strlen(entry->directory));
  }
  FUZZ_CHECK(i == expected.size());
  FUZZ_CHECK(list.longest == longest);
  expected_trace += "Looking for '" + name + "'\n";
  if (name[0] == '/')
    expected_trace +=
        found ? "  - found: absolute path\n" : "  - failed to locate using absolute path\n";
  FUZZ_CHECK(trace == expected_trace);

  if (found != nullptr) {
    std::string path = found;
    bool from_an_entry = false;
    for (const std::string &entry : expected) from_an_entry |= path == entry + name;
    FUZZ_CHECK(name[0] == '/' ? path == name : from_an_entry);
    free(found);
  }

  while (list.entries != nullptr) {
    path_prefix_entry *next = list.entries->next;
    free(list.entries->directory);
    free(list.entries);
    list.entries = next;
  }
  return 0;
}
