/*
 * Tests the choice of directory and the creation of files through child processes, because the
 * cached choice and the environment belong to a whole process. A child reports through its exit
 * status, which the parent compares with 0; one test also uses 77 to say that the setup it needs
 * is not available. The fixture prepares directories and files of differing usability, and the
 * cases point the environment variables at them. The file tests then inspect name, type, size and
 * mode, and the message printed when creation fails.
 */
#include "support/temp_file.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using tvk_test::RunInChild;
using tvk_test::ScopedEnv;
using tvk_test::TempDir;

// The directory is chosen once per process, so every case runs in a child
// that starts with TMPDIR, TMP and TEMP unset.
int ChosenIn(const std::function<void()> &setup, const std::string &expected) {
  // The comparison runs in the child, where the choice is made, and leaves it only as a status: 0
  // for the expected directory, 1 for another, with both names on standard error.
  return RunInChild([&] {
    unsetenv("TMPDIR");
    unsetenv("TMP");
    unsetenv("TEMP");
    setup();
    const char *dir = choose_tmpdir();
    if (expected != dir) {
      fprintf(stderr, "chose '%s', expected '%s'\n", dir, expected.c_str());
      return 1;
    }
    return 0;
  });
}

// Lays out two usable directories, a plain file, a file with every permission bit set, and a
// directory whose mode the access test changes.
class ChooseTmpdirTest : public testing::Test {
 protected:
  void SetUp() override {
    chmod(root_.path().c_str(), 0755);  // reachable by the unprivileged children
    tvk_test::MakeDirs(good_);
    tvk_test::MakeDirs(other_);
    chmod(good_.c_str(), 0777);
    chmod(other_.c_str(), 0777);
    tvk_test::WriteFile(file_, "not a directory");
    tvk_test::WriteFile(open_file_, "not a directory either", 0777);
    tvk_test::MakeDirs(closed_);
  }
  // Declared before the paths below, which are built from it: members are initialised in order of
  // declaration.
  TempDir root_;
  std::string good_ = root_ / "good", other_ = root_ / "other", file_ = root_ / "file";
  std::string open_file_ = root_ / "open-file";
  std::string closed_ = root_ / "closed";
};

TEST_F(ChooseTmpdirTest, FirstAcceptableVariableWins) {
  struct Case {
    const char *what;
    const char *tmpdir, *tmp, *temp;
    std::string expected;
  };
  // Named strings, because the table keeps only their c_str() pointers and these must stay valid
  // while the cases run.
  const std::string missing = root_ / "missing", good_slash = good_ + "/";
  const Case cases[] = {
      {"TMPDIR usable", good_.c_str(), other_.c_str(), nullptr, good_ + "/"},
      {"TMPDIR a file", file_.c_str(), other_.c_str(), nullptr, other_ + "/"},
      // Passes every access check: only its type rules it out.
      {"TMPDIR an accessible file", open_file_.c_str(), other_.c_str(), nullptr, other_ + "/"},
      {"TMPDIR missing", missing.c_str(), other_.c_str(), nullptr, other_ + "/"},
      {"TMPDIR empty", "", other_.c_str(), nullptr, other_ + "/"},
      {"only TEMP", nullptr, nullptr, good_.c_str(), good_ + "/"},
      {"TMP before TEMP", nullptr, other_.c_str(), good_.c_str(), other_ + "/"},
      {"trailing slash kept", good_slash.c_str(), nullptr, nullptr, good_ + "//"},
      {"nothing set", nullptr, nullptr, nullptr, "/tmp/"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int status = ChosenIn(
        [&] {
          // A null entry leaves its variable unset, while "" sets it to an empty text; the table
          // tries both.
          if (c.tmpdir) setenv("TMPDIR", c.tmpdir, 1);
          if (c.tmp) setenv("TMP", c.tmp, 1);
          if (c.temp) setenv("TEMP", c.temp, 1);
        },
        c.expected);
    EXPECT_EQ(status, 0);
  }
}

TEST_F(ChooseTmpdirTest, DirectoryWithoutAccessIsSkipped) {
  SKIP_UNLESS_PRIVILEGES_CAN_BE_DROPPED();
  // Root passes every access test, so the child gives up its privileges.  Each
  // mode withholds one more permission from others: read, write, search, all.
  for (mode_t mode : {0773, 0775, 0776, 0000}) {
    SCOPED_TRACE(mode);
    chmod(closed_.c_str(), mode);
    int status = ChosenIn(
        [&] {
          // Only the child drops its privileges, so the next round's chmod runs with the test's
          // own. TMP names a directory open to everyone, which must be chosen once TMPDIR is
          // passed over.
          tvk_test::DropPrivileges();
          setenv("TMPDIR", closed_.c_str(), 1);
          setenv("TMP", other_.c_str(), 1);
        },
        other_ + "/");
    EXPECT_EQ(status, 0);
  }
}

TEST_F(ChooseTmpdirTest, CurrentDirectoryWhenNothingIsUsable) {
  SKIP_UNLESS_PRIVILEGES_CAN_BE_DROPPED();
  // Hide /tmp and /var/tmp behind inaccessible mounts in a private mount namespace.
  int status = RunInChild([&] {
    // Making the whole tree private keeps the mounts below from spreading to the namespace
    // outside. Status 77 tells the parent that this could not be set up.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0)
      return 77;
    for (const char *dir : {"/tmp", "/var/tmp"})
      if (mount("tmpfs", dir, "tmpfs", 0, "mode=0000") != 0) return 77;
    // Must follow the mounts, which need the privileges, and precede the choice, since root would
    // pass the access check even on mode 0000.
    tvk_test::DropPrivileges();
    unsetenv("TMPDIR");
    unsetenv("TMP");
    unsetenv("TEMP");
    CHILD_CHECK(strcmp(choose_tmpdir(), "./") == 0);
    return 0;
  });
  // Looked at before the comparison with 0, so that a missing namespace counts as a skip and not
  // as a failure.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "no private mount namespace here to hide /tmp and /var/tmp";
  EXPECT_EQ(status, 0);
}

TEST_F(ChooseTmpdirTest, ChosenOnceForTheProcess) {
  int status = RunInChild([&] {
    setenv("TMPDIR", good_.c_str(), 1);
    const char *first = choose_tmpdir();
    setenv("TMPDIR", other_.c_str(), 1);
    // With the first directory gone and TMPDIR naming another, a second choice would give a
    // different result, so the next check can pass only if the first one was kept.
    CHILD_CHECK(rmdir(good_.c_str()) == 0);
    // Compares pointers, not text: the same string has to come back, so a caller may hold on to
    // it.
    CHILD_CHECK(choose_tmpdir() == first);
    CHILD_CHECK(std::string(first) == good_ + "/");
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(ChooseTmpdirTest, ThreadsChoosingAtOnceAllGetTheOneChoice) {
  // Threads released together from a barrier race to make the choice; the
  // ones that lose must return the winner's text, not a copy of their own.
  // Each round is a fresh process, where nothing has been chosen yet.
  constexpr int kThreads = 8, kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    int status = RunInChild([&] {
      // Set before any thread starts, so no getenv in a thread runs alongside a change to the
      // environment.
      setenv("TMPDIR", good_.c_str(), 1);
      pthread_barrier_t start;
      pthread_barrier_init(&start, nullptr, kThreads);
      // Each thread writes only its own slot, and the slots are read after the joins, so they need
      // no lock.
      const char *chosen[kThreads] = {};
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
          pthread_barrier_wait(&start);
          chosen[i] = choose_tmpdir();
        });
      for (std::thread &t : threads) t.join();
      pthread_barrier_destroy(&start);
      for (const char *dir : chosen) CHILD_CHECK(dir == chosen[0]);
      CHILD_CHECK(std::string(chosen[0]) == good_ + "/");
      return 0;
    });
    ASSERT_EQ(status, 0) << "round " << round;
  }
}

// Six characters still reading "XXXXXX" would be the template left unfilled, and a '/' among them
// would lead into another directory.
bool IsUniquePart(const std::string &six) {
  return six.size() == 6 && six != "XXXXXX" && six.find('/') == std::string::npos;
}

TEST(MakeTempFileTest, NewEmptyPrivateFileWithTheNamedParts) {
  TempDir dir;
  struct Case {
    const char *prefix, *suffix;
    std::string expected_prefix, expected_suffix;
  };
  const Case cases[] = {
      {nullptr, nullptr, "cc", ""},
      {nullptr, ".o", "cc", ".o"},
      {"pex", ".s", "pex", ".s"},
      {"", "", "", ""},
  };
  int status = RunInChild([&] {
    setenv("TMPDIR", dir.path().c_str(), 1);
    umask(0);  // the file's mode must not depend on the umask being strict
    std::string previous;
    for (const Case &c : cases) {
      std::set<int> fds_before = tvk_test::OpenDescriptors();
      // Cases with a null prefix go through the one-argument function, so the table covers both
      // ways in.
      char *made = c.prefix == nullptr ? make_temp_file(c.suffix)
                                       : make_temp_file_with_prefix(c.prefix, c.suffix);
      CHILD_CHECK(tvk_test::OpenDescriptors() == fds_before);  // the new file is closed
      std::string name = made;
      free(made);
      std::string head = dir.path() + "/" + c.expected_prefix;
      // Comes before the substr and compare calls, which rely on the name being long enough. For
      // "pex" and ".s" the part after the directory and its '/' has 3 + 6 + 2 = 11 characters.
      CHILD_CHECK(name.size() == head.size() + 6 + c.expected_suffix.size());
      CHILD_CHECK(name.compare(0, head.size(), head) == 0);
      CHILD_CHECK(IsUniquePart(name.substr(head.size(), 6)));
      CHILD_CHECK(name.compare(name.size() - c.expected_suffix.size(), std::string::npos,
                               c.expected_suffix) == 0);
      struct stat info;
      CHILD_CHECK(stat(name.c_str(), &info) == 0);
      CHILD_CHECK(S_ISREG(info.st_mode));
      CHILD_CHECK(info.st_size == 0);
      // The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits too, so none of them
      // may be set either.
      CHILD_CHECK((info.st_mode & 07777) == 0600);
      CHILD_CHECK(name != previous);
      previous = name;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(MakeTempFileDeathTest, AbortsWhenNoFileCanBeCreated) {
  SKIP_UNDER_EMULATOR("it writes a line of its own for a process ended by abort");
  TempDir root;
  const std::string gone = root / "gone";
  tvk_test::MakeDirs(gone);
  // The first choose_tmpdir call fixes the choice while the directory still exists. Without it,
  // make_temp_file would pass over the removed directory and could create its file elsewhere. The
  // pattern is anchored at both ends, so the message must be all that is printed.
  EXPECT_EXIT(
      {
        setenv("TMPDIR", gone.c_str(), 1);
        choose_tmpdir();
        rmdir(gone.c_str());
        make_temp_file(".o");
      },
      testing::KilledBySignal(SIGABRT),
      "^Cannot create temporary file in " + gone + "/: No such file or directory\n$");
}

}  // namespace
