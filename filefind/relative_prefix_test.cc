#include "filefind/relative_prefix.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filefind/relative_prefix_internal.h"
#include "tests/support/test_support.h"

// The seam of search_list_test.cc's malloc.
extern size_t tvk_test_fail_malloc_of_size;

namespace {

using tvk_test::ScopedCwd;
using tvk_test::ScopedEnv;
using tvk_test::TempDir;

// Each case checks the texts, the count without the closing null, and that joining the texts gives
// the path back byte for byte.
TEST(SplitDirectoriesTest, ComponentsKeepTheirSeparators) {
  struct Case {
    const char *path;
    std::vector<std::string> components;
  };
  const Case cases[] = {
      {"/usr/bin/", {"/", "usr/", "bin/"}},
      {"/opt//x/bin/tvk-ar", {"/", "opt//", "x/", "bin/", "tvk-ar"}},
      {"lib/tvk", {"lib/", "tvk"}},
      {"tvk-ar", {"tvk-ar"}},
      {"///", {"///"}},
      {"a//b///", {"a//", "b///"}},
      {"./../x", {"./", "../", "x"}},
      {"/a/b/c/d", {"/", "a/", "b/", "c/", "d"}},  // the most components a length allows
      {"a/b/c/d/", {"a/", "b/", "c/", "d/"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // No split can store -1, so a count left unwritten shows up as a mismatch.
    int count = -1;
    char **list = split_directories(c.path, &count);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> got;
    std::string joined;
    for (char **p = list; *p != nullptr; ++p) {
      got.push_back(*p);
      joined += *p;
    }
    // The texts live in the same block as the array, so they are copied into got and joined before
    // this single free.
    free(list);
    EXPECT_EQ(got, c.components);
    EXPECT_EQ(count, static_cast<int>(c.components.size()));
    EXPECT_EQ(joined, c.path);
  }
  int untouched = 42;
  EXPECT_EQ(split_directories("", &untouched), nullptr);
  EXPECT_EQ(untouched, 42);
}

TEST(SplitDirectoriesTest, CallersStorageHoldsShortListsOnly) {
  // The pointer array is built at the very start of the storage, hence the alignment of a char
  // pointer.
  alignas(char *) char storage[128];
  std::string deep;
  // Gives 10 * 11 + 10 * 12 = 230 characters, more than the 128 bytes of storage even before a
  // pointer is counted.
  for (int i = 0; i < 20; ++i) deep += "/component" + std::to_string(i);
  for (const std::string &path : {std::string("/usr/lib/tvk/"), deep}) {
    SCOPED_TRACE(path);
    int count = 0;
    char **list = split_directories_into(path.c_str(), &count, storage, sizeof storage);
    ASSERT_NE(list, nullptr);
    std::string joined;
    for (char **p = list; *p != nullptr; ++p) joined += *p;
    EXPECT_EQ(joined, path);
    bool in_storage = list == reinterpret_cast<char **>(storage);
    // 40 merely separates the two lengths used here, 13 and 230; it is not the splitter's own
    // limit.
    EXPECT_EQ(in_storage, path.size() < 40);
    // Only a list outside the storage was malloc'd; freeing the stack array would be undefined
    // behaviour.
    if (!in_storage) free(list);
  }
}

// A tree with an installation under opt/x and assorted decoys:
//   opt/x/bin/tvk-ar          executable
//   usr/bin/tvk-ar            executable
//   usr/local/bin/tvk-ar      symbolic link to opt/x/bin/tvk-ar
//   home/u/bin/tvk-ar/        a directory
//   home/v/bin/tvk-ar         not executable
//   empty/                    holds nothing
class RelativePrefixTest : public testing::Test {
 protected:
  // The resolving form returns paths with links resolved, so root_ must be resolved too, or a
  // temporary directory reached through a link would not match the expected texts.
  void SetUp() override {
    char *real = realpath(dir_.path().c_str(), nullptr);
    root_ = real;
    free(real);
    for (const char *d : {"/opt/x/bin", "/usr/bin", "/usr/local/bin", "/home/u/bin/tvk-ar",
                          "/home/v/bin", "/empty"})
      tvk_test::MakeDirs(root_ + d);
    tvk_test::WriteFile(root_ + "/opt/x/bin/tvk-ar", "", 0755);
    tvk_test::WriteFile(root_ + "/usr/bin/tvk-ar", "", 0755);
    tvk_test::WriteFile(root_ + "/home/v/bin/tvk-ar", "", 0644);
    symlink((root_ + "/opt/x/bin/tvk-ar").c_str(), (root_ + "/usr/local/bin/tvk-ar").c_str());
  }

  // The result as a value; nullopt for null.
  static std::optional<std::string> Take(char *result) {
    // Takes ownership of result. With the copy, one comparison covers both a text and null, and
    // nothing leaks when an expectation fails.
    if (result == nullptr) return std::nullopt;
    std::string text = result;
    free(result);
    return text;
  }
  // "/usr/bin/" and the default target share "/" and "usr/". The one component left, "bin/", gives
  // one "../", and the rest of the target is "lib/tvk/", hence the "../lib/tvk/" that recurs in
  // the expectations.
  std::optional<std::string> Resolved(const std::string &program,
                                      const char *target = "/usr/lib/tvk/") {
    return Take(make_relative_prefix(program.c_str(), "/usr/bin/", target));
  }
  std::optional<std::string> AsItStands(const std::string &program) {
    return Take(make_relative_prefix_ignore_links(program.c_str(), "/usr/bin/", "/usr/lib/tvk/"));
  }

  TempDir dir_;
  // dir_ with links resolved and no final '/', so paths are appended with a leading one.
  std::string root_;
};

TEST_F(RelativePrefixTest, ProgramOutsideTheConfiguredBinDirectory) {
  const std::string program = root_ + "/opt/x/bin/tvk-ar";
  EXPECT_EQ(Resolved(program), root_ + "/opt/x/bin/../lib/tvk/");
  EXPECT_EQ(Resolved(program, "/usr/libexec/tvk/"), root_ + "/opt/x/bin/../libexec/tvk/");
  EXPECT_EQ(AsItStands(program), root_ + "/opt/x/bin/../lib/tvk/");
}

TEST_F(RelativePrefixTest, ProgramInTheConfiguredBinDirectoryGivesNull) {
  const std::string bin = root_ + "/usr/bin/", program = bin + "tvk-ar";
  // The targets share two leading components, one and none with an absolute bin_dir, yet the
  // result is null each time: the program's location decides it.
  for (const char *target : {"/usr/lib/tvk/", "/elsewhere/", "lib/"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Take(make_relative_prefix(program.c_str(), bin.c_str(), target)), std::nullopt);
  }
  // As many components as bin_dir, one of them different: an ordinary location.
  EXPECT_EQ(Take(make_relative_prefix(program.c_str(), (root_ + "/usr/sbin/").c_str(),
                                      (root_ + "/usr/lib/tvk/").c_str())),
            root_ + "/usr/bin/../lib/tvk/");
  // A component that begins like bin_dir's, or that bin_dir's begins like, is another.
  // So is one that differs only by a doubled '/', whichever side has it.
  for (const char *dir : {"/usr/binx/", "/usr/bi/", "/usr/bin//"}) {
    // The as-it-stands form works on the text, so these directories need not exist.
    SCOPED_TRACE(dir);
    EXPECT_EQ(Take(make_relative_prefix_ignore_links((dir + std::string("tvk-ar")).c_str(),
                                                     "/usr/bin/", "/usr/lib/tvk/")),
              dir + std::string("../lib/tvk/"));
  }
  EXPECT_EQ(
      Take(make_relative_prefix_ignore_links("/usr/bin/tvk-ar", "/usr/bin//", "/usr/lib/tvk/")),
      "/usr/bin/../lib/tvk/");
}

TEST_F(RelativePrefixTest, SymbolicLinkResolvedOnlyByTheResolvingForm) {
  const std::string link = root_ + "/usr/local/bin/tvk-ar";
  // The climb starts where the link points, in opt/x/bin; the other form starts from the directory
  // that holds the link.
  EXPECT_EQ(Resolved(link), root_ + "/opt/x/bin/../lib/tvk/");
  EXPECT_EQ(AsItStands(link), root_ + "/usr/local/bin/../lib/tvk/");
}

TEST_F(RelativePrefixTest, BareNameFoundAlongPath) {
  // Holds no tvk-ar, so the empty entry in the first case, tried as "./tvk-ar", finds nothing and
  // the search goes on to opt/x/bin.
  ScopedCwd cwd(root_ + "/empty");
  struct Case {
    std::string path;
    std::optional<std::string> resolved, as_it_stands;
  };
  const std::string installed = root_ + "/opt/x/bin/../lib/tvk/";
  const Case cases[] = {
      // A directory, an empty entry and a file without execute permission come first.
      {root_ + "/home/u/bin::" + root_ + "/home/v/bin:" + root_ + "/opt/x/bin", installed,
       installed},
      // An entry that ends in '/' gets no second one.
      {root_ + "/opt/x/bin/", installed, installed},
      // Found nowhere: the name stands alone and has no directory.
      {root_ + "/home/u/bin:" + root_ + "/empty", "../lib/tvk/", "../lib/tvk/"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    ScopedEnv path("PATH", c.path.c_str());
    EXPECT_EQ(Resolved("tvk-ar"), c.resolved);
    EXPECT_EQ(AsItStands("tvk-ar"), c.as_it_stands);
  }
}

TEST_F(RelativePrefixTest, EmptyPathEntryIsTheCurrentDirectory) {
  ScopedCwd cwd(root_ + "/opt/x/bin");
  // One empty entry, two of them, and one that follows a directory without the program.
  for (const char *path : {"", ":", "/nonexistent:"}) {
    SCOPED_TRACE(path);
    ScopedEnv env("PATH", path);
    // Resolution turns the candidate "./tvk-ar" into an absolute path, while the other form keeps
    // "./" as the program's directory.
    EXPECT_EQ(Resolved("tvk-ar"), root_ + "/opt/x/bin/../lib/tvk/");
    EXPECT_EQ(AsItStands("tvk-ar"), "./../lib/tvk/");
  }
  // Without PATH there is no search, but resolution still finds the file here.
  ScopedEnv unset("PATH", nullptr);
  EXPECT_EQ(Resolved("tvk-ar"), root_ + "/opt/x/bin/../lib/tvk/");
  EXPECT_EQ(AsItStands("tvk-ar"), "../lib/tvk/");
}

TEST_F(RelativePrefixTest, EmptyPathWithANameLongerThanTheStackBuffer) {
  // The one candidate, "./" and the name, fills a heap buffer exactly.
  ScopedCwd cwd(root_ + "/empty");
  ScopedEnv path("PATH", "");
  // The candidate takes 2 + 4033 + 1 = 4036 bytes against 4032 on the stack. No file can have so
  // long a name, so the search fails and the bare name is used.
  const std::string name(kPathSearchStackBytes + 1, 'n');
  EXPECT_EQ(AsItStands(name), "../lib/tvk/");
}

TEST_F(RelativePrefixTest, LongPathSearchesTheSameAsAShortOne) {
  ScopedCwd cwd(root_ + "/empty");
  std::string long_path;
  // PATH as a whole outgrows the stack size although each entry stays short. Every piece ends in
  // ':', so the tail added later is an entry of its own.
  while (long_path.size() <= kPathSearchStackBytes)
    long_path += root_ + "/no/such/directory/in/this/tree:";
  // One tail where the program is found and one where it is not.
  for (const std::string &tail : {root_ + "/opt/x/bin", root_ + "/empty"}) {
    SCOPED_TRACE(tail);
    ScopedEnv short_env("PATH", tail.c_str());
    std::optional<std::string> short_result = Resolved("tvk-ar");
    ScopedEnv long_env("PATH", (long_path + tail).c_str());
    EXPECT_EQ(Resolved("tvk-ar"), short_result);
    // No link lies on the way to the program, so both forms must agree.
    EXPECT_EQ(AsItStands("tvk-ar"), short_result);
  }
}

// A PATH too long for the stack buffer needs a heap one: when that cannot
// be had, the program cannot be found, and there is no relative directory.
TEST_F(RelativePrefixTest, LongPathWhoseBufferCannotBeHadGivesNone) {
  ScopedCwd cwd(root_ + "/empty");
  std::string long_path;
  while (long_path.size() <= kPathSearchStackBytes)
    long_path += root_ + "/no/such/directory/in/this/tree:";
  long_path += root_ + "/opt/x/bin";
  ScopedEnv path("PATH", long_path.c_str());
  ASSERT_EQ(Resolved("tvk-ar"), root_ + "/opt/x/bin/../lib/tvk/");
  // The candidate buffer: the name, each entry with its '/', the terminator.
  tvk_test_fail_malloc_of_size = strlen("tvk-ar") + long_path.size() + 1 + 1;
  std::optional<std::string> without_buffer = AsItStands("tvk-ar");
  tvk_test_fail_malloc_of_size = 0;
  EXPECT_EQ(without_buffer, std::nullopt);
}

TEST_F(RelativePrefixTest, NameWithADirectoryIsNeverSearchedAlongPath) {
  // Both the working directory and a PATH entry hold bin/tvk-ar.
  ScopedCwd cwd(root_ + "/opt/x");
  // A search along PATH would find usr/bin/tvk-ar here, and the result would start with usr/bin
  // instead of opt/x/bin.
  ScopedEnv path("PATH", (root_ + "/usr").c_str());
  EXPECT_EQ(Resolved("bin/tvk-ar"), root_ + "/opt/x/bin/../lib/tvk/");
  EXPECT_EQ(AsItStands("bin/tvk-ar"), "bin/../lib/tvk/");
}

TEST_F(RelativePrefixTest, OnePathEntryAroundTheStackBuffersSize) {
  // A single entry naming opt/x/bin, padded with "/." and '/' so that the
  // candidate needs one byte less than the stack buffer, exactly its size,
  // and one byte more.
  ScopedCwd cwd(root_ + "/empty");
  const std::string tail = "/bin";
  // The joining '/', the six characters of the name and the terminator: 8 bytes.
  const size_t candidate_extra = strlen("/tvk-ar") + 1;
  // The sizes 4031, 4032 and 4033 all stay below the 4096 bytes Linux allows for a path, so the
  // lookup itself can succeed in each case.
  for (size_t size :
       {kPathSearchStackBytes - 1, kPathSearchStackBytes + 0, kPathSearchStackBytes + 1}) {
    SCOPED_TRACE(size);
    // "/." is added while two more characters fit, then a single '/' fills an odd remainder.
    // Neither changes the directory named. For size 4032 the finished entry has 4024 characters.
    std::string entry = root_ + "/opt/x";
    while (entry.size() + tail.size() + 2 + candidate_extra <= size) entry += "/.";
    while (entry.size() + tail.size() + candidate_extra < size) entry += "/";
    entry += tail;
    // If the padding missed the size, the boundary would go untested without any other sign.
    ASSERT_EQ(entry.size() + candidate_extra, size);
    ScopedEnv path("PATH", entry.c_str());
    // Resolution removes the padding, while the as-it-stands result keeps it, which shows that the
    // padded entry was the one used.
    EXPECT_EQ(Resolved("tvk-ar"), root_ + "/opt/x/bin/../lib/tvk/");
    EXPECT_EQ(AsItStands("tvk-ar"), entry + "/../lib/tvk/");
  }
}

TEST_F(RelativePrefixTest, DeeplyNestedProgram) {
  std::string dir = root_ + "/deep";
  // The number of "../" depends on bin_dir and the target alone, so a program more than forty
  // components deep still climbs one step.
  for (int i = 0; i < 40; ++i) dir += "/level" + std::to_string(i);
  tvk_test::MakeDirs(dir + "/bin");
  tvk_test::WriteFile(dir + "/bin/tvk-ar", "", 0755);
  EXPECT_EQ(Resolved(dir + "/bin/tvk-ar"), dir + "/bin/../lib/tvk/");
  EXPECT_EQ(AsItStands(dir + "/bin/tvk-ar"), dir + "/bin/../lib/tvk/");
}

TEST_F(RelativePrefixTest, NoPathCanBeFormed) {
  const char *program = "/opt/x/bin/tvk-ar";
  EXPECT_EQ(Take(make_relative_prefix(nullptr, "/usr/bin/", "/usr/lib/")), std::nullopt);
  EXPECT_EQ(Take(make_relative_prefix(program, nullptr, "/usr/lib/")), std::nullopt);
  EXPECT_EQ(Take(make_relative_prefix(program, "/usr/bin/", nullptr)), std::nullopt);
  // The splitter has no list for an empty text, and the result is null just as for a null
  // argument.
  EXPECT_EQ(Take(make_relative_prefix(program, "", "/usr/lib/")), std::nullopt);
  EXPECT_EQ(Take(make_relative_prefix(program, "/usr/bin/", "")), std::nullopt);
  EXPECT_EQ(Take(make_relative_prefix("", "/usr/bin/", "/usr/lib/")), std::nullopt);
  // No common first component.
  EXPECT_EQ(Take(make_relative_prefix(program, "usr/bin/", "/usr/lib/")), std::nullopt);
  // A bin_dir written without its final '/' never equals the program's directory.
  EXPECT_EQ(Take(make_relative_prefix_ignore_links("/usr/bin/tvk-ar", "/usr/bin", "/usr/lib/")),
            "/usr/bin/../lib/");
}

}  // namespace
