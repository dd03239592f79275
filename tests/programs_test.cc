// End-to-end tests of tvk-ar, tvk-nm and tvk-ranlib: the built programs run
// from temporary installation trees, with the probe program as the tool (it
// records its arguments and descriptors and ends as told).
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/installation.h"
#include "tests/support/wrapper_fixture.h"
#include "tests/support/test_support.h"
#include "tvk_settings.h"

namespace {

using tvk_test::Args;
using tvk_test::CopyExecutable;
using tvk_test::DriverTest;
using tvk_test::ExitStatus;
using tvk_test::Installation;
using tvk_test::kTarget;
using tvk_test::ProgramResult;
using tvk_test::ReadFile;
using tvk_test::RealPath;
using tvk_test::Record;
using tvk_test::TempDir;
using tvk_test::WriteFile;

TEST_F(DriverTest, ToolReceivesPluginThenTheCallersArguments) {
  struct Case {
    const char *tool;
    Args args, expected;
  };
  const Case cases[] = {
      {"ar", {"rcs", "lib.a", "x.o"}, {"-rcs", "lib.a", "x.o"}},
      {"ar", {"-t", "lib.a"}, {"-t", "lib.a"}},
      {"ar", {"", "lib.a"}, {"-", "lib.a"}},
      {"ar", {"@args.rsp"}, {"@args.rsp"}},  // a response file is ar's own syntax
      {"ar", {}, {}},
      {"nm", {"x.o"}, {"x.o"}},
      {"nm", {"rcs", "x.o"}, {"rcs", "x.o"}},
      {"ranlib", {"lib.a"}, {"lib.a"}},
      {"ranlib", {""}, {""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " with " + std::to_string(c.args.size()) + " arguments");
    Args argv = {install_.wrapper(c.tool)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProgramResult r = Run(install_.wrapper(c.tool), argv);
    EXPECT_EQ(ExitStatus(r), 0) << r.err;
    EXPECT_EQ(r.err, "");
    Args expected = {install_.found_tool(c.tool), "--plugin", install_.found_plugin()};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(Recorded().argv, expected);
  }
}

TEST_F(DriverTest, OptionDirectoryIsSearchedFirstAndRemoved) {
  const std::string dir = real_root_ + "/extra";
  tvk_test::MakeDirs(dir);
  CopyExecutable(TVK_PROBE, dir + "/ar");
  WriteFile(dir + "/libzorvat.so", "", 0644);
  const std::string ar = install_.wrapper("ar");
  struct Case {
    Args argv, expected;
  };
  const Case cases[] = {
      {{ar, "-B", dir, "t", "a.a"}, {"-t", "a.a"}},
      {{ar, "-B" + dir, "t", "a.a"}, {"-t", "a.a"}},
      {{ar, "-B" + dir + "/", "t", "a.a"}, {"-t", "a.a"}},
      {{ar, "rcs", "-B" + dir, "a.a"}, {"-rcs", "a.a"}},
      {{ar, "-B" + dir, "-Bother", "t"}, {"-Bother", "t"}},  // only the first is taken
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.argv[1]);
    ProgramResult r = Run(ar, c.argv);
    EXPECT_EQ(ExitStatus(r), 0) << r.err;
    Args expected = {dir + "/ar", "--plugin", dir + "/libzorvat.so"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(Recorded().argv, expected);
  }

  // A directory without the tool or the plugin falls back to the installation.
  ProgramResult r = Run(ar, {ar, "-B", empty_, "t"});
  EXPECT_EQ(ExitStatus(r), 0);
  EXPECT_EQ(Recorded().argv,
            (Args{install_.found_tool("ar"), "--plugin", install_.found_plugin(), "-t"}));
}

TEST_F(DriverTest, OptionDirectoryAlsoLeadsThePathSearch) {
  // The option directory heads the PATH list too, where the prefixed name is sought.
  for (const char *tool : {"ar", "nm", "ranlib"})
    remove((install_.tool_dir() + "/" + tool).c_str());
  const std::string dir = real_root_ + "/extra";
  tvk_test::MakeDirs(dir);
  CopyExecutable(TVK_PROBE, dir + "/" + kTarget + "-nm");
  // The same name along PATH comes after it.
  const std::string path_dir = real_root_ + "/path";
  tvk_test::MakeDirs(path_dir);
  WriteFile(path_dir + "/" + kTarget + "-nm", "#!/bin/sh\nexit 9\n", 0755);
  ProgramResult r =
      Run(install_.wrapper("nm"), {install_.wrapper("nm"), "-B", dir, "x.o"}, {"PATH=" + path_dir});
  EXPECT_EQ(ExitStatus(r), 0) << r.err;
  EXPECT_EQ(Recorded().argv,
            (Args{dir + "/" + kTarget + "-nm", "--plugin", install_.found_plugin(), "x.o"}));
}

// What "-Bx" and "-B ''" find in the working directory dir: a plugin and the
// probe as ar, under the names "x" + name and name.
void StageShortOptionFiles(const std::string &dir) {
  for (const char *option_dir : {"x", ""}) {
    WriteFile(dir + "/" + option_dir + "libzorvat.so", "", 0644);
    CopyExecutable(TVK_PROBE, dir + "/" + option_dir + "ar");
  }
}

TEST_F(DriverTest, ShortOptionDirectoriesAreUsedAsTheyStand) {
  // "-Bx" adds no '/': the lookups try "xlibzorvat.so" and "xar" in the
  // working directory, and those files are used.  "-B ''" makes the bare names
  // the first candidates.  Both go to the tool as paths: a bare plugin name
  // would be a library name to its loader, sought along the library path,
  // and a bare tool name would be sought along PATH.
  StageShortOptionFiles(empty_);
  const std::string ar = install_.wrapper("ar");

  ProgramResult r = Run(ar, {ar, "-Bx", "t"});
  EXPECT_EQ(ExitStatus(r), 0) << r.err;
  EXPECT_EQ(Recorded().argv, (Args{"./xar", "--plugin", "./xlibzorvat.so", "-t"}));

  r = Run(ar, {ar, "-B", "", "t"});
  EXPECT_EQ(ExitStatus(r), 0) << r.err;
  EXPECT_EQ(Recorded().argv, (Args{"./ar", "--plugin", "./libzorvat.so", "-t"}));
}

TEST_F(DriverTest, OptionWithoutDirectoryIsAUsageError) {
  for (const char *tool : {"ar", "nm", "ranlib"}) {
    SCOPED_TRACE(tool);
    ProgramResult r = Run(install_.wrapper(tool), {install_.wrapper(tool), "t", "-B"});
    EXPECT_EQ(ExitStatus(r), 1);
    EXPECT_EQ(r.err, "Usage: tvk-ar [-B prefix] ar arguments ...\n");
    EXPECT_FALSE(Recorded().ran);
  }
}

TEST_F(DriverTest, LookupFailures) {
  // The variable finds the installation, so the first element can be any name.
  const std::string ar = install_.wrapper("ar");
  const std::string located = "TVK_EXEC_PREFIX=" + install_.bin_dir() + "/";
  ProgramResult r;

  remove((install_.plugin_dir() + "/libzorvat.so").c_str());
  r = Run(ar, {"my-ar", "t"}, {located});
  EXPECT_EQ(ExitStatus(r), 1);
  EXPECT_EQ(r.err, "my-ar: Cannot find plugin 'libzorvat.so'\n");
  EXPECT_FALSE(Recorded().ran);
  WriteFile(install_.plugin_dir() + "/libzorvat.so", "", 0644);

  // The tool missing from the installation and from PATH, or PATH unset.
  remove((install_.tool_dir() + "/ar").c_str());
  for (const std::string &path : {"PATH=" + empty_, std::string("-PATH")}) {
    SCOPED_TRACE(path);
    r = Run(ar, {"my-ar", "t"}, {located, path});
    EXPECT_EQ(ExitStatus(r), 1);
    EXPECT_EQ(r.err, "my-ar: Cannot find binary '" + kTarget + "-ar'\n");
    EXPECT_FALSE(Recorded().ran);
  }
  // The plain name is never sought along PATH.
  const std::string path_dir = real_root_ + "/path";
  tvk_test::MakeDirs(path_dir);
  CopyExecutable(TVK_PROBE, path_dir + "/ar");
  r = Run(ar, {"my-ar", "t"}, {located, "PATH=" + path_dir});
  EXPECT_EQ(ExitStatus(r), 1);
  EXPECT_FALSE(Recorded().ran);

  // Only along PATH under the prefixed name: found, silently.
  CopyExecutable(TVK_PROBE, path_dir + "/" + kTarget + "-ar");
  r = Run(ar, {"my-ar", "t"}, {located, "PATH=" + empty_ + ":" + path_dir});
  EXPECT_EQ(ExitStatus(r), 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Recorded().argv,
            (Args{path_dir + "/" + kTarget + "-ar", "--plugin", install_.found_plugin(), "-t"}));

  // A first element that is the option: the messages name what moved into its place.
  remove((path_dir + "/" + kTarget + "-ar").c_str());
  r = Run(ar, {"-B" + empty_, "t"}, {located});
  EXPECT_EQ(r.err, "t: Cannot find binary '" + kTarget + "-ar'\n");
}

TEST_F(DriverTest, ToolRunsAsExecvpRunsIt) {
  // Executable by their mode: what the kernel cannot run fails with
  // "execvp"; a file with no program header at all is run by /bin/sh, as
  // execvp runs it.
  struct Case {
    const char *what, *content;
    int status;
    std::string err;
  };
  const std::string found = install_.found_tool("ar");
  const Case cases[] = {
      {"missing interpreter", "#!/nonexistent/interpreter\n", 1,
       "Error running " + found + ": execvp\n"},
      {"script without a header", "echo \"sh ran $0 $*\" >&2; exit 6\n", 6,
       "sh ran " + found + " --plugin " + install_.found_plugin() + " -t\n"},
      {"empty file", "", 0, ""},
  };
  const std::string tool = install_.tool_dir() + "/ar";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(tool, c.content, 0755);
    ProgramResult r = Run(install_.wrapper("ar"), {install_.wrapper("ar"), "t"});
    EXPECT_EQ(ExitStatus(r), c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(DriverTest, ToolFoundWithoutSlashIsTheOneRun) {
  // "-Bx" and "-B ''" find the tool in the working directory; a program of
  // the same name along PATH must not be run in its place.
  StageShortOptionFiles(empty_);
  const std::string decoy_dir = real_root_ + "/decoy";
  tvk_test::MakeDirs(decoy_dir);
  for (const char *name : {"xar", "ar"})
    WriteFile(decoy_dir + "/" + name, "#!/bin/sh\nexit 9\n", 0755);
  const std::string ar = install_.wrapper("ar");
  for (const Args &option : {Args{"-Bx"}, Args{"-B", ""}}) {
    SCOPED_TRACE(option.back());
    Args argv = {ar};
    argv.insert(argv.end(), option.begin(), option.end());
    argv.push_back("t");
    ProgramResult r = Run(ar, argv, {"PATH=" + decoy_dir});
    EXPECT_EQ(ExitStatus(r), 0) << r.err;
    EXPECT_TRUE(Recorded().ran);
  }
}

TEST_F(DriverTest, InstallationPathWithColonIsOneDirectory) {
  // Split at ':', "PREFIX:v2" would give a second entry relative to the
  // working directory, where a stray plugin and tool wait.
  Installation colon(real_root_ + "/tools:v2");
  const tvk_test::Layout second{empty_ + "/v2"};
  const std::string stray = second.plugin_dir_as_found();
  tvk_test::MakeDirs(second.bin_dir());
  tvk_test::MakeDirs(stray);
  WriteFile(stray + "/libzorvat.so", "", 0644);
  remove((install_.plugin_dir() + "/libzorvat.so").c_str());
  ProgramResult r = Run(colon.wrapper("ar"), {colon.wrapper("ar"), "t"});
  EXPECT_EQ(ExitStatus(r), 0) << r.err;
  EXPECT_EQ(Recorded().argv,
            (Args{colon.found_tool("ar"), "--plugin", colon.found_plugin(), "-t"}));
}

TEST_F(DriverTest, StatusComesThroughWhenTheCallerIgnoresChildSignals) {
  // An ignored SIGCHLD would let the kernel reap the tool unseen.
  ProgramResult r = Run(install_.wrapper("ar"), {install_.wrapper("ar"), "t"}, {"PROBE_EXIT=3"}, "",
                        [] { signal(SIGCHLD, SIG_IGN); });
  EXPECT_EQ(ExitStatus(r), 3);
  EXPECT_EQ(r.err, "");
}

TEST_F(DriverTest, InstallationFoundHoweverTheWrapperIsStarted) {
  const std::string elsewhere = real_root_ + "/elsewhere";
  tvk_test::MakeDirs(elsewhere);
  CopyExecutable(TVK_AR, elsewhere + "/tvk-ar");
  const std::string link_dir = real_root_ + "/links";
  tvk_test::MakeDirs(link_dir);
  symlink(install_.wrapper("ar").c_str(), (link_dir + "/tvk-ar").c_str());

  struct Case {
    const char *what;
    std::string program;
    Args argv, env;
  };
  const Case cases[] = {
      {"relocation variable",
       elsewhere + "/tvk-ar",
       {"whatever", "t"},
       {"TVK_EXEC_PREFIX=" + install_.bin_dir() + "/"}},
      {"bare name along PATH",
       install_.wrapper("ar"),
       {"tvk-ar", "t"},
       {"PATH=" + empty_ + "::" + install_.bin_dir()}},
      {"symbolic link", link_dir + "/tvk-ar", {link_dir + "/tvk-ar", "t"}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ProgramResult r = Run(c.program, c.argv, c.env);
    EXPECT_EQ(ExitStatus(r), 0) << r.err;
    EXPECT_EQ(Recorded().argv,
              (Args{install_.found_tool("ar"), "--plugin", install_.found_plugin(), "-t"}));
  }

  // An empty relocation variable counts as set: the wrapper is then "tvk-ar",
  // looked up along PATH.
  ProgramResult r = Run(elsewhere + "/tvk-ar", {"ignored", "t"},
                        {"TVK_EXEC_PREFIX=", "PATH=" + install_.bin_dir()});
  EXPECT_EQ(ExitStatus(r), 0) << r.err;
  EXPECT_EQ(Recorded().argv[0], install_.found_tool("ar"));
}

TEST_F(DriverTest, NameThatLeadsNowhereGivesWayToTheExecutedPath) {
  // Started from a directory whose parent holds a whole decoy installation,
  // and which holds a file of the wrapper's name itself, by starts that give
  // the wrapper a name it cannot be found by: the installation it really
  // lies in is still the one used.
  const tvk_test::Layout decoy{real_root_ + "/decoy"};
  const std::string cwd = decoy.bin_dir();
  for (const std::string &dir :
       {cwd, decoy.lib_version_dir(), decoy.plugin_dir(), decoy.tool_dir()})
    tvk_test::MakeDirs(dir);
  WriteFile(decoy.plugin_dir() + "/libzorvat.so", "", 0644);
  WriteFile(decoy.tool_dir() + "/nm", "#!/bin/sh\nexit 9\n", 0755);
  WriteFile(cwd + "/tvk-nm", "#!/bin/sh\nexit 9\n", 0755);
  // Each would give the decoy installation if taken as the wrapper's place.
  tvk_test::MakeDirs(cwd + "/dir");
  ASSERT_EQ(symlink("loop", (cwd + "/loop").c_str()), 0);

  const std::string nm = install_.wrapper("nm");
  struct Case {
    const char *what;
    std::string program;  // what is executed, from the working directory
    Args argv, env;
    std::string working_directory = "";
  };
  const Case cases[] = {
      {"bare name not on PATH", nm, {"tvk-nm", "x.o"}, {"PATH=" + empty_}},
      {"bare name, PATH unset", nm, {"tvk-nm", "x.o"}, {}},
      {"path naming no file", nm, {"../gone/tvk-nm", "x.o"}, {"PATH=" + empty_}},
      // A first argument must lead to a regular file.
      {"directory", nm, {cwd + "/dir", "x.o"}, {"PATH=" + empty_}},
      {"path through a regular file", nm, {cwd + "/tvk-nm/tvk-nm", "x.o"}, {"PATH=" + empty_}},
      {"link that loops", nm, {cwd + "/loop", "x.o"}, {"PATH=" + empty_}},
      // The kernel found the program in the working directory itself.
      {"executed by a bare name",
       "tvk-nm",
       {"tvk-nm", "x.o"},
       {"PATH=" + empty_},
       install_.bin_dir()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Args env = c.env;
    env.push_back("PROBE_RECORD=" + record_);
    for (const std::string &e : tvk_test::SanitizerEnv()) env.push_back(e);
    remove(record_.c_str());
    ProgramResult r = tvk_test::RunProgram(c.program, c.argv, env, "",
                                           c.working_directory.empty() ? cwd : c.working_directory);
    EXPECT_EQ(ExitStatus(r), 0) << r.err;
    EXPECT_EQ(Recorded().argv,
              (Args{install_.found_tool("nm"), "--plugin", install_.found_plugin(), "x.o"}));
  }
}

// A chain of directories below parent whose whole path is longer than
// PATH_MAX: made and removed through descriptors, as no path reaches it.
class DeepDirectory {
 public:
  explicit DeepDirectory(const std::string &parent) {
    tvk_test::MakeDirs(parent);
    fds_.push_back(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (size_t length = parent.size(); length <= PATH_MAX; length += kName.size() + 1) {
      mkdirat(fds_.back(), kName.c_str(), 0755);
      fds_.push_back(openat(fds_.back(), kName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
  }
  ~DeepDirectory() {
    for (size_t i = fds_.size() - 1; i > 0; --i) {
      close(fds_[i]);
      unlinkat(fds_[i - 1], kName.c_str(), AT_REMOVEDIR);
    }
    close(fds_[0]);
  }
  DeepDirectory(const DeepDirectory &) = delete;
  DeepDirectory &operator=(const DeepDirectory &) = delete;
  int fd() const { return fds_.back(); }

 private:
  const std::string kName = std::string(200, 'd');
  std::vector<int> fds_;
};

TEST_F(DriverTest, InstallationDeeperThanPathMaxIsTakenAsItStands) {
  // Neither the first argument nor the executed path resolves (the result
  // would be longer than PATH_MAX), but the first argument leads to the
  // wrapper: taken as it stands, its relative form finds the installation.
  DeepDirectory deep(real_root_ + "/deep");
  ASSERT_EQ(renameat(AT_FDCWD, install_.prefix.c_str(), deep.fd(), "inst"), 0);
  int deep_fd = deep.fd();
  ProgramResult r =
      Run("inst/bin/tvk-nm", {"inst/bin/tvk-nm", "x.o"}, {"TVK_DEBUG=1"}, "", [deep_fd] {
        if (fchdir(deep_fd) != 0) _exit(125);
      });
  ASSERT_EQ(renameat(deep.fd(), "inst", AT_FDCWD, install_.prefix.c_str()), 0);
  EXPECT_EQ(ExitStatus(r), 0) << r.err;
  const tvk_test::Layout moved{"inst"};
  EXPECT_EQ(Recorded().argv,
            (Args{moved.found_tool("nm"), "--plugin", moved.found_plugin(), "x.o"}));
  EXPECT_NE(r.err.find("tvk-nm:   cannot be resolved: File name too long\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tvk-nm:   which cannot be resolved: File name too long: the first "
                       "argument leads to a regular file: taken as it stands\n"),
            std::string::npos)
      << r.err;
}

TEST_F(DriverTest, RelocationVariableIsTakenAsItIsSet) {
  // TVK_EXEC_PREFIX names the installation whether or not a wrapper lies
  // there: its tools run, never those of the tree the wrapper was started
  // from.  The other tree's bin directory holds no wrapper at all.
  const tvk_test::Layout other{real_root_ + "/other"};
  for (const std::string &dir :
       {other.bin_dir(), other.lib_version_dir(), other.plugin_dir(), other.tool_dir()})
    tvk_test::MakeDirs(dir);
  WriteFile(other.plugin_dir() + "/libzorvat.so", "", 0644);
  CopyExecutable(TVK_PROBE, other.tool_dir() + "/nm");
  const std::string relative = "other/" TVK_LAYOUT_BIN "/";
  struct Case {
    const char *what;
    std::string prefix;
    std::string tool, plugin;  // as the tool receives them
  };
  const Case cases[] = {
      {"a directory without the wrapper", other.bin_dir() + "/", other.found_tool("nm"),
       other.found_plugin()},
      // Relative to the working directory, and so are the paths found.
      {"a relative value", relative,
       relative + TVK_LAYOUT_BIN_TO_LIB "/" + kTarget +
           "/" TVK_VERSION_DIR "/" TVK_LAYOUT_VERSION_TO_TOOLS "/nm",
       relative + TVK_LAYOUT_BIN_TO_LIBEXEC "/" + kTarget + "/" TVK_VERSION_DIR "/libzorvat.so"},
      // Joined without '/': "<bin>/xtvk-nm" lies in <bin>.
      {"a value that is no directory", other.bin_dir() + "/x", other.found_tool("nm"),
       other.found_plugin()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Args env = {"TVK_EXEC_PREFIX=" + c.prefix, "PROBE_RECORD=" + record_, "PATH=" + empty_};
    for (const std::string &e : tvk_test::SanitizerEnv()) env.push_back(e);
    remove(record_.c_str());
    ProgramResult r =
        tvk_test::RunProgram(install_.wrapper("nm"), {"tvk-nm", "x.o"}, env, "", real_root_);
    EXPECT_EQ(ExitStatus(r), 0) << r.err;
    EXPECT_EQ(Recorded().argv, (Args{c.tool, "--plugin", c.plugin, "x.o"}));
  }
}

TEST_F(DriverTest, EmptyArgumentVector) {
  // No first element at all: the messages name the wrapper itself, the
  // configured directories are used unless TVK_EXEC_PREFIX names others,
  // and the tool gets no caller argument.
  const std::string located = "TVK_EXEC_PREFIX=" + install_.bin_dir() + "/";
  ProgramResult r = Run(install_.wrapper("ar"), {}, {located});
  EXPECT_EQ(ExitStatus(r), 0) << r.err;
  EXPECT_EQ(Recorded().argv,
            (Args{install_.found_tool("ar"), "--plugin", install_.found_plugin()}));

  remove((install_.plugin_dir() + "/libzorvat.so").c_str());
  r = Run(install_.wrapper("ar"), {}, {located});
  EXPECT_EQ(ExitStatus(r), 1);
  EXPECT_EQ(r.err, "tvk-ar: Cannot find plugin 'libzorvat.so'\n");
  WriteFile(install_.plugin_dir() + "/libzorvat.so", "", 0644);
  remove((install_.tool_dir() + "/nm").c_str());
  r = Run(install_.wrapper("nm"), {}, {located});
  EXPECT_EQ(ExitStatus(r), 1);
  EXPECT_EQ(r.err, "tvk-nm: Cannot find binary '" + kTarget + "-nm'\n");
}

TEST_F(DriverTest, EmptyFirstArgumentLeavesTheExecutedPathToTellTheLocation) {
  // (exec -a '' TREE/bin/tvk-nm file.o), outside the configured prefix:
  // the path the kernel executed tells where the tree lies.
  ProgramResult r = Run(install_.wrapper("nm"), {"", "file.o"});
  EXPECT_EQ(ExitStatus(r), 0) << r.err;
  EXPECT_EQ(Recorded().argv,
            (Args{install_.found_tool("nm"), "--plugin", install_.found_plugin(), "file.o"}));
}

TEST_F(DriverTest, FailedLookupHintsAtTheReportOnATerminalOnly) {
  // Standard error a pseudo-terminal: one more line after the message.  A
  // pipe (as a build system reads it) gets the message alone.
  int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string side = ptsname(terminal);
  auto on_terminal = [&side] {
    int fd = open(side.c_str(), O_WRONLY | O_NOCTTY);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(125);
  };
  // What the wrapper wrote there, without the terminal's carriage returns.
  auto written = [terminal] {
    std::string text;
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    char buffer[256];
    ssize_t n;
    while ((n = read(terminal, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    std::erase(text, '\r');
    return text;
  };
  const std::string hint = "hint: run with TVK_DEBUG=1 to see where tvk-ar looked\n";
  remove((install_.plugin_dir() + "/libzorvat.so").c_str());
  ProgramResult r = Run(install_.wrapper("ar"), {"my-ar", "t"}, {}, "", on_terminal);
  EXPECT_EQ(ExitStatus(r), 1);
  EXPECT_EQ(written(), "my-ar: Cannot find plugin 'libzorvat.so'\n" + hint);
  r = Run(install_.wrapper("ar"), {"my-ar", "t"});
  EXPECT_EQ(r.err, "my-ar: Cannot find plugin 'libzorvat.so'\n");

  WriteFile(install_.plugin_dir() + "/libzorvat.so", "", 0644);
  remove((install_.tool_dir() + "/ar").c_str());
  r = Run(install_.wrapper("ar"), {"my-ar", "t"}, {}, "", on_terminal);
  EXPECT_EQ(ExitStatus(r), 1);
  EXPECT_EQ(written(), "my-ar: Cannot find binary '" + kTarget + "-ar'\n" + hint);
  r = Run(install_.wrapper("ar"), {"my-ar", "t"});
  EXPECT_EQ(r.err, "my-ar: Cannot find binary '" + kTarget + "-ar'\n");
  // With the report on, the person already sees where it looked.
  r = Run(install_.wrapper("ar"), {"my-ar", "t"}, {"TVK_DEBUG=1"}, "", on_terminal);
  EXPECT_EQ(ExitStatus(r), 1);
  const std::string reported = written();
  EXPECT_NE(reported.find("my-ar: Cannot find binary '" + kTarget + "-ar'\n"), std::string::npos)
      << reported;
  EXPECT_EQ(reported.find("hint:"), std::string::npos) << reported;
  // With the report in a file, the terminal gets what it gets without one.
  r = Run(install_.wrapper("ar"), {"my-ar", "t"}, {"TVK_DEBUG=" + real_root_ + "/report.txt"}, "",
          on_terminal);
  EXPECT_EQ(ExitStatus(r), 1);
  EXPECT_EQ(written(), "my-ar: Cannot find binary '" + kTarget + "-ar'\n" + hint);
  close(terminal);
}

TEST_F(DriverTest, ToolStatusPassesThrough) {
  for (int status : {0, 2, 255}) {
    SCOPED_TRACE(status);
    ProgramResult r = Run(install_.wrapper("nm"), {install_.wrapper("nm"), "x.o"},
                          {"PROBE_EXIT=" + std::to_string(status)});
    EXPECT_EQ(ExitStatus(r), status);
    EXPECT_EQ(r.err, "");
  }
  ProgramResult r = Run(install_.wrapper("nm"), {install_.wrapper("nm")}, {"PROBE_SIGNAL=15"});
  EXPECT_EQ(ExitStatus(r), 1);
  EXPECT_EQ(r.err, install_.found_tool("nm") + " terminated with signal 15 [Terminated]\n");
}

TEST_F(DriverTest, CoreDumpIsNamed) {
  // Whether a core is written depends on the system; the message must say
  // so exactly when the tool's status does.
  auto allow_cores = [] {
    struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &unlimited);
  };
  // A sanitized wrapper would otherwise switch core dumps off for its child.
  const char *asan = getenv("ASAN_OPTIONS");
  const std::string keep_cores =
      std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":disable_coredump=0";
  ProgramResult direct =
      tvk_test::RunProgram(TVK_PROBE, {"probe", "kill", "3"}, {}, "", empty_, allow_cores);
  ASSERT_TRUE(WIFSIGNALED(direct.status));
  ProgramResult r = Run(install_.wrapper("ranlib"), {install_.wrapper("ranlib")},
                        {"PROBE_SIGNAL=3", keep_cores}, "", allow_cores);
  EXPECT_EQ(ExitStatus(r), 1);
  EXPECT_EQ(r.err, install_.found_tool("ranlib") + " terminated with signal 3 [Quit]" +
                       (WCOREDUMP(direct.status) ? ", core dumped" : "") + "\n");
}

TEST_F(DriverTest, ToolInheritsStreamsEnvironmentAndNoOtherDescriptor) {
  ProgramResult r = Run(install_.wrapper("ar"), {install_.wrapper("ar"), "t"},
                        {"PROBE_ECHO=1", "PROBE_MARK=from the caller"}, "standard input\n", [] {
                          // The wrapper inherits 0, 1, 2 and 7; 8 is closed at its exec.
                          close_range(3, ~0U, 0);
                          int fd = open("/dev/null", O_RDONLY);
                          dup2(fd, 7);
                          dup3(fd, 8, O_CLOEXEC);
                          close(fd);
                        });
  EXPECT_EQ(ExitStatus(r), 0) << r.err;
  EXPECT_EQ(r.out, "standard input\n");
  EXPECT_EQ(r.err, "tool stderr\n");
  Record record = Recorded();
  EXPECT_EQ(record.mark, "from the caller");
  EXPECT_EQ(record.fds, (std::set<int>{0, 1, 2, 7}));
}

}  // namespace
