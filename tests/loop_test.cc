// The wrappers never start themselves without end, however links, copies
// and scripts lead a tool back to a wrapper, and a wrapper called by the
// target-prefixed tool's name hands every argument to the tool.  Every run
// that could loop is contained by a limit of processes, so that a loop that
// the wrappers fail to stop runs out of processes instead of taking the host
// down, and by an alarm, the watchdog of a run that hangs.
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/installation.h"
#include "tests/support/test_support.h"
#include "tests/support/wrapper_fixture.h"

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

// The message of a wrapper that the plugin's --plugin options stop.
const std::string kTooManyPlugins =
    "stopped: called with 4 '--plugin' options naming libzorvat.so, one more at each start of a "
    "wrapper: its tool leads back to a wrapper";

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
void Contain(const std::string &record, const std::vector<std::string> &writable, bool hide_proc) {
  // Root as the run began: inside a user namespace of its own an
  // unprivileged user is root too, and stays who it is.
  const bool root = geteuid() == 0;
  rlim_t limit = ProcessesOf(root ? tvk_test::kNobody : getuid()) + 64;
  if (hide_proc && (!tvk_test::EnterPrivateMountNamespace() || !tvk_test::ReplaceProc({})))
    _exit(77);
  for (const std::string &file : writable) {
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || fchmod(fd, 0666) != 0) _exit(125);
    close(fd);
  }
  if (root) {
    int fd = open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || fchmod(fd, 0666) != 0) _exit(125);
    close(fd);
    tvk_test::DropPrivileges();
  }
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

  // Runs program contained; log (made writable for the run) counts the runs
  // of the tool scripts.
  ProgramResult RunContained(const std::string &program, const Args &argv, Args env,
                             bool hide_proc = false) {
    remove(log_.c_str());
    return Run(program, argv, std::move(env), "",
               [this, hide_proc] { Contain(record_, {log_}, hide_proc); });
  }

  // How many times the tool scripts ran: one line each.
  int ScriptRuns() const {
    std::string text = tvk_test::ReadFile(log_);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  // A tree without tools, with the folder of links named like the target's
  // tools, relative as the installed one.
  Installation Tree(const std::string &name) {
    Installation tree(real_root_ + "/" + name, false);
    const std::string links = tree.prefix + "/" TVK_LAYOUT_TOOL_LINKS;
    tvk_test::MakeDirs(links);
    for (const char *tool : {"ar", "nm", "ranlib"})
      symlink(("../../../" TVK_LAYOUT_BIN "/tvk-" + std::string(tool)).c_str(),
              (links + "/" + kTarget + "-" + tool).c_str());
    return tree;
  }

  // A tree whose tool is a script that logs its run and then does body.
  Installation TreeWithScript(const std::string &name, const std::string &tool,
                              const std::string &body) {
    Installation tree = Tree(name);
    WriteFile(tree.tool_dir() + "/" + tool, "#!/bin/sh\necho run >>" + log_ + "\n" + body + "\n",
              0755);
    return tree;
  }

  // A directory with the given name in the scratch tree.
  std::string Dir(const std::string &name) {
    std::string dir = real_root_ + "/" + name;
    tvk_test::MakeDirs(dir);
    return dir;
  }

  const std::string far_ = real_root_ + "/far";  // the real tool, last on PATH
  const std::string log_ = real_root_ + "/runs";
};

// Links and copies of wrappers, of this tree or another, are passed over
// wherever they lie on the tool's way: each layout reaches the real tool,
// last on PATH, through exactly one wrapper (one --plugin pair).
TEST_F(LoopTest, EveryLayoutOfWrapperFilesReachesTheRealTool) {
  struct Case {
    const char *layout;
    // Lays the case out; returns the program to call, with PATH and any
    // other variables in *env.
    std::function<std::string(Args *env)> lay_out;
  };
  const std::string ar = kTarget + "-ar";
  auto bare = [&](const std::string &name) { return Tree(name); };
  const Case cases[] = {
      {"a symbolic link along PATH",
       [&](Args *env) {
         Installation tree = bare("t1");
         std::string links = Dir("links1");
         symlink(tree.wrapper("ar").c_str(), (links + "/" + ar).c_str());
         env->push_back("PATH=" + links + ":" + far_);
         return links + "/" + ar;
       }},
      {"a hard link along PATH",
       [&](Args *env) {
         Installation tree = bare("t2");
         std::string links = Dir("links2");
         link(tree.wrapper("ar").c_str(), (links + "/" + ar).c_str());
         env->push_back("PATH=" + links + ":" + far_);
         return tree.wrapper("ar");
       }},
      {"the tree's ar, a relative link back to the wrapper",
       [&](Args *env) {
         Installation tree = bare("t3");
         symlink(("../../" TVK_LAYOUT_BIN "/tvk-ar"), (tree.tool_dir() + "/ar").c_str());
         env->push_back("PATH=" + far_);
         return tree.wrapper("ar");
       }},
      {"the tree's ar, a hard link of the wrapper",
       [&](Args *env) {
         Installation tree = bare("t4");
         link(tree.wrapper("ar").c_str(), (tree.tool_dir() + "/ar").c_str());
         env->push_back("PATH=" + far_);
         return tree.wrapper("ar");
       }},
      {"the tree's ar, a copy of the wrapper, the tree named by TVK_EXEC_PREFIX",
       [&](Args *env) {
         Installation tree = bare("t5");
         CopyExecutable(tree.wrapper("ar"), tree.tool_dir() + "/ar");
         env->push_back("PATH=" + far_);
         env->push_back("TVK_EXEC_PREFIX=" + tree.bin_dir() + "/");
         return tree.wrapper("ar");
       }},
      {"two copies of the wrapper along PATH",
       [&](Args *env) {
         Installation tree = bare("t6");
         std::string first = Dir("copy1"), second = Dir("copy2");
         CopyExecutable(tree.wrapper("ar"), first + "/" + ar);
         CopyExecutable(tree.wrapper("ar"), second + "/" + ar);
         env->push_back("PATH=" + first + ":" + second + ":" + far_);
         env->push_back("TVK_EXEC_PREFIX=" + tree.bin_dir() + "/");
         return tree.wrapper("ar");
       }},
      {"two trees whose tools are each other's wrappers",
       [&](Args *env) {
         Installation one = bare("t8a"), other = bare("t8b");
         symlink(other.wrapper("ar").c_str(), (one.tool_dir() + "/ar").c_str());
         symlink(one.wrapper("ar").c_str(), (other.tool_dir() + "/ar").c_str());
         env->push_back("PATH=" + far_);
         return one.wrapper("ar");
       }},
      {"tvk-ar and tvk-ranlib crossed",
       [&](Args *env) {
         Installation tree = bare("t9");
         symlink(("../../" TVK_LAYOUT_BIN "/tvk-ranlib"), (tree.tool_dir() + "/ar").c_str());
         symlink(("../../" TVK_LAYOUT_BIN "/tvk-ar"), (tree.tool_dir() + "/ranlib").c_str());
         env->push_back("PATH=" + far_);
         return tree.wrapper("ar");
       }},
      {"the folders of links of two trees first on PATH",
       [&](Args *env) {
         Installation one = bare("t10a"), other = bare("t10b");
         const std::string links = TVK_LAYOUT_TOOL_LINKS;
         env->push_back("PATH=" + one.prefix + "/" + links + ":" + other.prefix + "/" + links +
                        ":" + far_);
         return one.prefix + "/" + links + "/" + ar;
       }},
      {"one tree's tool folder linked to the other's wrappers",
       [&](Args *env) {
         Installation one = bare("t11a"), other = bare("t11b");
         symlink(other.wrapper("ar").c_str(), (one.tool_dir() + "/ar").c_str());
         env->push_back("PATH=" + other.prefix + "/" TVK_LAYOUT_TOOL_LINKS ":" + far_);
         return one.wrapper("ar");
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.layout);
    Args env;
    const std::string program = c.lay_out(&env);
    ProgramResult r = RunContained(program, {program, "t", "lib.a"}, env);
    const Record record = Recorded();
    EXPECT_EQ(ExitStatus(r), 0) << r.err;
    ASSERT_TRUE(record.ran) << r.err;
    EXPECT_EQ(record.argv[0], far_ + "/" + ar);
    EXPECT_EQ(std::count(record.argv.begin(), record.argv.end(), "--plugin"), 1) << r.err;
    EXPECT_EQ(record.argv.back(), "lib.a");
  }
}

// A tool that leads back to a wrapper, whatever it puts in front, moves or
// removes, stops within a few starts with a message that names the loop and
// status 1; the real tool is never reached.  The tree's nm is a script that
// logs each run: the starts of wrappers are the runs plus one (two per run
// for the script that starts the wrapper twice).
TEST_F(LoopTest, EveryToolThatLeadsBackToAWrapperStopsWithinAFewStarts) {
  struct Case {
    const char *tool;     // the script's command after its log line
    int runs;             // of the tool script
    const char *stopped;  // what the message says stopped it
  };
  const std::string parent = "its parent, runs the wrapper ";
  const std::string grandparent = "its grandparent, runs the wrapper ";
  const Case cases[] = {
      // The wrapper's tool execs a wrapper: the new one's parent is a wrapper.
      {"exec $T/bin/tvk-nm -B $T/nowhere \"$@\"", 1, "parent"},
      {"exec $T/bin/tvk-nm -B$T/nowhere \"$@\"", 1, "parent"},
      {"exec $T/bin/tvk-nm -A \"$@\"", 1, "parent"},
      {"exec $T/" TVK_LAYOUT_TOOL_LINKS "/" TVK_TARGET "-nm -B \"$@\"", 1, "parent"},
      {"p=$1 f=$2; shift 2; exec $T/bin/tvk-nm \"$@\" \"$p\" \"$f\"", 1, "parent"},
      {"f=$2; shift 2; exec $T/bin/tvk-nm --plugin=\"$f\" \"$@\"", 1, "parent"},
      {"shift 2; exec $T/bin/tvk-nm \"$@\"", 1, "parent"},
      {"exec $T/bin/tvk-ar \"$@\"", 1, "parent"},
      // It runs one as its child: the grandparent runs the same file.
      {"$T/bin/tvk-nm \"$@\"", 1, "grandparent"},
      {"shift 2; $T/bin/tvk-nm \"$@\"", 1, "grandparent"},
      {"$T/bin/tvk-nm \"$@\"; $T/bin/tvk-nm \"$@\"", 1, "grandparent"},
      // Through a further process: the plugin's options, one per start.
      {"/bin/sh -c '\"$0\" \"$@\"; exit $?' $T/bin/tvk-nm \"$@\"", 4, "plugins"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tool);
    Installation tree = TreeWithScript("t", "nm", std::string("T=") + real_root_ + "/t\n" + c.tool);
    ProgramResult r =
        RunContained(tree.wrapper("nm"), {tree.wrapper("nm"), "x.o"}, {"PATH=" + far_});
    EXPECT_EQ(ExitStatus(r), 1) << r.err;
    EXPECT_FALSE(Recorded().ran);
    EXPECT_EQ(ScriptRuns(), c.runs) << r.err;
    const std::string stopped = c.stopped;
    if (stopped == "plugins") {
      EXPECT_NE(r.err.find(kTooManyPlugins), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find((stopped == "parent" ? parent : grandparent) + tree.wrapper("nm") +
                           ": this wrapper was started by its own tool"),
                std::string::npos)
          << r.err;
    }
  }
}

// A parent is looked at by the name it was started by: a wrapper's own
// names, the target's tools' names and the name this wrapper was started by.
// Each case is stopped by its parent, at the second start, though the tool
// drops the plugin's option and the grandparent is no wrapper.
TEST_F(LoopTest, ParentStartedByAnyOfAWrappersNamesIsSeen) {
  struct Case {
    const char *started_as;  // under the tree: what the test calls
    const char *tool;        // the tool script's command after its log line
    const char *parent;      // the wrapper file the message names
  };
  const Case cases[] = {
      // By the target's tool's name, the tool execing tvk-nm.
      {TVK_LAYOUT_TOOL_LINKS "/" TVK_TARGET "-nm",
       "shift 2; exec $T/" TVK_LAYOUT_BIN "/tvk-nm \"$@\"", TVK_LAYOUT_BIN "/tvk-nm"},
      // A copy under a name of its own, started again by that name.
      {TVK_LAYOUT_BIN "/renamed", "shift 2; exec $T/" TVK_LAYOUT_BIN "/renamed \"$@\"",
       TVK_LAYOUT_BIN "/renamed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.started_as);
    Installation tree = TreeWithScript("names", "nm", "T=" + real_root_ + "/names\n" + c.tool);
    CopyExecutable(tree.wrapper("nm"), tree.bin_dir() + "/renamed");
    const std::string program = tree.prefix + "/" + c.started_as;
    ProgramResult r = RunContained(program, {program, "x.o"}, {"PATH=" + far_});
    EXPECT_EQ(ExitStatus(r), 1) << r.err;
    EXPECT_EQ(ScriptRuns(), 1) << r.err;
    EXPECT_NE(r.err.find("its parent, runs the wrapper " + tree.prefix + "/" + c.parent),
              std::string::npos)
        << r.err;
  }
}

// Two trees whose tools are scripts that exec each other's wrappers stop at
// the second start; a script along PATH that execs the calling wrapper too.
TEST_F(LoopTest, ScriptsBetweenTwoTreesOrAlongPathStopAtTheSecondStart) {
  Installation one =
      TreeWithScript("s1", "ar", "exec " + real_root_ + "/s2/" TVK_LAYOUT_BIN "/tvk-ar \"$@\"");
  Installation other = TreeWithScript("s2", "ar", "exec " + one.wrapper("ar") + " \"$@\"");
  ProgramResult r = RunContained(one.wrapper("ar"), {one.wrapper("ar"), "t"}, {"PATH=" + far_});
  EXPECT_EQ(ExitStatus(r), 1) << r.err;
  EXPECT_EQ(ScriptRuns(), 1);
  EXPECT_NE(r.err.find(other.wrapper("ar") + ": stopped: process "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("its parent, runs the wrapper " + one.wrapper("ar")), std::string::npos)
      << r.err;

  Installation bare(real_root_ + "/s3", false);
  const std::string scripts = Dir("scripts");
  WriteFile(scripts + "/" + kTarget + "-ar",
            "#!/bin/sh\necho run >>" + log_ + "\nexec " + bare.wrapper("ar") + " \"$@\"\n", 0755);
  r = RunContained(bare.wrapper("ar"), {bare.wrapper("ar"), "t"}, {"PATH=" + scripts + ":" + far_});
  EXPECT_EQ(ExitStatus(r), 1) << r.err;
  EXPECT_EQ(ScriptRuns(), 1);
  EXPECT_FALSE(Recorded().ran);
}

// Where /proc cannot tell (none is mounted), the running program is known by
// the path it executed, so its own link is still passed over, and the
// plugin's --plugin options stop a tool that leads back to it within five
// starts.  A tool that drops them is a limit of the guard there.
TEST_F(LoopTest, WithoutProcTheExecutedPathAndThePluginOptionsGuard) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' runtime reads /proc: this belongs to the plain builds";
#endif
  Installation tree =
      TreeWithScript("np", "nm", "exec " + real_root_ + "/np/" TVK_LAYOUT_BIN "/tvk-nm \"$@\"");
  ProgramResult r =
      RunContained(tree.wrapper("nm"), {tree.wrapper("nm"), "x.o"}, {"PATH=" + far_}, true);
  if (ExitStatus(r) == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(ExitStatus(r), 1) << r.err;
  EXPECT_EQ(ScriptRuns(), 4);
  EXPECT_NE(r.err.find(kTooManyPlugins), std::string::npos) << r.err;

  // The wrapper's own file along PATH, under the target's name: an
  // unreadable copy would carry no readable mark, so only the identity
  // tells; a hard link is the same file.  (Mode 0111: no one but root reads
  // it, and root runs the case as nobody.)
  Installation other(real_root_ + "/np2", false);
  const std::string links = Dir("np2links");
  link(other.wrapper("nm").c_str(), (links + "/" + kTarget + "-nm").c_str());
  chmod(other.wrapper("nm").c_str(), 0111);
  CopyExecutable(TVK_PROBE, far_ + "/" + kTarget + "-nm");
  r = RunContained(other.wrapper("nm"), {other.wrapper("nm"), "x.o"},
                   {"PATH=" + links + ":" + far_}, true);
  chmod(other.wrapper("nm").c_str(), 0755);
  EXPECT_EQ(ExitStatus(r), 0) << r.err;
  EXPECT_EQ(Recorded().argv.at(0), far_ + "/" + kTarget + "-nm");
}

// The running program is its device and its inode together: a tool on
// another file system that has the wrapper's inode number is the tool.  Two
// fresh tmpfs mounts number their inodes alike, so the tool is made the
// file of the wrapper's number on the other one.
TEST_F(LoopTest, ToolWithTheWrappersInodeOnAnotherDeviceIsTheTool) {
  const std::string first = real_root_ + "/dev1", second = real_root_ + "/dev2";
  tvk_test::MakeDirs(first);
  tvk_test::MakeDirs(second);
  const std::string record = record_;
  int status = tvk_test::RunInChild([&] {
    if (!tvk_test::EnterPrivateMountNamespace() ||
        mount("tmpfs", first.c_str(), "tmpfs", 0, "mode=0755") != 0 ||
        mount("tmpfs", second.c_str(), "tmpfs", 0, "mode=0755") != 0)
      return 77;
    Installation tree(first + "/t", false);
    struct stat wrapper;
    CHILD_CHECK(stat(tree.wrapper("nm").c_str(), &wrapper) == 0);
    const std::string bin = second + "/bin", tool = bin + "/" + kTarget + "-nm";
    tvk_test::MakeDirs(bin);
    // New files until one has the wrapper's number; it becomes the tool.
    for (int i = 0; i < 10000; ++i) {
      const std::string file = second + "/f" + std::to_string(i);
      tvk_test::WriteFile(file, "", 0755);
      struct stat info;
      CHILD_CHECK(stat(file.c_str(), &info) == 0);
      if (info.st_ino == wrapper.st_ino) {
        CHILD_CHECK(rename(file.c_str(), tool.c_str()) == 0);
        break;
      }
      if (info.st_ino > wrapper.st_ino) return 77;
    }
    tvk_test::WriteFile(tool, tvk_test::ReadFile(TVK_PROBE), 0755);
    struct stat info;
    CHILD_CHECK(stat(tool.c_str(), &info) == 0 && info.st_ino == wrapper.st_ino &&
                info.st_dev != wrapper.st_dev);
    Args env = {"PATH=" + bin, "PROBE_RECORD=" + record};
    for (const std::string &e : tvk_test::SanitizerEnv()) env.push_back(e);
    ProgramResult r = tvk_test::RunProgram(tree.wrapper("nm"), {tree.wrapper("nm"), "x.o"}, env);
    if (ExitStatus(r) != 0) fprintf(stderr, "%s", r.err.c_str());
    CHILD_CHECK(ExitStatus(r) == 0);
    return 0;
  });
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "no private mount namespace, or tmpfs that numbers its inodes alike";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(Recorded().ran);
}

// A caller's own --plugin options reach the tool behind the wrapper's,
// however many; only the plugin's own, four times, are a loop.  A --plugin
// with no file after it names nothing.
TEST_F(LoopTest, CallersOwnPluginOptionsReachTheTool) {
  const std::string plugin = install_.found_plugin();
  struct Case {
    Args arguments;
    bool runs;
  };
  const Case cases[] = {
      {{"--plugin", "a.so", "--plugin", "b.so", "--plugin", "c.so", "--plugin", "d.so", "x.o"},
       true},
      {{"--plugin", "a", "--plugin", "b", "--plugin", "c", "--plugin"}, true},
      {{"--plugin", plugin, "--plugin=" + plugin, "--plugin", "/x/libzorvat.so", "x.o"}, true},
      {{"--plugin", plugin, "--plugin=" + plugin, "x.o", "--plugin", "/x/libzorvat.so",
        "--plugin=libzorvat.so"},
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    Args argv = {install_.wrapper("nm")};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ProgramResult r = RunContained(install_.wrapper("nm"), argv, {});
    const Record record = Recorded();
    if (c.runs) {
      EXPECT_EQ(ExitStatus(r), 0) << r.err;
      Args expected = {install_.found_tool("nm"), "--plugin", plugin};
      expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
      EXPECT_EQ(record.argv, expected);
    } else {
      EXPECT_EQ(ExitStatus(r), 1);
      EXPECT_FALSE(record.ran);
      EXPECT_EQ(r.err, install_.wrapper("nm") + ": " + kTooManyPlugins + "\n");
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
  for (const std::string &name : {kTarget + "-nm.old", "x-" + kTarget + "-nm", kTarget + "_nm",
                                  kTarget + "nm", std::string("tvk-nm")}) {
    SCOPED_TRACE(name);
    const std::string link = links + "/" + name;
    symlink(install_.wrapper("nm").c_str(), link.c_str());
    ProgramResult r = Run(link, {link, "-B", "/nonexistent/", "file.o"});
    EXPECT_EQ(ExitStatus(r), 0) << r.err;
    EXPECT_EQ(Recorded().argv, Args({install_.found_tool("nm"), "--plugin", plugin, "file.o"}));
  }
}

}  // namespace
