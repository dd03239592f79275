// The programs under hostile conditions, black-box: started with standard
// descriptors closed, thousands of runs at once ending every which way, a
// process group interrupted, no descriptor to spare, and too little memory.
// The tool is the probe (see tests/support/probe.c), which records its
// process id, arguments and descriptors and ends as told.
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/installation.h"
#include "tests/support/test_support.h"
#include "tests/support/wrapper_fixture.h"

namespace {

using tvk_test::Args;
using tvk_test::DriverTest;
using tvk_test::ExitStatus;
using tvk_test::ProgramResult;
using tvk_test::ReadFile;
using tvk_test::WriteFile;

using AdversityTest = DriverTest;

// Leaves only the given standard descriptors open in a child about to exec.
std::function<void()> OnlyDescriptors(std::set<int> kept) {
  return [kept] {
    close_range(3, ~0U, 0);
    for (int fd = 0; fd < 3; ++fd)
      if (!kept.count(fd)) close(fd);
  };
}

TEST_F(AdversityTest, ToolGetsExactlyTheCallersDescriptorsWhenSomeAreClosed) {
  // The error pipe then takes the lowest free numbers; it must never reach
  // the tool in their place.
  const std::set<int> cases[] = {{1, 2}, {0, 2}, {0, 1}, {}};
  for (const std::set<int> &open : cases) {
    SCOPED_TRACE(testing::PrintToString(open));
    ProgramResult r = Run(install_.wrapper("ar"), {install_.wrapper("ar"), "t"}, {"PROBE_EXIT=4"},
                          "", OnlyDescriptors(open));
    EXPECT_EQ(ExitStatus(r), 4);
    tvk_test::Record record = Recorded();
    ASSERT_TRUE(record.ran);
    EXPECT_EQ(record.fds, open);
  }
}

// Starts program with one argument and exactly env, running before_exec in
// the child first; returns the child's process id.
pid_t Spawn(const std::string &program, const char *argument, std::vector<std::string> env,
            const std::function<void()> &before_exec) {
  for (const std::string &e : tvk_test::SanitizerEnv()) env.push_back(e);
  pid_t pid = fork();
  if (pid == 0) {
    before_exec();
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>(argument), nullptr};
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  return pid;
}

TEST_F(AdversityTest, ThousandsOfRunsAtOnceEndingEveryWhichWay) {
  // 2,000 runs, a few per processor at a time, the tool ending with random
  // statuses and signals (a fixed seed, so a failure can be replayed).  The
  // runs take as long as the machine needs: a hang is CTest's to stop.
  constexpr int kRuns = 2000;
  const int kParallel = 4 * static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  std::mt19937 random(20261217);
  const int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGKILL, SIGPIPE, SIGALRM, SIGTERM};
  const std::string wrapper = install_.wrapper("nm"), tool = install_.found_tool("nm");
  struct Run {
    int index;
    int exit_status;  // -1: ended by signal
    int signal_number;
  };
  std::map<pid_t, Run> running;
  int started = 0, checked = 0, failures = 0;
  auto file = [&](const char *kind, int i) {
    return real_root_ + "/" + kind + "." + std::to_string(i);
  };
  auto start = [&](int i) {
    Run run = {i, -1, 0};
    std::string outcome;
    if (random() % 5 < 3) {
      run.exit_status = static_cast<int>(random() % 256);
      outcome = "PROBE_EXIT=" + std::to_string(run.exit_status);
    } else {
      run.signal_number = kSignals[random() % std::size(kSignals)];
      outcome = "PROBE_SIGNAL=" + std::to_string(run.signal_number);
    }
    std::string err = file("err", i);
    pid_t pid = Spawn(wrapper, "x.o",
                      {outcome, "PROBE_RECORD=" + file("record", i), "PATH=" + empty_}, [&err] {
                        struct rlimit no_cores = {0, 0};
                        setrlimit(RLIMIT_CORE, &no_cores);
                        int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY),
                            error = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                        dup2(in, 0);
                        dup2(out, 1);
                        dup2(error, 2);
                        close_range(3, ~0U, 0);
                      });
    ASSERT_GT(pid, 0);
    running[pid] = run;
  };
  while (checked < kRuns) {
    while (started < kRuns && static_cast<int>(running.size()) < kParallel) start(started++);
    int status;
    pid_t pid = waitpid(-1, &status, 0);
    ASSERT_GT(pid, 0);
    auto it = running.find(pid);
    ASSERT_NE(it, running.end());
    Run run = it->second;
    running.erase(it);
    ++checked;
    std::string err = ReadFile(file("err", run.index));
    tvk_test::Record record = tvk_test::ReadRecord(file("record", run.index));
    bool right;
    if (run.exit_status >= 0) {
      right = WIFEXITED(status) && WEXITSTATUS(status) == run.exit_status && err.empty();
    } else {
      std::string expected = tool + " terminated with signal " + std::to_string(run.signal_number) +
                             " [" + strsignal(run.signal_number) + "]\n";
      right = WIFEXITED(status) && WEXITSTATUS(status) == 1 && err == expected;
    }
    right = right && record.fds == std::set<int>{0, 1, 2};
    if (!right && ++failures <= 5)
      ADD_FAILURE() << "run " << run.index << ": status " << status << ", stderr \"" << err
                    << "\", tool's descriptors " << testing::PrintToString(record.fds);
  }
  EXPECT_EQ(failures, 0);
  int status;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a zombie or a running child is left";
}

TEST_F(AdversityTest, InterruptedProcessGroupEndsPromptly) {
  // The caller's process group gets SIGINT (a user's ^C) while the tool
  // sleeps: neither the wrapper nor the tool may linger.  This process
  // adopts the orphaned tool to see how it ended.
  // The tool sleeps far longer than any run of the suite: it ends only by
  // the signal.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  pid_t pid = Spawn(install_.wrapper("ar"), "t",
                    {"PROBE_SLEEP=1000000", "PROBE_RECORD=" + record_, "PATH=" + empty_}, [] {
                      setpgid(0, 0);
                      // As at an interactive shell, whatever this process inherited
                      // (a background job has SIGINT ignored).
                      signal(SIGINT, SIG_DFL);
                      sigset_t none;
                      sigemptyset(&none);
                      sigprocmask(SIG_SETMASK, &none, nullptr);
                    });
  ASSERT_GT(pid, 0);
  // The record is complete once its last line (the mark) is there; a
  // wrapper that ends first never starts the tool.
  int tool_pid = 0, early_status = 0;
  while (tool_pid == 0 && waitpid(pid, &early_status, WNOHANG) == 0) {
    tvk_test::Record record = Recorded();
    if (!record.mark.empty())
      tool_pid = record.pid;
    else
      usleep(10000);
  }
  ASSERT_NE(tool_pid, 0) << "the wrapper ended with status " << early_status
                         << " before the tool started";
  ASSERT_EQ(kill(-pid, SIGINT), 0);

  // The tool is gone once this process has reaped it (orphaned when the
  // wrapper died first) or its process no longer exists (the wrapper reaped
  // it just before the signal ended the wrapper itself).
  std::map<pid_t, int> ended;
  auto tool_gone = [&] {
    return ended.count(tool_pid) || (kill(tool_pid, 0) == -1 && errno == ESRCH);
  };
  // Either may linger if the signal is mishandled: then this waits, and
  // CTest's timeout ends the test.
  bool told = false;
  while (!(ended.count(pid) && tool_gone())) {
    int status;
    pid_t done = waitpid(-1, &status, WNOHANG);
    if (done > 0) {
      ended[done] = status;
    } else {
      if (ended.count(pid) && !told) {
        told = true;
        fprintf(stderr, "the wrapper ended with status %d; waiting for the tool (%d)\n", ended[pid],
                tool_pid);
      }
      usleep(10000);
    }
  }
  EXPECT_TRUE(WIFSIGNALED(ended[pid]) && WTERMSIG(ended[pid]) == SIGINT) << ended[pid];
  if (ended.count(tool_pid)) {
    EXPECT_TRUE(WIFSIGNALED(ended[tool_pid]) && WTERMSIG(ended[tool_pid]) == SIGINT)
        << ended[tool_pid];
  }
}

TEST_F(AdversityTest, NoDescriptorForTheErrorPipe) {
  // With four descriptors allowed and 0, 1, 2 open, the error pipe cannot be
  // made: a good tool still runs, and a tool that cannot be started is
  // reported by the child itself, with status 255.
  auto four_descriptors = [] {
    close_range(3, ~0U, 0);
    struct rlimit limit = {4, 4};
    setrlimit(RLIMIT_NOFILE, &limit);
  };
  ProgramResult good =
      Run(install_.wrapper("ar"), {install_.wrapper("ar"), "t"}, {}, "", four_descriptors);
  EXPECT_EQ(ExitStatus(good), 0) << good.err;
  EXPECT_TRUE(Recorded().ran);

  const std::string tool = install_.tool_dir() + "/ar";
  WriteFile(tool, "#!/nonexistent/interpreter\n", 0755);
  ProgramResult missing =
      Run(install_.wrapper("ar"), {install_.wrapper("ar"), "t"}, {}, "", four_descriptors);
  const std::string found = install_.found_tool("ar");
  EXPECT_EQ(ExitStatus(missing), 255);
  EXPECT_EQ(missing.err, "tvk-" + found + ": error trying to exec '" + found +
                             "': execvp: No such file or directory\n");
}

TEST_F(AdversityTest, ProcThatIsNotTheKernelsChangesNothing) {
  // A chroot's or container's /proc may be a plain directory, or missing: a
  // wrapper called by a bare name that leads nowhere (as execve allows) still
  // finds its installation from what the kernel gave it, and never takes a
  // file's content for an address.
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' runtime reads /proc: the check belongs to the plain builds";
#endif
  const unsigned long bad_address[] = {AT_EXECFN, 0x10, AT_NULL, 0};
  const std::string crafted(reinterpret_cast<const char *>(bad_address), sizeof bad_address);
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> proc;
  };
  const Case cases[] = {
      {"a /proc of plain files", {{"/proc/self/auxv", crafted}}},
      {"no /proc", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto foreign_proc = [&] {
      if (!tvk_test::EnterPrivateMountNamespace()) _exit(77);
      if (!tvk_test::ReplaceProc(c.proc)) _exit(78);
    };
    ProgramResult r = Run(install_.wrapper("ar"), {"tvk-ar", "t"}, {}, "", foreign_proc);
    if (ExitStatus(r) == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(ExitStatus(r), 0) << r.err;
    const tvk_test::Record record = Recorded();
    ASSERT_GE(record.argv.size(), 3u);
    EXPECT_EQ(record.argv[1], "--plugin");
    EXPECT_EQ(record.argv[2], install_.found_plugin());
  }
}

// Whether addr lies in the gap below the stack of the stopped process pid,
// where the stack grows: a fault there is the growth refused.
bool BelowStack(pid_t pid, uintptr_t addr) {
  FILE *maps = fopen(("/proc/" + std::to_string(pid) + "/maps").c_str(), "r");
  if (maps == nullptr) return false;
  char line[512];
  bool below = false;
  while (fgets(line, sizeof line, maps) != nullptr) {
    if (strstr(line, "[stack]") == nullptr) continue;
    uintptr_t start = strtoull(line, nullptr, 16);
    // The kernel keeps a gap of 256 pages below a stack that grows.
    below = addr < start && start - addr <= (256u << 12) + (64u << 10);
  }
  fclose(maps);
  return below;
}

// How a run under an address-space limit ended.
struct LimitedRun {
  int status = 0;              // raw wait status
  std::string err;             // its standard error
  bool stack_refused = false;  // a SIGSEGV: the stack could not grow
};

// Runs argv under RLIMIT_AS = limit with exactly env, traced, so that a
// SIGSEGV tells where it struck: under such a limit the stack, which holds
// the 100,000 argument pointers, must grow into the room the heap competes
// for, and a refused growth ends any program with SIGSEGV, its own code
// sound or not.  Any other fault is a crash.
LimitedRun RunUnderLimit(const Args &argv, Args env, const std::string &err_file, rlim_t limit) {
  for (const std::string &e : tvk_test::SanitizerEnv()) env.push_back(e);
  std::vector<char *> args, envp;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDWR);
    if (err < 0 || null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(err, 2) < 0)
      _exit(126);
    struct rlimit as = {limit, limit};
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || setrlimit(RLIMIT_AS, &as) != 0)
      _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  LimitedRun run;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) break;
    if (!WIFSTOPPED(status)) {
      run.status = status;
      break;
    }
    int signal_number = WSTOPSIG(status);
    if (signal_number == SIGTRAP) signal_number = 0;  // the stop at the exec
    if (signal_number == SIGSEGV) {
      siginfo_t info = {};
      ptrace(PTRACE_GETSIGINFO, pid, nullptr, &info);
      run.stack_refused =
          info.si_code == SEGV_MAPERR && BelowStack(pid, reinterpret_cast<uintptr_t>(info.si_addr));
    }
    ptrace(PTRACE_CONT, pid, nullptr, signal_number);
  }
  run.err = ReadFile(err_file);
  return run;
}

TEST_F(AdversityTest, TooLittleMemoryGivesTheReportNeverACrash) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#endif
  // A long argument list makes the wrapper's vector large; address-space
  // limits from tight to ample: every run ends with a status, and at some
  // limit the allocation fails with the report and status 1.  A static
  // program maps far less than a dynamic one, so the limits start low, where
  // the kernel cannot even lay out the new program's stack: it ends such a
  // program with SIGSEGV before its first instruction.  From the first run
  // that ends by itself on, a signal is a crash, unless it is the stack's
  // growth refused (the limit leaves the stack no room, which no program
  // can report).
  Args argv = {install_.wrapper("ar"), "t"};
  for (int i = 0; i < 100000; ++i) argv.push_back("x");
  const Args env = {"PATH=" + empty_, "PROBE_RECORD=" + record_};
  const std::string err_file = real_root_ + "/err";
  int reports = 0;
  bool started = false;
  for (rlim_t limit = 1u << 20; limit <= 48u << 20; limit += 128u << 10) {
    SCOPED_TRACE(limit);
    LimitedRun r = RunUnderLimit(argv, env, err_file, limit);
    if (!started && WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGSEGV && r.err.empty())
      continue;
    started = true;
    if (r.stack_refused) continue;
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << ": " << r.err;
    unsigned long long size = 0, total = 0;
    size_t at = r.err.find("\nout of memory allocating ");
    if (at != std::string::npos) {
      EXPECT_EQ(WEXITSTATUS(r.status), 1);
      ASSERT_EQ(sscanf(r.err.c_str() + at,
                       "\nout of memory allocating %llu bytes after a total of "
                       "%llu bytes\n",
                       &size, &total),
                2)
          << r.err;
      // The total is what the process obtained, which the limit bounds.
      EXPECT_LE(total, limit) << r.err;
      // The vector: 100,002 arguments and 4 more slots of 8 bytes (at the
      // tightest limits, a smaller allocation before it may fail instead).
      if (size == 800048) ++reports;
    }
    if (reports > 0 && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) break;
  }
  EXPECT_GT(reports, 0) << "no limit made the vector's allocation fail";
}

// A preloaded library's constructor that adds a variable moves the
// environment before main: the wrapper still finds the path the kernel
// executed, which alone tells where it lies when its first argument is a
// name that leads nowhere.
TEST_F(AdversityTest, EnvironmentMovedBeforeMainLeavesTheExecutedPathKnown) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer's runtime must be loaded before any other library";
#endif
  ProgramResult r = Run(install_.wrapper("nm"), {"renamed-nm", "x.o"},
                        {"LD_PRELOAD=" TVK_SETENV_PRELOAD, "PATH=" + empty_});
  EXPECT_EQ(ExitStatus(r), 0) << r.err;
  EXPECT_EQ(Recorded().argv,
            Args({install_.found_tool("nm"), "--plugin", install_.found_plugin(), "x.o"}));
}

TEST_F(AdversityTest, MemoryRunningOutNeverMixesTwoInstallations) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer's runtime must be loaded before any other library";
#endif
  // Each run has one malloc call fail, the first, the second, and so on,
  // until a run has none fail.  The target-prefixed tool waits along PATH:
  // taking the configured lib directory beside the moved tree's libexec
  // directory would run it with this tree's plugin.
  const std::string path_dir = real_root_ + "/path";
  tvk_test::MakeDirs(path_dir);
  tvk_test::CopyExecutable(TVK_PROBE, path_dir + "/" + tvk_test::kTarget + "-nm");
#ifdef TVK_NM_FAIL_MALLOC
  // A static program: its own malloc fails, through the hook linked in.
  tvk_test::CopyExecutable(TVK_NM_FAIL_MALLOC, install_.wrapper("nm"));
  const std::string preload = "FAIL_MALLOC_LINKED_IN=1";
#else
  const std::string preload = "LD_PRELOAD=" TVK_FAIL_MALLOC;
#endif
  const Args own = {install_.found_tool("nm"), "--plugin", install_.found_plugin(), "x.o"};
  // A decoy installation whose bin directory holds a link to this one's
  // tvk-nm: named through TVK_EXEC_PREFIX, the link leads here, and the
  // decoy's own tool must never run, whichever allocation fails.
  tvk_test::Installation decoy(real_root_ + "/decoy");
  ASSERT_EQ(remove(decoy.wrapper("nm").c_str()), 0);
  ASSERT_EQ(symlink(install_.wrapper("nm").c_str(), decoy.wrapper("nm").c_str()), 0);
  // With the report on too: a report line that cannot be formed is dropped,
  // never the tool's status.
  const std::string scenarios[] = {"TVK_DEBUG=", "TVK_DEBUG=1",
                                   "TVK_EXEC_PREFIX=" + decoy.bin_dir() + "/"};
  for (const std::string &scenario : scenarios) {
    SCOPED_TRACE(scenario);
    auto run = [&](int at) {
      return Run(install_.wrapper("nm"), {install_.wrapper("nm"), "x.o"},
                 {preload, "FAIL_MALLOC_AT=" + std::to_string(at), "PATH=" + path_dir, scenario});
    };
    const ProgramResult unharmed = run(0);
    ASSERT_EQ(ExitStatus(unharmed), 0) << unharmed.err;
    bool ran_unharmed = false;
    for (int at = 1; at <= 400 && !ran_unharmed; ++at) {
      SCOPED_TRACE(at);
      ProgramResult r = run(at);
      ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << ": " << r.err;
      // The wrapper waits for a tool it started, whatever fails after the
      // start: this process, a subreaper, would inherit a tool it left
      // running.
      int orphans = 0;
      while (waitpid(-1, nullptr, 0) > 0) ++orphans;
      EXPECT_EQ(orphans, 0) << "the tool outlived the wrapper: " << r.err;
      tvk_test::Record record = Recorded();
      if (record.ran) {
        EXPECT_EQ(record.argv, own) << r.err;
        EXPECT_EQ(ExitStatus(r), 0) << "the tool's status was lost: " << r.err;
      } else {
        EXPECT_EQ(ExitStatus(r), 1) << r.err;
      }
      // A report line is written whole or not at all.
      const std::vector<std::string> whole = tvk_test::Lines(unharmed.err);
      for (const std::string &line : tvk_test::Lines(r.err)) {
        if (line.rfind("tvk-nm: ", 0) != 0) continue;
        EXPECT_NE(std::find(whole.begin(), whole.end(), line), whole.end())
            << "a line with a piece missing: " << line;
      }
      ran_unharmed = ExitStatus(r) == 0 && r.err == unharmed.err;
    }
    EXPECT_TRUE(ran_unharmed) << "every run had a call fail";
  }
}

}  // namespace
