// The install-relative computation over a small scratch tree: the input is
// "program\nbin_dir\ntarget_dir\nPATH" (PATH unset when the fourth text is
// missing), with every '@' standing for the scratch tree's root.  The tree
// holds real directories, an executable and a non-executable file, absolute
// and relative symbolic links, a loop and a dangling link.  Every worked
// example of the computation is checked once at start-up.
#include <ftw.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "filefind/path_names.h"
#include "filefind/relative_prefix.h"
#include "fuzz/fuzz_common.h"

namespace {

std::string root;

std::string Expand(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '@')
      out += root;
    else
      out += c;
  }
  return out;
}

void MakeFile(const std::string &path, mode_t mode) {
  FILE *file = fopen(path.c_str(), "w");
  FUZZ_CHECK(file != nullptr);
  fclose(file);
  chmod(path.c_str(), mode);
}

void RemoveTree() {
  nftw(
      root.c_str(),
      [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

void BuildTree() {
  char name[] = "/tmp/tvk-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(name) != nullptr);
  char resolved[PATH_MAX];
  FUZZ_CHECK(realpath(name, resolved) != nullptr);
  root = resolved;
  for (const char *dir : {"/opt", "/opt/x", "/opt/x/bin", "/usr", "/usr/bin", "/usr/lib",
                          "/usr/lib/tvk", "/usr/libexec", "/usr/libexec/tvk", "/usr/local",
                          "/usr/local/bin", "/home", "/home/u", "/home/u/bin", "/loop", "/work"})
    FUZZ_CHECK(mkdir((root + dir).c_str(), 0755) == 0);
  MakeFile(root + "/opt/x/bin/tvk-ar", 0755);
  MakeFile(root + "/usr/bin/tvk-ar", 0755);
  MakeFile(root + "/home/u/bin/tvk-ar", 0644);  // not executable: passed over
  FUZZ_CHECK(
      symlink((root + "/opt/x/bin/tvk-ar").c_str(), (root + "/usr/local/bin/tvk-ar").c_str()) == 0);
  FUZZ_CHECK(symlink("../../../opt/x/bin/tvk-ar", (root + "/usr/local/bin/rel-ar").c_str()) == 0);
  FUZZ_CHECK(symlink("b", (root + "/loop/a").c_str()) == 0);
  FUZZ_CHECK(symlink("a", (root + "/loop/b").c_str()) == 0);
  FUZZ_CHECK(symlink((root + "/nowhere").c_str(), (root + "/dangling").c_str()) == 0);
  FUZZ_CHECK(chdir((root + "/work").c_str()) == 0);  // holds no tvk-ar
  atexit(RemoveTree);
}

void SetPath(const char *value) {
  if (value == nullptr)
    unsetenv("PATH");
  else
    setenv("PATH", value, 1);
}

// The worked examples of the computation, with the configured directories
// moved into the scratch tree ('@').
struct Example {
  const char *program, *bin, *target, *path;
  bool follow_links;
  const char *expected;  // null: a null result
};
constexpr Example kExamples[] = {
    {"@/opt/x/bin/tvk-ar", "@/usr/bin/", "@/usr/lib/tvk/", nullptr, true,
     "@/opt/x/bin/../lib/tvk/"},
    {"@/opt/x/bin/tvk-ar", "@/usr/bin/", "@/usr/libexec/tvk/", nullptr, true,
     "@/opt/x/bin/../libexec/tvk/"},
    {"@/usr/bin/tvk-ar", "@/usr/bin/", "@/usr/lib/tvk/", nullptr, true, nullptr},
    {"tvk-ar", "@/usr/bin/", "@/usr/lib/tvk/", "@/home/u/bin::@/opt/x/bin", true,
     "@/opt/x/bin/../lib/tvk/"},
    {"@/usr/local/bin/tvk-ar", "@/usr/bin/", "@/usr/lib/tvk/", nullptr, true,
     "@/opt/x/bin/../lib/tvk/"},
    {"@/usr/local/bin/tvk-ar", "@/usr/bin/", "@/usr/lib/tvk/", nullptr, false,
     "@/usr/local/bin/../lib/tvk/"},
    {"tvk-ar", "@/usr/bin/", "@/usr/lib/tvk/", "@/home/u/bin", true, "../lib/tvk/"},
};

void CheckExamples() {
  for (const Example &e : kExamples) {
    std::string path = e.path ? Expand(e.path) : "";
    SetPath(e.path ? path.c_str() : nullptr);
    std::string program = Expand(e.program), bin = Expand(e.bin), target = Expand(e.target);
    char *result =
        e.follow_links
            ? make_relative_prefix(program.c_str(), bin.c_str(), target.c_str())
            : make_relative_prefix_ignore_links(program.c_str(), bin.c_str(), target.c_str());
    bool as_documented = e.expected == nullptr ? result == nullptr
                                               : result != nullptr && Expand(e.expected) == result;
    if (!as_documented)
      fprintf(stderr, "worked example %s (%s) gave %s\n", e.program, e.path ? e.path : "PATH unset",
              result ? result : "null");
    FUZZ_CHECK(as_documented);
    free(result);
  }
}

bool EndsInSlash(const std::string &text) {
  return !text.empty() && text.back() == '/';
}

// The directory of the program as the computation sees it; false when its
// full path ends in '/' ("/", say), which names no program file.
bool ProgramDirectory(const char *program, bool follow_links, std::string *directory) {
  char *located = locate_program(program);
  FUZZ_CHECK(located != nullptr);
  char *full = follow_links ? lrealpath(located) : strdup(located);
  free(located);
  FUZZ_CHECK(full != nullptr);
  const char *base = lbasename(full);
  bool names_a_file = *base != '\0';
  directory->assign(full, static_cast<size_t>(base - full));
  free(full);
  return names_a_file;
}

void CheckOne(const std::string &program, const std::string &bin, const std::string &target,
              bool follow_links) {
  char *result = follow_links ? make_relative_prefix(program.c_str(), bin.c_str(), target.c_str())
                              : make_relative_prefix_ignore_links(program.c_str(), bin.c_str(),
                                                                  target.c_str());
  if (result == nullptr) return;
  std::string text = result;  // terminated within its allocation, or ASan says so
  free(result);
  // Directories ending in '/' give a directory ending in '/' (or the empty
  // text, the working directory itself).
  if (EndsInSlash(bin) && EndsInSlash(target)) FUZZ_CHECK(text.empty() || EndsInSlash(text));
  // With target_dir equal to bin_dir the result is the program's directory.
  std::string directory;
  if (bin == target && ProgramDirectory(program.c_str(), follow_links, &directory))
    FUZZ_CHECK(text == directory);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  BuildTree();
  CheckExamples();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> fields = tvk_fuzz::Fields(data, size, '\n', 4);
  fields.resize(std::max<size_t>(fields.size(), 3));
  std::string path = fields.size() > 3 ? Expand(fields[3]) : "";
  SetPath(fields.size() > 3 ? path.c_str() : nullptr);
  std::string program = Expand(fields[0]), bin = Expand(fields[1]), target = Expand(fields[2]);
  CheckOne(program, bin, target, true);
  CheckOne(program, bin, target, false);
  return 0;
}
