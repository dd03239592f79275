// The wrappers never start themselves without end, however links, copies
// and scripts lead a tool back to a wrapper, and a wrapper called by the
// target-prefixed tool's name hands every argument to the tool.  Every run
// that could loop is contained by a limit of processes, so that a loop that
// the wrappers fail to stop runs out of processes instead of taking the host
// down, and by an alarm, the watchdog of a run that hangs.
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/installation.h"
#include "tests/support/test_support.h"
#include "tests/wrapper_fixture.h"

namespace {

using tvk_test::Args;
using tvk_test::CopyExecutable;
using tvk_test::DriverTest;
using tvk_test::ExitStatus;
using tvk_test::Installation;
using tvk_test::kTarget;
using tvk_test::ProgramResult;
using tvk_test::Record;
using tvk_test::WriteFile;

// A wrapper that stops a loop reports how many --plugin pairs it was called
// with: one more than it allows.
const std::string kStopped = "stopped: called with 4 '--plugin' options in front";

// The processes of the user uid.
rlim_t ProcessesOf(uid_t uid) {
  rlim_t count = 0;
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (struct dirent *entry = readdir(proc)) {
    struct stat info;
    if (isdigit(static_cast<unsigned char>(entry->d_name[0])) &&
        fstatat(dirfd(proc), entry->d_name, &info, 0) == 0 && info.st_uid == uid)
      ++count;
  }
  closedir(proc);
  return count;
}

// Runs in the child before the wrapper starts: a limit of processes, a few
// dozen above what the user runs already, which a loop soon meets.  The
// limit never holds root, so root runs the wrapper as nobody, who may write
// the probe's record.  The alarm survives the exec: a hang ends there.
void Contain(const std::string &record) {
  if (geteuid() == 0) {
    int fd = open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || fchmod(fd, 0666) != 0) _exit(125);
    close(fd);
    tvk_test::DropPrivileges();
  }
  rlim_t limit = ProcessesOf(getuid()) + 64;
  struct rlimit processes = {limit, limit};
  if (setrlimit(RLIMIT_NPROC, &processes) != 0) _exit(125);
  alarm(240);
}

class LoopTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    tvk_test::MakeDirs(far_);
    CopyExecutable(TVK_PROBE, far_ + "/" + kTarget + "-ar");
  }

  ProgramResult RunContained(const std::string &program, const Args &argv, Args env) {
    return Run(program, argv, std::move(env), "", [this] { Contain(record_); });
  }

  // A directory with the given name in the scratch tree.
  std::string Dir(const std::string &name) {
    std::string dir = real_root_ + "/" + name;
    tvk_test::MakeDirs(dir);
    return dir;
  }

  const std::string far_ = real_root_ + "/far";  // the real tool, last on PATH
};

// Each layout either reaches the real tool (the wrapper passes over every
// candidate that is itself) or ends within five starts with the message.
TEST_F(LoopTest, NoLayoutStartsAWrapperWithoutEnd) {
  struct Case {
    const char *layout;
    // Lays the case out; returns the program to call, with PATH and any
    // other variables in *env.
    std::function<std::string(Args *env)> lay_out;
    bool reaches_tool;
  };
  const std::string ar = kTarget + "-ar";
  auto bare = [&](const std::string &name) { return Installation(real_root_ + "/" + name, false); };
  const Case cases[] = {
      {"a symbolic link along PATH",
       [&](Args *env) {
         Installation tree = bare("t1");
         std::string links = Dir("links1");
         symlink(tree.wrapper("ar").c_str(), (links + "/" + ar).c_str());
         env->push_back("PATH=" + links + ":" + far_);
         return links + "/" + ar;
       },
       true},
      {"a hard link along PATH",
       [&](Args *env) {
         Installation tree = bare("t2");
         std::string links = Dir("links2");
         link(tree.wrapper("ar").c_str(), (links + "/" + ar).c_str());
         env->push_back("PATH=" + links + ":" + far_);
         return tree.wrapper("ar");
       },
       true},
      {"the tree's ar, a relative link back to the wrapper",
       [&](Args *env) {
         Installation tree = bare("t3");
         symlink(("../../" TVK_LAYOUT_BIN "/tvk-ar"), (tree.tool_dir() + "/ar").c_str());
         env->push_back("PATH=" + far_);
         return tree.wrapper("ar");
       },
       true},
      {"the tree's ar, a hard link of the wrapper",
       [&](Args *env) {
         Installation tree = bare("t4");
         link(tree.wrapper("ar").c_str(), (tree.tool_dir() + "/ar").c_str());
         env->push_back("PATH=" + far_);
         return tree.wrapper("ar");
       },
       true},
      {"the tree's ar, a copy of the wrapper, the tree named by TVK_EXEC_PREFIX",
       [&](Args *env) {
         Installation tree = bare("t5");
         CopyExecutable(tree.wrapper("ar"), tree.tool_dir() + "/ar");
         env->push_back("PATH=" + far_);
         env->push_back("TVK_EXEC_PREFIX=" + tree.bin_dir() + "/");
         return tree.wrapper("ar");
       },
       true},
      {"two copies of the wrapper along PATH",
       [&](Args *env) {
         Installation tree = bare("t6");
         std::string first = Dir("copy1"), second = Dir("copy2");
         CopyExecutable(tree.wrapper("ar"), first + "/" + ar);
         CopyExecutable(tree.wrapper("ar"), second + "/" + ar);
         env->push_back("PATH=" + first + ":" + second + ":" + far_);
         env->push_back("TVK_EXEC_PREFIX=" + tree.bin_dir() + "/");
         return tree.wrapper("ar");
       },
       false},
      {"a script along PATH that execs the wrapper",
       [&](Args *env) {
         Installation tree = bare("t7");
         std::string scripts = Dir("scripts");
         WriteFile(scripts + "/" + ar, "#!/bin/sh\nexec " + tree.wrapper("ar") + " \"$@\"\n", 0755);
         env->push_back("PATH=" + scripts + ":" + far_);
         return tree.wrapper("ar");
       },
       false},
      {"two trees whose tools are each other's wrappers",
       [&](Args *env) {
         Installation one = bare("t8a"), other = bare("t8b");
         symlink(other.wrapper("ar").c_str(), (one.tool_dir() + "/ar").c_str());
         symlink(one.wrapper("ar").c_str(), (other.tool_dir() + "/ar").c_str());
         env->push_back("PATH=" + far_);
         return one.wrapper("ar");
       },
       false},
      {"tvk-ar and tvk-ranlib crossed",
       [&](Args *env) {
         Installation tree = bare("t9");
         symlink(("../../" TVK_LAYOUT_BIN "/tvk-ranlib"), (tree.tool_dir() + "/ar").c_str());
         symlink(("../../" TVK_LAYOUT_BIN "/tvk-ar"), (tree.tool_dir() + "/ranlib").c_str());
         env->push_back("PATH=" + far_);
         return tree.wrapper("ar");
       },
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.layout);
    Args env;
    const std::string program = c.lay_out(&env);
    ProgramResult r = RunContained(program, {program, "t", "lib.a"}, env);
    const Record record = Recorded();
    if (c.reaches_tool) {
      EXPECT_EQ(ExitStatus(r), 0) << r.err;
      ASSERT_TRUE(record.ran) << r.err;
      EXPECT_EQ(record.argv[0], far_ + "/" + ar);
      EXPECT_EQ(record.argv[1], "--plugin");
      EXPECT_EQ(record.argv.back(), "lib.a");
    } else {
      EXPECT_EQ(ExitStatus(r), 1) << r.err;
      EXPECT_FALSE(record.ran);
      // Five starts: the first, and one for each pair in front.
      EXPECT_NE(r.err.find(kStopped + ", one more at each start of a wrapper"), std::string::npos)
          << r.err;
    }
  }
}

// A caller's own --plugin options reach the tool behind the wrapper's, up
// to the three a loop is told from.
TEST_F(LoopTest, CallersOwnPluginOptionsReachTheTool) {
  const std::string plugin = install_.found_plugin();
  struct Case {
    int pairs;
    bool runs;
  };
  for (const Case &c : {Case{1, true}, Case{3, true}, Case{4, false}}) {
    SCOPED_TRACE(c.pairs);
    Args argv = {install_.wrapper("nm")};
    for (int i = 0; i < c.pairs; ++i) argv.insert(argv.end(), {"--plugin", "mine.so"});
    argv.push_back("x.o");
    ProgramResult r = RunContained(install_.wrapper("nm"), argv, {});
    const Record record = Recorded();
    if (c.runs) {
      EXPECT_EQ(ExitStatus(r), 0) << r.err;
      Args expected = {install_.found_tool("nm"), "--plugin", plugin};
      expected.insert(expected.end(), argv.begin() + 1, argv.end());
      EXPECT_EQ(record.argv, expected);
    } else {
      EXPECT_EQ(ExitStatus(r), 1);
      EXPECT_FALSE(record.ran);
      EXPECT_EQ(r.err, install_.wrapper("nm") + ": " + kStopped +
                           ", one more at each start of a wrapper: its tool leads back to a "
                           "wrapper\n");
    }
  }
}

// Called by a target-prefixed tool's name, the wrapper takes no option of
// its own (libtool calls TARGET-nm -B); by any other name -B is its own.
TEST_F(LoopTest, TargetToolsNameHandsEveryArgumentToTheTool) {
  const std::string links = Dir("names");
  const std::string plugin = install_.found_plugin();
  for (const std::string &name : {kTarget + "-nm", kTarget + "-ar", kTarget + "-ranlib"}) {
    SCOPED_TRACE(name);
    const std::string link = links + "/" + name;
    symlink(install_.wrapper("nm").c_str(), link.c_str());
    ProgramResult r = Run(link, {link, "-B", "file.o"});
    EXPECT_EQ(ExitStatus(r), 0) << r.err;
    EXPECT_EQ(Recorded().argv,
              Args({install_.found_tool("nm"), "--plugin", plugin, "-B", "file.o"}));
  }
  // A name that only begins or ends like one keeps -B as the wrapper's.
  for (const std::string &name :
       {kTarget + "-nm.old", "x-" + kTarget + "-nm", std::string("tvk-nm")}) {
    SCOPED_TRACE(name);
    const std::string link = links + "/" + name;
    symlink(install_.wrapper("nm").c_str(), link.c_str());
    ProgramResult r = Run(link, {link, "-B", "/nonexistent/", "file.o"});
    EXPECT_EQ(ExitStatus(r), 0) << r.err;
    EXPECT_EQ(Recorded().argv, Args({install_.found_tool("nm"), "--plugin", plugin, "file.o"}));
  }
}

}  // namespace
