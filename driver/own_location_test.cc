/*
 * Checks where find_own_location places a wrapper and which directories install_directories
 * derives from a location, each by a table of cases run in a loop. The first table works on real
 * files and links in a temporary directory, with a PATH for each row. The second hands over
 * made-up paths that need not exist.
 */
#include "driver/own_location.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "driver/install_directories.h"
#include "tests/support/test_support.h"

namespace {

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

// Each outcome with its reason: where the path came from, why the path given
// gave way, and the path the directories are computed from.
TEST_F(OwnLocationTest, EachOutcomeWithItsReason) {
  struct Case {
    const char *what;
    const char *first_argument;
    // No value means the variable is unset, which differs from an empty one: an empty
    // TVK_EXEC_PREFIX still counts as given.
    std::optional<std::string> exec_prefix, path;
    own_location_source source;
    own_location_passed_over passed_over;
    std::string location;  // "(null)" for none
    int given_error = 0;
  };
  // The slash at the end is needed, since the prefix and the wrapper's name are joined as they
  // stand.
  const std::string nowhere = root_ + "/nowhere/";
  const std::string file_path = root_ + "/file/tvk-ar", loop = root_ + "/loop";
  const std::string link = root_ + "/link", directory = root_ + "/empty";
  // Among the rows that fall back to the executed path, given_error stays 0 for a bare name, which
  // is not resolved at all, and for the directory, which resolves but is no regular file.
  const Case cases[] = {
      {"first argument leading to the wrapper",
       wrapper_.c_str(),
       {},
       {},
       OWN_LOCATION_GIVEN,
       OWN_LOCATION_KEPT,
       wrapper_},
      {"first argument through a link",
       link.c_str(),
       {},
       {},
       OWN_LOCATION_GIVEN,
       OWN_LOCATION_KEPT,
       wrapper_},
      {"bare name, PATH unset",
       "tvk-ar",
       {},
       {},
       OWN_LOCATION_EXECUTED_PATH,
       OWN_LOCATION_NO_PATH,
       executed_},
      {"bare name not along PATH",
       "tvk-ar",
       {},
       root_ + "/empty",
       OWN_LOCATION_EXECUTED_PATH,
       OWN_LOCATION_NOT_ALONG_PATH,
       executed_},
      {"bare name along PATH",
       "tvk-ar",
       {},
       root_ + "/inst/bin",
       OWN_LOCATION_GIVEN,
       OWN_LOCATION_KEPT,
       wrapper_},
      {"directory",
       directory.c_str(),
       {},
       {},
       OWN_LOCATION_EXECUTED_PATH,
       OWN_LOCATION_NOT_A_FILE,
       executed_},
      {"path through a file",
       file_path.c_str(),
       {},
       {},
       OWN_LOCATION_EXECUTED_PATH,
       OWN_LOCATION_UNRESOLVED,
       executed_,
       ENOTDIR},
      {"link that loops",
       loop.c_str(),
       {},
       {},
       OWN_LOCATION_EXECUTED_PATH,
       OWN_LOCATION_UNRESOLVED,
       executed_,
       ELOOP},
      {"no first argument", nullptr, {}, {}, OWN_LOCATION_NONE, OWN_LOCATION_KEPT, "(null)"},
      // The caller's choice of installation never gives way.
      {"TVK_EXEC_PREFIX",
       "ignored",
       root_ + "/inst/bin/",
       {},
       OWN_LOCATION_GIVEN,
       OWN_LOCATION_KEPT,
       wrapper_},
      {"TVK_EXEC_PREFIX naming nothing",
       "ignored",
       nowhere,
       {},
       OWN_LOCATION_GIVEN,
       OWN_LOCATION_KEPT,
       nowhere + "tvk-ar",
       ENOENT},
      {"empty TVK_EXEC_PREFIX: the name along PATH", "ignored", "", root_ + "/inst/bin",
       OWN_LOCATION_GIVEN, OWN_LOCATION_KEPT, wrapper_},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // PATH is set in the environment and in inputs alike: the search is given only the name, while
    // inputs.path decides between OWN_LOCATION_NO_PATH and OWN_LOCATION_NOT_ALONG_PATH.
    tvk_test::ScopedEnv path("PATH", c.path ? c.path->c_str() : nullptr);
    const WrapperInputs inputs = {c.path ? c.path->c_str() : nullptr, nullptr,
                                  c.exec_prefix ? c.exec_prefix->c_str() : nullptr};
    const own_location where = find_own_location(c.first_argument, inputs, "tvk-ar");
    EXPECT_EQ(where.source, c.source);
    EXPECT_EQ(where.passed_over, c.passed_over);
    EXPECT_EQ(Text(where.path), c.location);
    EXPECT_EQ(where.given_error, c.given_error);
  }
}

TEST(InstallDirectoriesTest, EachOutcomeWithItsReason) {
  constexpr char kBin[] = "/usr/bin/", kLib[] = "/usr/lib/tvk/", kLibexec[] = "/usr/libexec/tvk/";
  tvk_test::TempDir empty;
  // An empty directory as PATH keeps the bare name from being found, whatever the host has
  // installed.
  tvk_test::ScopedEnv path("PATH", empty.path().c_str());
  struct Case {
    const char *what;
    const char *location;
    DirectoriesReason reason;
    std::string lib, libexec;
  };
  // From /usr/bin/ to /usr/lib/tvk/ the way is one step up and then down into lib/tvk/, so
  // /opt/x/bin/tvk-ar gives /opt/x/bin/../lib/tvk/. The row below the bin directory shows that
  // only the directory itself counts as the configured one, not one under it.
  const Case cases[] = {
      {"elsewhere", "/opt/x/bin/tvk-ar", DirectoriesReason::relative, "/opt/x/bin/../lib/tvk/",
       "/opt/x/bin/../libexec/tvk/"},
      {"in the configured bin directory", "/usr/bin/tvk-ar", DirectoriesReason::in_configured_bin,
       kLib, kLibexec},
      {"below the configured bin directory", "/usr/bin/x/tvk-ar", DirectoriesReason::relative,
       "/usr/bin/x/../lib/tvk/", "/usr/bin/x/../libexec/tvk/"},
      {"no location", nullptr, DirectoriesReason::not_formed, kLib, kLibexec},
      // The computation takes it as it stands: relative to the working directory.
      {"a bare name that PATH does not lead to", "tvk-ar", DirectoriesReason::relative,
       "../lib/tvk/", "../libexec/tvk/"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // install_directories reads only path from the record, so the rest may stay zero.
    own_location where = {};
    where.path = c.location;
    const InstallDirectories directories = install_directories(where, kBin, kLib, kLibexec);
    EXPECT_EQ(directories.reason, c.reason);
    EXPECT_EQ(Text(directories.lib), c.lib);
    EXPECT_EQ(Text(directories.libexec), c.libexec);
  }
}

}  // namespace
