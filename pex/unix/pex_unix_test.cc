#include "pex/unix/pex_unix.h"

#include <errno.h>
#include <libgen.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

extern char **environ;

namespace {

using tvk_test::ReadFile;
using tvk_test::TempDir;

using Vector = tvk_test::Argv;

struct Started {
  int pid;
  std::string err_text;
  int err_number;
};

class PexUnixTest : public testing::Test {
 protected:
  ~PexUnixTest() override { pex_free(pipeline_); }

  // Starts a program through the table, as the pipeline core does.
  Started Exec(int flags, const char *executable, Vector args, char *const *env = nullptr,
               int in = 0, int out = 1, int err = 2, int close_fd = -1) {
    const char *err_text = nullptr;
    int err_number = -12345;
    int pid = pex_unix_backend.exec_child(pipeline_, flags, executable, args.get(), env, in, out,
                                          err, close_fd, &err_text, &err_number);
    return {pid, err_text ? err_text : "", err_number};
  }

  int WaitFor(int pid, pex_cpu_times *times = nullptr, int done = 0) {
    int status = -1;
    const char *err_text = nullptr;
    int err_number = 0;
    EXPECT_EQ(pex_unix_backend.wait(pipeline_, pid, &status, times, done, &err_text, &err_number),
              0);
    return status;
  }

  int OpenOut(const std::string &name) {
    return pex_unix_backend.open_write(pipeline_, name.c_str(), 0, 0);
  }

  static bool IsOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

  pex_pipeline *pipeline_ = pex_init(0, "probe-test", nullptr);
  TempDir dir_;
};

TEST_F(PexUnixTest, ProgramThatCannotRunIsReportedThroughTheErrorPipe) {
  struct Case {
    const char *what;
    int flags;
    std::string executable;
    const char *err_text;
    int err_number = ENOENT;
  };
  // tvk_probe is on PATH, but execv never looks there.
  tvk_test::ScopedEnv path("PATH", dirname(strdupa(TVK_PROBE)));
  // Without the search there is no shell fallback either, as with execv.
  const std::string headerless = dir_ / "headerless";
  tvk_test::WriteFile(headerless, "exit 12\n", 0755);
  const Case cases[] = {
      {"path search", PEX_PATH_SEARCH, "no-such-program-tvk", "execvp"},
      {"path name", 0, "/nonexistent/program", "execv"},
      {"bare name, no search", 0, "tvk_probe", "execv"},
      {"no program header, no search", 0, headerless, "execv", ENOEXEC},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    Started s = Exec(c.flags, c.executable.c_str(), {c.executable});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s.pid, -1);
    EXPECT_EQ(s.err_text, c.err_text);
    EXPECT_EQ(s.err_number, c.err_number);
    // The child that reported has been reaped: no zombie is left.
    int status;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST_F(PexUnixTest, WithoutAnErrorPipeTheChildWritesItsOwnMessage) {
  const std::string log = dir_ / "stderr";
  tvk_test::ScopedEnv path("PATH", dir_.path().c_str());  // no such program there
  struct Case {
    int flags;
    const char *executable, *message;
  };
  const Case cases[] = {
      {0, "/nonexistent/program",
       "probe-test: error trying to exec '/nonexistent/program': execv: No such file or "
       "directory\n"},
      {PEX_PATH_SEARCH, "no-such-program-tvk",
       "probe-test: error trying to exec 'no-such-program-tvk': execvp: No such file or "
       "directory\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.executable);
    int status = tvk_test::RunInChild([&] {
      int err = OpenOut(log);
      CHILD_CHECK(err >= 0);
      // One free descriptor below the limit: too few for the error pipe.
      CHILD_CHECK(tvk_test::LeaveRoomForOneDescriptor());
      Started s = Exec(c.flags, c.executable, {c.executable}, nullptr, 0, 1, err);
      CHILD_CHECK(s.pid > 0);
      CHILD_CHECK(!IsOpen(err));
      int child_status = WaitFor(s.pid);
      CHILD_CHECK(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 255);
      return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(log), c.message);
  }
}

TEST_F(PexUnixTest, InvalidInputDescriptorFailsInDup2AndLeavesTheOthersOpen) {
  int out = OpenOut(dir_ / "out");
  ASSERT_FALSE(IsOpen(900));
  Started s = Exec(0, TVK_PROBE, {"probe", "say", "o", "e"}, nullptr, 900, out, 2);
  EXPECT_EQ(s.pid, -1);
  EXPECT_EQ(s.err_text, "dup2");
  EXPECT_EQ(s.err_number, EBADF);
  EXPECT_TRUE(IsOpen(out));  // the caller closes it after a failure
  EXPECT_EQ(ReadFile(dir_ / "out"), "");
  close(out);
  int status;
  waitpid(-1, &status, 0);
}

TEST_F(PexUnixTest, RedirectsAllThreeDescriptorsAndClosesTheParentsCopies) {
  tvk_test::WriteFile(dir_ / "in", "piped text\n");
  int in = pex_unix_backend.open_read(pipeline_, (dir_ / "in").c_str(), 0);
  int out = OpenOut(dir_ / "out"), err = OpenOut(dir_ / "err");
  Started s = Exec(0, TVK_PROBE, {"probe", "cat"}, nullptr, in, out, err);
  ASSERT_GT(s.pid, 0) << s.err_text;
  EXPECT_EQ(s.err_text, "");
  EXPECT_EQ(s.err_number, -12345);  // untouched on success
  for (int fd : {in, out, err}) EXPECT_FALSE(IsOpen(fd)) << fd;
  EXPECT_EQ(WaitFor(s.pid), 0);
  EXPECT_EQ(ReadFile(dir_ / "out"), "piped text\n");

  out = OpenOut(dir_ / "out");
  err = OpenOut(dir_ / "err");
  s = Exec(0, TVK_PROBE, {"probe", "say", "to out", "to err"}, nullptr, 0, out, err);
  ASSERT_GT(s.pid, 0);
  EXPECT_EQ(WaitFor(s.pid), 0);
  EXPECT_EQ(ReadFile(dir_ / "out"), "to out\n");
  EXPECT_EQ(ReadFile(dir_ / "err"), "to err\n");
}

TEST_F(PexUnixTest, ErrorIntoOutputSendsBothStreamsToTheOutputFile) {
  int out = OpenOut(dir_ / "out");
  Started s =
      Exec(PEX_ERR_INTO_OUT, TVK_PROBE, {"probe", "say", "to out", "to err"}, nullptr, 0, out, 2);
  ASSERT_GT(s.pid, 0);
  EXPECT_EQ(WaitFor(s.pid), 0);
  EXPECT_EQ(ReadFile(dir_ / "out"), "to out\nto err\n");
}

// The descriptors the probe lists, as a set of numbers.
std::set<int> ListedDescriptors(const std::string &listing) {
  std::set<int> fds;
  for (size_t start = 0; start < listing.size();) {
    size_t end = listing.find('\n', start);
    fds.insert(atoi(listing.substr(start, end - start).c_str()));
    start = end + 1;
  }
  return fds;
}

TEST_F(PexUnixTest, ChildReceivesOnlyInheritableDescriptors) {
  int keep = open("/dev/null", O_RDONLY);                // inheritable
  int hidden = open("/dev/null", O_RDONLY | O_CLOEXEC);  // not
  int close_in_child = open("/dev/null", O_RDONLY);
  std::set<int> expected;
  for (int fd : tvk_test::OpenDescriptors())
    if (!(fcntl(fd, F_GETFD) & FD_CLOEXEC) && fd != close_in_child) expected.insert(fd);
  ASSERT_TRUE(expected.count(keep));

  int out = OpenOut(dir_ / "fds");
  expected.erase(out);  // it becomes descriptor 1
  Started s = Exec(0, TVK_PROBE, {"probe", "fds"}, nullptr, 0, out, 2, close_in_child);
  ASSERT_GT(s.pid, 0);
  EXPECT_EQ(WaitFor(s.pid), 0);
  std::set<int> listed = ListedDescriptors(ReadFile(dir_ / "fds"));
  EXPECT_EQ(listed, expected);
  EXPECT_FALSE(listed.count(hidden));
  EXPECT_TRUE(IsOpen(close_in_child));  // closed in the child only

  // A caller's descriptor without close-on-exec, handed as the output: the
  // child has it as descriptor 1 only, not at its own number as well.
  int plain_out = open((dir_ / "fds").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(plain_out, 0);
  expected.insert(out);  // closed in this process: free, or taken by plain_out
  expected.erase(plain_out);
  s = Exec(0, TVK_PROBE, {"probe", "fds"}, nullptr, 0, plain_out, 2, close_in_child);
  ASSERT_GT(s.pid, 0);
  EXPECT_EQ(WaitFor(s.pid), 0);
  listed = ListedDescriptors(ReadFile(dir_ / "fds"));
  EXPECT_FALSE(listed.count(plain_out)) << "the redirection's source stayed open";
  EXPECT_FALSE(IsOpen(plain_out));  // the parent's copy is released

  close(keep);
  close(hidden);
  close(close_in_child);
}

TEST_F(PexUnixTest, SignalTheCallerIgnoresStaysIgnoredInTheChild) {
  // Only handled signals go back to their default in the child: an ignored
  // one is kept so through the exec, and the shell survives its own kill.
  struct sigaction ignore = {}, old_action;
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &old_action), 0);
  int out = OpenOut(dir_ / "out");
  Started s = Exec(0, "/bin/sh", {"sh", "-c", "kill -USR1 $$; echo survived"}, nullptr, 0, out, 2);
  sigaction(SIGUSR1, &old_action, nullptr);
  ASSERT_GT(s.pid, 0) << s.err_text;
  EXPECT_EQ(WaitFor(s.pid), 0);
  EXPECT_EQ(ReadFile(dir_ / "out"), "survived\n");
}

TEST_F(PexUnixTest, PathSearchWithAGivenEnvironmentUsesItsPath) {
  // The search follows the PATH of the environment given, never the
  // process's own, as execvp did when that environment was in force.
  const std::string first = dir_ / "first", second = dir_ / "second";
  tvk_test::MakeDirs(first);
  tvk_test::MakeDirs(second);
  tvk_test::WriteFile(first + "/tool", "", 0644);  // refused: not executable
  tvk_test::WriteFile(second + "/tool", ReadFile(TVK_PROBE), 0755);
  tvk_test::WriteFile(second + "/script", "echo \"from sh: $0 $1\"\n", 0755);  // no #!
  tvk_test::ScopedEnv own_path("PATH", "/nonexistent");
  const std::string path = "PATH=" + first + ":" + second;
  struct Case {
    const char *what, *executable;
    Vector args;
    std::string output, err_text;
    int err_number;
  };
  const Case cases[] = {
      {"found after a refused entry", "tool", {"tool", "args", "found"}, "found\n", "", 0},
      {"no program header: run by the shell",
       "script",
       {"script", "arg"},
       "from sh: " + second + "/script arg\n",
       "",
       0},
      {"nowhere", "missing", {"missing"}, "", "execvp", ENOENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Vector env = {path};
    int out = OpenOut(dir_ / "out");
    Vector args = c.args;
    Started s = Exec(PEX_PATH_SEARCH, c.executable, args, env.get(), 0, out, 2);
    if (!c.err_text.empty()) {
      close(out);
      EXPECT_EQ(s.pid, -1);
      EXPECT_EQ(s.err_text, c.err_text);
      EXPECT_EQ(s.err_number, c.err_number);
      continue;
    }
    ASSERT_GT(s.pid, 0) << s.err_text;
    EXPECT_EQ(WaitFor(s.pid), 0);
    EXPECT_EQ(ReadFile(dir_ / "out"), c.output);
  }
  // Only a refused candidate: the failure says so.
  Vector env = {"PATH=" + first};
  Started s = Exec(PEX_PATH_SEARCH, "tool", {"tool"}, env.get());
  EXPECT_EQ(s.pid, -1);
  EXPECT_EQ(s.err_text, "execvp");
  EXPECT_EQ(s.err_number, EACCES);
}

// How a start ended: the program ran and exited with a status, or the exec
// failed with an error number.
struct Outcome {
  bool ran;
  int value;
  bool operator==(const Outcome &) const = default;
};

void PrintTo(const Outcome &o, std::ostream *out) {
  *out << (o.ran ? "exit status " : "exec failed: ") << o.value;
}

// The C library's answer: execvpe in a forked child, with PATH in the
// process's own environment as execvpe reads it (absent when path is null),
// and env as the program's environment.
Outcome ThroughExecvpe(const char *name, Vector args, const char *path, Vector env) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return {false, -1};
  pid_t pid = fork();
  if (pid == 0) {
    if (path != nullptr)
      setenv("PATH", path, 1);
    else
      unsetenv("PATH");
    execvpe(name, args.get(), env.get());
    int error_number = errno;
    (void)!write(report[1], &error_number, sizeof error_number);
    _exit(127);
  }
  close(report[1]);
  int error_number = 0;
  ssize_t got = read(report[0], &error_number, sizeof error_number);
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got == sizeof error_number) return {false, error_number};
  return {true, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_F(PexUnixTest, PathSearchIsTheCLibrarysWithAndWithoutAnEnvironment) {
  // Each case runs through execvpe, and through the library twice: with an
  // environment (the child searches that environment's PATH itself) and
  // without one (the process's PATH, searched by the C library).  The
  // child's search differs from execvpe's on purpose in three ways, each the
  // safer: after an entry of PATH_MAX bytes or more it goes on with the next
  // entry, where execvpe tries the working directory first (the library's
  // answer is in `library`);
  // for an empty entry it runs "./prog" where execvpe runs "prog", and for an
  // entry ending in '/' it runs "d/prog" where execvpe runs "d//prog" (the
  // same files, so the outcomes agree).
  const std::string d = dir_.path();
  for (const char *sub :
       {"bin1", "bin2/bin1", "noexec", "noheader", "dirprog/prog", "cwd", "empty"})
    tvk_test::MakeDirs(d + "/" + sub);
  tvk_test::WriteFile(d + "/bin1/prog", "#!/bin/sh\nexit 11\n", 0755);
  tvk_test::WriteFile(d + "/bin2/bin1/prog", "#!/bin/sh\nexit 14\n", 0755);
  tvk_test::WriteFile(d + "/noexec/prog", "#!/bin/sh\nexit 15\n", 0644);
  tvk_test::WriteFile(d + "/noheader/prog", "exit 12\n", 0755);  // no "#!": for /bin/sh
  tvk_test::WriteFile(d + "/cwd/prog", "#!/bin/sh\nexit 13\n", 0755);
  tvk_test::WriteFile(d + "/file", "", 0644);
  ASSERT_EQ(symlink("loop", (d + "/loop").c_str()), 0);
  // An entry of PATH_MAX bytes is passed over; one a little shorter gives a
  // candidate too long to run, which ends the search.
  const std::string too_long = "/" + std::string(PATH_MAX - 1, 'x');
  const std::string nearly = "/" + std::string(PATH_MAX - 6, 'x');
  const Outcome ran11 = {true, 11};

  struct Case {
    const char *what;
    std::string name;
    std::optional<std::string> path;  // nullopt: no PATH at all
    Outcome expected;
    std::string cwd = "cwd";
    std::vector<std::string> more_env = {};
    std::optional<Outcome> library = std::nullopt;  // where it differs from execvpe
    bool execvpe_unspecified = false;               // execvpe returns with whatever errno it had
  };
  const Case cases[] = {
      {"found in the one entry", "prog", d + "/bin1", ran11},
      {"nowhere", "prog", d + "/empty", {false, ENOENT}},
      {"entry of PATH_MAX bytes passed over", "true", too_long + ":/bin", {true, 0}},
      {"entry of PATH_MAX bytes, then another",
       "prog",
       too_long + ":" + d + "/bin1",
       {true, 13},
       "cwd",
       {},
       ran11},
      {"entry ending in '/'", "prog", d + "/bin1/", ran11},
      // Every entry passed over: ENOENT, though a program waits in the
      // working directory.  The C library's execvpe gives up here without
      // setting errno.
      {"only an entry of PATH_MAX bytes",
       "prog",
       too_long,
       {false, ENOENT},
       "cwd",
       {},
       std::nullopt,
       true},
      {"candidate over the path limit", "true", nearly + ":/bin", {false, ENAMETOOLONG}},
      {"empty name", "", d + "/bin1", {false, ENOENT}},
      {"name with '/' and no program header", "./noheader/prog", d + "/empty", {true, 12}, ""},
      {"found without a program header", "prog", d + "/noheader", {true, 12}},
      {"name with '/' runs as it stands", "bin1/prog", d + "/bin2", ran11, ""},
      {"empty entry first: the working directory", "prog", ":" + d + "/bin1", {true, 13}},
      {"empty entry last", "prog", d + "/bin1:", ran11},
      {"empty PATH: the working directory", "prog", "", {true, 13}},
      {"relative entry", "prog", "bin1", ran11, ""},
      {"refused, then missing", "prog", d + "/noexec:" + d + "/empty", {false, EACCES}},
      {"missing, then refused", "prog", d + "/empty:" + d + "/noexec", {false, EACCES}},
      {"refused, then found", "prog", d + "/noexec:" + d + "/bin1", ran11},
      {"entry that is a file", "prog", d + "/file", {false, ENOTDIR}},
      {"entry that is a file, then found", "true", d + "/file:/bin", {true, 0}},
      {"entry that loops", "prog", d + "/loop:" + d + "/bin1", {false, ELOOP}},
      {"directory named like the program", "prog", d + "/dirprog:" + d + "/bin1", ran11},
      {"PATH absent: the default list", "true", std::nullopt, {true, 0}},
      {"PATH absent, nowhere", "prog", std::nullopt, {false, ENOENT}},
      {"PATHX is not PATH", "prog", d + "/bin1", ran11, "cwd", {"PATHX=" + d + "/noexec"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    tvk_test::ScopedCwd cwd(c.cwd.empty() ? d : d + "/" + c.cwd);
    std::vector<std::string> env_texts = c.more_env;
    if (c.path) env_texts.push_back("PATH=" + *c.path);
    const char *path = c.path ? c.path->c_str() : nullptr;
    Vector args = {"prog"};
    if (!c.execvpe_unspecified) {
      EXPECT_EQ(ThroughExecvpe(c.name.c_str(), args, path, Vector(env_texts)), c.expected);
    }

    auto through_library = [&](char *const *env) -> Outcome {
      Started s = Exec(PEX_PATH_SEARCH, c.name.c_str(), args, env);
      if (s.pid < 0) {
        EXPECT_EQ(s.err_text, "execvp");
        return {false, s.err_number};
      }
      int status = WaitFor(s.pid);
      return {true, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    };
    Vector env(env_texts);
    const Outcome library = c.library.value_or(c.expected);
    EXPECT_EQ(through_library(env.get()), library) << "with an environment";
    tvk_test::ScopedEnv own_path("PATH", path);
    EXPECT_EQ(through_library(nullptr), library) << "without one";
  }
}

TEST_F(PexUnixTest, ShellFallbackWithAnEmptyArgumentVector) {
  // A program without a header, started with no arguments at all: the
  // shell's vector is /bin/sh, the file and its null.
  tvk_test::WriteFile(dir_ / "prog", "exit 12\n", 0755);
  Vector env = {"PATH=" + dir_.path()};
  for (const char *name : {"prog", "./prog"}) {
    SCOPED_TRACE(name);
    tvk_test::ScopedCwd cwd(dir_.path());
    Vector empty = {};
    Started s = Exec(PEX_PATH_SEARCH, name, empty, env.get());
    ASSERT_GT(s.pid, 0) << s.err_text;
    int status = WaitFor(s.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 12) << status;
  }
}

TEST_F(PexUnixTest, ChildSeesExactlyTheGivenEnvironment) {
  char **before = environ;
  Vector env = {"A=1", "B=two words"};
  int out = OpenOut(dir_ / "env");
  Started s = Exec(0, TVK_PROBE, {"probe", "env"}, env.get(), 0, out, 2);
  EXPECT_EQ(environ, before);
  ASSERT_GT(s.pid, 0);
  EXPECT_EQ(WaitFor(s.pid), 0);
  EXPECT_EQ(ReadFile(dir_ / "env"), "A=1\nB=two words\n");

  // A null environment is the parent's own.
  tvk_test::ScopedEnv mark("TVK_PEX_MARK", "inherited");
  out = OpenOut(dir_ / "env");
  s = Exec(0, TVK_PROBE, {"probe", "env"}, nullptr, 0, out, 2);
  ASSERT_GT(s.pid, 0);
  EXPECT_EQ(WaitFor(s.pid), 0);
  EXPECT_NE(ReadFile(dir_ / "env").find("TVK_PEX_MARK=inherited\n"), std::string::npos);
}

TEST_F(PexUnixTest, WaitWithAndWithoutTimes) {
  Started busy = Exec(0, TVK_PROBE, {"probe", "busy", "60"});
  ASSERT_GT(busy.pid, 0);
  pex_cpu_times times = {-1, -1, -1, -1};
  EXPECT_EQ(WaitFor(busy.pid, &times), 0);
  EXPECT_GT(times.utime_sec * 1000000 + times.utime_usec, 50000);
  EXPECT_GE(times.stime_sec, 0);
  EXPECT_TRUE(times.utime_usec >= 0 && times.utime_usec < 1000000);
  EXPECT_TRUE(times.stime_usec >= 0 && times.stime_usec < 1000000);

  Started exits = Exec(0, TVK_PROBE, {"probe", "exit", "3"});
  int status = WaitFor(exits.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
}

TEST_F(PexUnixTest, DoneEndsARunningChildButKeepsAFinishedOnesStatus) {
  Started running = Exec(0, TVK_PROBE, {"probe", "sleep"});
  ASSERT_GT(running.pid, 0);
  int status = WaitFor(running.pid, nullptr, 1);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;

  Started finished = Exec(0, TVK_PROBE, {"probe", "exit", "3"});
  siginfo_t info;
  ASSERT_EQ(waitid(P_PID, finished.pid, &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
  pex_cpu_times times;
  status = WaitFor(finished.pid, &times, 1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
}

TEST_F(PexUnixTest, WaitForANonChildFails) {
  int status;
  const char *err_text = nullptr;
  int err_number = 0;
  for (pex_cpu_times *times : {static_cast<pex_cpu_times *>(nullptr), new pex_cpu_times}) {
    EXPECT_EQ(pex_unix_wait(pipeline_, getpid(), &status, times, 0, &err_text, &err_number), -1);
    EXPECT_STREQ(err_text, "wait");
    EXPECT_EQ(err_number, ECHILD);
    delete times;
  }
}

TEST_F(PexUnixTest, OpenWriteTruncatesAppendsAndHonoursTheUmask) {
  const std::string name = dir_ / "f";
  mode_t old_mask = umask(027);
  int fd = pex_unix_open_write(pipeline_, name.c_str(), 0, 0);
  umask(old_mask);
  ASSERT_GE(fd, 0);
  // Close-on-exec from birth: no child started later inherits it by chance.
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  ASSERT_EQ(write(fd, "first\n", 6), 6);
  close(fd);
  struct stat info;
  ASSERT_EQ(stat(name.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  fd = pex_unix_open_write(pipeline_, name.c_str(), 1, 1);
  ASSERT_EQ(write(fd, "second\n", 7), 7);
  close(fd);
  EXPECT_EQ(ReadFile(name), "first\nsecond\n");

  fd = pex_unix_open_write(pipeline_, name.c_str(), 0, 0);
  ASSERT_EQ(write(fd, "third\n", 6), 6);
  close(fd);
  EXPECT_EQ(ReadFile(name), "third\n");

  errno = 0;
  EXPECT_EQ(pex_unix_open_read(pipeline_, (dir_ / "missing").c_str(), 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(pex_unix_open_write(pipeline_, (dir_ / "no/dir").c_str(), 0, 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(PexUnixTest, PipeAndStreams) {
  int ends[2];
  ASSERT_EQ(pex_unix_pipe(pipeline_, ends, 1), 0);
  EXPECT_TRUE(fcntl(ends[0], F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(ends[1], F_GETFD) & FD_CLOEXEC);

  FILE *writer = pex_unix_fdopenw(pipeline_, ends[1], 0);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(fcntl(ends[1], F_GETFD), FD_CLOEXEC);
  fputs("through the pipe\n", writer);
  fclose(writer);
  FILE *reader = pex_unix_fdopenr(pipeline_, ends[0], 0);
  ASSERT_NE(reader, nullptr);
  char line[64] = "";
  ASSERT_NE(fgets(line, sizeof line, reader), nullptr);
  EXPECT_STREQ(line, "through the pipe\n");
  fclose(reader);
}

TEST_F(PexUnixTest, FdopenwLeavesTheDescriptorCloseOnExecEvenWhenFdopenFails) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // A read end cannot carry a writing stream.
  EXPECT_EQ(pex_unix_fdopenw(pipeline_, ends[0], 0), nullptr);
  EXPECT_EQ(fcntl(ends[0], F_GETFD), FD_CLOEXEC);
  close(ends[0]);
  close(ends[1]);

  errno = 0;
  EXPECT_EQ(pex_unix_fdopenw(pipeline_, 900, 0), nullptr);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
