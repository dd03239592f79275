#include "driver/own_location.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/install_directories.h"
#include "filefind/relative_prefix.h"
#include "support/libc_compat.h"
#include "tests/support/test_support.h"

// Linked with --wrap for executed_path, realpath and
// make_relative_prefix_ignore_links: the path the kernel executed can be
// replaced, a resolution can fail with a chosen error, and a directory
// computation can fail, all while the real calls serve every other case.
namespace {
bool replace_executed = false;
const char *executed_stand_in = nullptr;
std::string realpath_fails_for;
int realpath_error = 0;
int relative_fails_at = 0;  // the Nth computation fails (0: none)
int relative_calls = 0;
int relative_error = 0;  // set by the failing computation, 0: errno untouched
}  // namespace

// executed_path is a C++ function: its symbol is the mangled name.
extern "C" const char *__real__Z13executed_pathv();
extern "C" const char *__wrap__Z13executed_pathv() {
  return replace_executed ? executed_stand_in : __real__Z13executed_pathv();
}

extern "C" char *__real_realpath(const char *path, char *resolved);
extern "C" char *__wrap_realpath(const char *path, char *resolved) {
  if (!realpath_fails_for.empty() && realpath_fails_for == path) {
    errno = realpath_error;
    return nullptr;
  }
  return __real_realpath(path, resolved);
}

extern "C" char *__real_make_relative_prefix_ignore_links(const char *, const char *, const char *);
extern "C" char *__wrap_make_relative_prefix_ignore_links(const char *program, const char *bin,
                                                          const char *target) {
  if (++relative_calls == relative_fails_at) {
    if (relative_error != 0) errno = relative_error;
    return nullptr;
  }
  return __real_make_relative_prefix_ignore_links(program, bin, target);
}

namespace {

// The report off: the decisions alone.
const LookupReport kQuiet(nullptr, "tvk-ar", 0, nullptr);

// Resolves links, since find_own_location returns resolved paths: with a temporary directory
// reached through a link, the expected paths would otherwise differ. A path that cannot be
// resolved gives an empty text.
std::string Real(const std::string &path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

// A std::string must not be made from null, so a missing path becomes a text the tables can
// expect.
std::string Text(const char *text) {
  return text != nullptr ? text : "(null)";
}

// A recorder that collects the report's lines, the reasons of each decision.
struct Recorded {
  TextBuffer text;
  LookupReport report{&text, "tvk-ar"};

  // The lines without the name that heads each.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines =
        tvk_test::Lines(std::string(text.data() != nullptr ? text.data() : "", text.size()));
    for (std::string &line : lines) line.erase(0, strlen("tvk-ar: "));
    return lines;
  }
};

// Whether expected lines come in this order among lines (others between).
testing::AssertionResult InOrder(const std::vector<std::string> &lines,
                                 const std::vector<std::string> &expected) {
  size_t at = 0;
  for (const std::string &line : expected) {
    while (at < lines.size() && lines[at] != line) ++at;
    if (at == lines.size()) {
      std::string all;
      for (const std::string &l : lines) all += "\n  " + l;
      return testing::AssertionFailure()
             << "missing or out of order: " << line << "\nreport:" << all;
    }
    ++at;
  }
  return testing::AssertionSuccess();
}

class OwnLocationTest : public testing::Test {
 protected:
  OwnLocationTest() {
    tvk_test::MakeDirs(root_ + "/inst/bin");
    tvk_test::MakeDirs(root_ + "/empty");
    tvk_test::WriteFile(wrapper_, "", 0755);
    tvk_test::WriteFile(root_ + "/file", "", 0644);
    // The link's relative target is its own name, so resolving it fails with ELOOP.
    symlink("loop", (root_ + "/loop").c_str());
    symlink(wrapper_.c_str(), (root_ + "/link").c_str());
  }

  // The order of these members matters: root_ is computed from dir_ and wrapper_ from root_, and
  // all are ready before the constructor body makes the files.
  tvk_test::TempDir dir_;
  const std::string root_ = Real(dir_.path());
  const std::string wrapper_ = root_ + "/inst/bin/tvk-ar";
  // The path this test program was started by, which stands in for the
  // path the kernel executed for a wrapper.
  const std::string executed_ = Real("/proc/self/exe");
};

// Each outcome with its reason: the report says where the path came from
// and why the path given gave way; the result is the path the directories
// are computed from.
TEST_F(OwnLocationTest, EachOutcomeWithItsReason) {
  struct Case {
    const char *what;
    const char *first_argument;
    std::optional<std::string> exec_prefix, path;
    std::vector<std::string> reasons;  // lines of the report, in order
    std::string location;              // "(null)" for none
  };
  const std::string nowhere = root_ + "/nowhere/";
  const std::string file_path = root_ + "/file/tvk-ar", loop = root_ + "/loop";
  const std::string link = root_ + "/link", directory = root_ + "/empty";
  const std::string from_executed = "  taken from the executed path " + executed_;
  const Case cases[] = {
      {"first argument leading to the wrapper",
       wrapper_.c_str(),
       {},
       {},
       {"own location: first argument " + wrapper_, "  resolves to " + wrapper_},
       wrapper_},
      {"first argument through a link",
       link.c_str(),
       {},
       {},
       {"own location: first argument " + link, "  resolves to " + wrapper_},
       wrapper_},
      {"bare name, PATH unset",
       "tvk-ar",
       {},
       {},
       {"  PATH is unset: no location from this name", from_executed},
       executed_},
      {"bare name not along PATH",
       "tvk-ar",
       {},
       root_ + "/empty",
       {"  not found along PATH='" + root_ + "/empty': no location from this name", from_executed},
       executed_},
      {"bare name along PATH",
       "tvk-ar",
       {},
       root_ + "/inst/bin",
       {"  found along PATH as " + wrapper_, "  resolves to " + wrapper_},
       wrapper_},
      {"directory",
       directory.c_str(),
       {},
       {},
       {"  resolves to " + directory + ", not a regular file", from_executed},
       executed_},
      {"path through a file",
       file_path.c_str(),
       {},
       {},
       {std::string("  cannot be resolved: ") + strerror(ENOTDIR), from_executed},
       executed_},
      {"link that loops",
       loop.c_str(),
       {},
       {},
       {std::string("  cannot be resolved: ") + strerror(ELOOP), from_executed},
       executed_},
      {"no first argument",
       nullptr,
       {},
       {},
       {"own location: no first argument, so none"},
       "(null)"},
      // The caller's choice of installation never gives way.
      {"TVK_EXEC_PREFIX",
       "ignored",
       root_ + "/inst/bin/",
       {},
       {"own location: TVK_EXEC_PREFIX gives " + wrapper_, "  resolves to " + wrapper_},
       wrapper_},
      {"TVK_EXEC_PREFIX naming nothing",
       "ignored",
       nowhere,
       {},
       {"own location: TVK_EXEC_PREFIX gives " + nowhere + "tvk-ar",
        std::string("  cannot be resolved (") + strerror(ENOENT) + "): taken as it stands"},
       nowhere + "tvk-ar"},
      {"empty TVK_EXEC_PREFIX: the name along PATH",
       "ignored",
       "",
       root_ + "/inst/bin",
       {"own location: TVK_EXEC_PREFIX gives tvk-ar", "  found along PATH as " + wrapper_,
        "  resolves to " + wrapper_},
       wrapper_},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    tvk_test::ScopedEnv path("PATH", c.path ? c.path->c_str() : nullptr);
    const WrapperInputs inputs = {c.path ? c.path->c_str() : nullptr, nullptr,
                                  c.exec_prefix ? c.exec_prefix->c_str() : nullptr};
    Recorded recorded;
    const char *where = find_own_location(c.first_argument, inputs, "tvk-ar", recorded.report);
    EXPECT_TRUE(InOrder(recorded.Lines(), c.reasons));
    EXPECT_EQ(Text(where), c.location);
    // The path given gives way only with a reason, and then to the executed path.
    const bool gave_way = c.location == executed_;
    EXPECT_EQ(static_cast<bool>(InOrder(recorded.Lines(), {from_executed})), gave_way);
  }
}

// When a resolution fails: the path the kernel executed wins when it
// resolves; a first argument taken as it stands must still lead to a
// regular file; and running out of memory ends the wrapper with the report,
// for an unresolved path would choose another installation.
TEST_F(OwnLocationTest, DecisionsWhenAPathCannotBeResolved) {
  const std::string through_file = root_ + "/file/tvk-ar";
  const std::string unresolvable = std::string("  cannot be resolved: ") + strerror(ENAMETOOLONG);
  struct Case {
    const char *what;
    std::string first_argument;
    bool first_unresolvable;              // realpath fails for it (ENAMETOOLONG)
    std::optional<std::string> executed;  // nullopt: unknown
    std::vector<std::string> reasons;
    std::string location;
  };
  const Case cases[] = {
      {"the executed path resolves",
       wrapper_,
       true,
       executed_,
       {unresolvable, "  taken from the executed path " + executed_, "  resolves to " + executed_},
       executed_},
      {"no executed path: the first argument as it stands",
       wrapper_,
       true,
       std::nullopt,
       {unresolvable,
        "  the executed path is unknown: the first argument leads to a regular file: taken as it "
        "stands"},
       wrapper_},
      {"an executed path that resolves to nothing",
       wrapper_,
       true,
       root_ + "/nowhere/tvk-ar",
       {unresolvable, "  taken from the executed path " + root_ + "/nowhere/tvk-ar",
        std::string("  which cannot be resolved: ") + strerror(ENOENT) +
            ": the first argument leads to a regular file: taken as it stands"},
       wrapper_},
      {"a first argument that leads to no regular file",
       through_file,
       false,
       std::nullopt,
       {std::string("  cannot be resolved: ") + strerror(ENOTDIR),
        "  the executed path is unknown: none"},
       "(null)"},
      // An empty executed path is unknown, never a name in the working
      // directory (which would make that directory the location).
      {"an empty executed path",
       wrapper_,
       true,
       "",
       {unresolvable,
        "  the executed path is unknown: the first argument leads to a regular file: taken as it "
        "stands"},
       wrapper_},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    replace_executed = true;
    executed_stand_in = c.executed ? c.executed->c_str() : nullptr;
    realpath_fails_for = c.first_unresolvable ? c.first_argument : "";
    realpath_error = ENAMETOOLONG;
    const WrapperInputs inputs = {nullptr, nullptr, nullptr};
    Recorded recorded;
    const char *where =
        find_own_location(c.first_argument.c_str(), inputs, "tvk-ar", recorded.report);
    replace_executed = false;
    realpath_fails_for.clear();
    EXPECT_TRUE(InOrder(recorded.Lines(), c.reasons));
    EXPECT_EQ(Text(where), c.location);
  }
}

TEST_F(OwnLocationTest, ResolutionOutOfMemoryEndsWithTheReport) {
  const std::string gone = root_ + "/nowhere/tvk-ar";
  const std::string report =
      "^\nout of memory allocating " + std::to_string(PATH_MAX) + " bytes after a total of";
  for (bool through_executed : {false, true}) {
    SCOPED_TRACE(through_executed);
    auto find = [&] {
      // The first argument, or else the executed path (the wrapper), is
      // what runs out of memory.
      replace_executed = true;
      executed_stand_in = wrapper_.c_str();
      realpath_fails_for = wrapper_;
      realpath_error = ENOMEM;
      const WrapperInputs inputs = {nullptr, nullptr, nullptr};
      find_own_location(through_executed ? gone.c_str() : wrapper_.c_str(), inputs, "tvk-ar",
                        kQuiet);
      exit(0);
    };
    EXPECT_EXIT(find(), testing::ExitedWithCode(1), report);
  }
}

// Both directories are formed relative to the location, or neither is; only
// a location in the configured bin directory is said to lie there; only the
// computation's own ENOMEM is memory running out.
TEST(InstallDirectoriesTest, OneDirectoryThatCannotBeFormed) {
  constexpr char kBin[] = "/usr/bin/", kLib[] = "/usr/lib/tvk/", kLibexec[] = "/usr/libexec/tvk/";
  struct Case {
    const char *what;
    int fails_at;
    int error;        // what the failing computation sets (0: nothing)
    int stale_errno;  // errno before the call
  };
  const Case cases[] = {
      {"lib, the file missing", 1, ENOENT, 0},
      {"libexec, the file missing", 2, ENOENT, 0},
      {"libexec, errno untouched after an old ENOMEM", 2, 0, ENOMEM},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    relative_calls = 0;
    relative_fails_at = c.fails_at;
    relative_error = c.error;
    errno = c.stale_errno;
    Recorded recorded;
    const InstallDirectories directories =
        install_directories("/opt/x/bin/tvk-ar", kBin, kLib, kLibexec, recorded.report);
    relative_fails_at = 0;
    EXPECT_TRUE(
        InOrder(recorded.Lines(), {std::string("lib directory: ") + kLib +
                                   " (configured: no relative directory could be formed)"}));
    EXPECT_EQ(Text(directories.lib), kLib);
    EXPECT_EQ(Text(directories.libexec), kLibexec);
  }
  auto out_of_memory = [&] {
    relative_calls = 0;
    relative_fails_at = 2;
    relative_error = ENOMEM;
    install_directories("/opt/x/bin/tvk-ar", kBin, kLib, kLibexec, kQuiet);
    exit(0);
  };
  const std::string report = "^\nout of memory allocating " +
                             std::to_string(strlen("/opt/x/bin/tvk-ar") + strlen(kLibexec) + 1) +
                             " bytes after a total of";
  EXPECT_EXIT(out_of_memory(), testing::ExitedWithCode(1), report);
}

TEST(InstallDirectoriesTest, EachOutcomeWithItsReason) {
  constexpr char kBin[] = "/usr/bin/", kLib[] = "/usr/lib/tvk/", kLibexec[] = "/usr/libexec/tvk/";
  tvk_test::TempDir empty;
  tvk_test::ScopedEnv path("PATH", empty.path().c_str());
  const std::string relative = " (relative to the wrapper)";
  const std::string in_configured_bin =
      std::string(" (configured: the wrapper lies in the configured bin directory ") + kBin + ")";
  const std::string not_formed = " (configured: no relative directory could be formed)";
  struct Case {
    const char *what;
    const char *location;
    std::string reason;  // what the report gives each directory
    std::string lib, libexec;
  };
  const Case cases[] = {
      {"elsewhere", "/opt/x/bin/tvk-ar", relative, "/opt/x/bin/../lib/tvk/",
       "/opt/x/bin/../libexec/tvk/"},
      {"in the configured bin directory", "/usr/bin/tvk-ar", in_configured_bin, kLib, kLibexec},
      {"below the configured bin directory", "/usr/bin/x/tvk-ar", relative,
       "/usr/bin/x/../lib/tvk/", "/usr/bin/x/../libexec/tvk/"},
      {"no location", nullptr, not_formed, kLib, kLibexec},
      // The computation takes it as it stands: relative to the working directory.
      {"a bare name that PATH does not lead to", "tvk-ar", relative, "../lib/tvk/",
       "../libexec/tvk/"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Recorded recorded;
    const InstallDirectories directories =
        install_directories(c.location, kBin, kLib, kLibexec, recorded.report);
    EXPECT_EQ(recorded.Lines(),
              (std::vector<std::string>{"lib directory: " + c.lib + c.reason,
                                        "libexec directory: " + c.libexec + c.reason}));
    EXPECT_EQ(Text(directories.lib), c.lib);
    EXPECT_EQ(Text(directories.libexec), c.libexec);
  }
}

}  // namespace
