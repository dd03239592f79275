// The fault-injection sweep of the process library.  The test binary is
// linked with -Wl,--wrap for the platform calls the library makes (pipe,
// open, fdopen, dup2, close, vfork, waitpid/wait4, read, write, malloc,
// realloc, mkostemps, fclose).  Each scenario runs once to count its calls,
// then again in a forked child for every N, failing call N alone and, in a
// second sweep, every call from N on.  After every run:
//   - a failure reported names its step with the error number the library
//     documents for it (the injected call's), or the allocation failure ends
//     the process with the out-of-memory report;
//   - nothing reported means the output and statuses are right, or a
//     child's status shows what went wrong;
//   - no descriptor is left open that was not open before, none was closed
//     while not open (closed twice), no child is left, and no temporary file
//     stays unless the pipeline keeps them.
//
// vfork cannot be wrapped by a function that returns twice into its caller's
// frame, so the wrapper forks (running no fork handlers, as vfork runs none)
// and, like vfork, holds the parent until the
// child has exec'd or ended (a close-on-exec pipe tells it); a counter in
// shared memory keeps counting the child's calls in order.
#include <dirent.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <set>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "pex/pex.h"
#include "tests/support/test_support.h"

namespace {

enum Call {
  kPipe,
  kOpen,
  kFdopen,
  kDup2,
  kClose,
  kVfork,
  kWait,
  kRead,
  kWrite,
  kMalloc,
  kMkstemps,
  kFclose,
  kCallKinds
};
constexpr const char *kCallNames[] = {"pipe", "open", "fdopen", "dup2",   "close",     "vfork",
                                      "wait", "read", "write",  "malloc", "mkostemps", "fclose"};

// The errno each kind fails with, distinct so a report shows which call it
// came from.  A wait fails with EINTR when it alone fails (the library waits
// again) and with ECHILD when every wait from then on fails.
int InjectedErrno(Call call, bool from_on) {
  switch (call) {
    case kPipe:
      return EMFILE;
    case kOpen:
      return EACCES;
    case kFdopen:
      return EINVAL;
    case kDup2:
      return EBUSY;
    case kClose:
      return EIO;
    case kVfork:
      return EAGAIN;
    case kWait:
      return from_on ? ECHILD : EINTR;
    case kRead:
      return EIO;
    case kWrite:
      return EPIPE;
    case kMalloc:
      return ENOMEM;
    case kMkstemps:
      return EEXIST;
    case kFclose:
      return ENOSPC;
    default:
      return EINVAL;
  }
}

constexpr int kMaxCalls = 4096;

// Shared between the sweep's child, the pipeline's children before their
// exec, and the test.
struct Shared {
  bool armed;
  int count;
  int fail_at;    // fail this call only (0: none)
  int fail_from;  // fail every call from this one on (0: none)
  bool closed_unopened;
  int first_failed;  // the number of the first call failed, 0 when none
  unsigned char log[kMaxCalls + 1];
};
Shared *shared = nullptr;
pid_t harness = 0;  // the test process itself: its own calls are never counted

bool Inject(Call call) {
  if (shared == nullptr || !shared->armed || getpid() == harness) return false;
  int n = ++shared->count;
  if (n <= kMaxCalls) shared->log[n] = static_cast<unsigned char>(call);
  bool fail = (shared->fail_at != 0 && n == shared->fail_at) ||
              (shared->fail_from != 0 && n >= shared->fail_from);
  if (fail) {
    if (shared->first_failed == 0) shared->first_failed = n;
    errno = InjectedErrno(call, shared->fail_from != 0);
  }
  return fail;
}

}  // namespace

extern "C" {
int __real_pipe(int fds[2]);
int __real_pipe2(int fds[2], int flags);
int __real_open(const char *path, int flags, ...);
FILE *__real_fdopen(int fd, const char *mode);
int __real_dup2(int from, int to);
int __real_close(int fd);
pid_t __real_waitpid(pid_t pid, int *status, int options);
pid_t __real_wait4(pid_t pid, int *status, int options, struct rusage *usage);
ssize_t __real_read(int fd, void *buffer, size_t size);
ssize_t __real_write(int fd, const void *buffer, size_t size);
void *__real_malloc(size_t size);
void *__real_realloc(void *block, size_t size);
int __real_mkostemps(char *name, int suffix_length, int flags);
int __real_fclose(FILE *stream);

int __wrap_pipe(int fds[2]) {
  return Inject(kPipe) ? -1 : __real_pipe(fds);
}
int __wrap_pipe2(int fds[2], int flags) {
  return Inject(kPipe) ? -1 : __real_pipe2(fds, flags);
}
int __wrap_open(const char *path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = (flags & O_CREAT) ? va_arg(arguments, mode_t) : 0;
  va_end(arguments);
  return Inject(kOpen) ? -1 : __real_open(path, flags, mode);
}
FILE *__wrap_fdopen(int fd, const char *mode) {
  return Inject(kFdopen) ? nullptr : __real_fdopen(fd, mode);
}
int __wrap_dup2(int from, int to) {
  return Inject(kDup2) ? -1 : __real_dup2(from, to);
}
int __wrap_close(int fd) {
  if (shared != nullptr && shared->armed && getpid() != harness && fcntl(fd, F_GETFD) < 0 &&
      errno == EBADF)
    shared->closed_unopened = true;
  if (Inject(kClose)) {
    // Linux releases the descriptor even when close reports a failure.
    int saved = errno;
    __real_close(fd);
    errno = saved;
    return -1;
  }
  return __real_close(fd);
}
pid_t __wrap_vfork(void) {
  if (Inject(kVfork)) return -1;
  int sync[2];
  if (__real_pipe2(sync, O_CLOEXEC) != 0) return -1;
  pid_t pid = tvk_test::ForkWithoutHandlers();
  if (pid == 0) {
    __real_close(sync[0]);  // the write end goes at the exec or the _exit
    return 0;
  }
  __real_close(sync[1]);
  char byte;
  while (__real_read(sync[0], &byte, 1) != 0 && errno == EINTR) {
  }
  __real_close(sync[0]);
  return pid;
}
unsigned __wrap_sleep(unsigned) {
  return 0;
}  // the vfork back-off, without the wait
pid_t __wrap_waitpid(pid_t pid, int *status, int options) {
  return Inject(kWait) ? -1 : __real_waitpid(pid, status, options);
}
pid_t __wrap_wait4(pid_t pid, int *status, int options, struct rusage *usage) {
  return Inject(kWait) ? -1 : __real_wait4(pid, status, options, usage);
}
ssize_t __wrap_read(int fd, void *buffer, size_t size) {
  return Inject(kRead) ? -1 : __real_read(fd, buffer, size);
}
ssize_t __wrap_write(int fd, const void *buffer, size_t size) {
  return Inject(kWrite) ? -1 : __real_write(fd, buffer, size);
}
void *__wrap_malloc(size_t size) {
  return Inject(kMalloc) ? nullptr : __real_malloc(size);
}
void *__wrap_realloc(void *block, size_t size) {
  return Inject(kMalloc) ? nullptr : __real_realloc(block, size);
}
int __wrap_mkostemps(char *name, int suffix_length, int flags) {
  return Inject(kMkstemps) ? -1 : __real_mkostemps(name, suffix_length, flags);
}
int __wrap_fclose(FILE *stream) {
  if (Inject(kFclose)) {
    int saved = errno;
    __real_fclose(stream);  // the stream is gone either way
    errno = saved;
    return EOF;
  }
  return __real_fclose(stream);
}
}  // extern "C"

namespace {

using tvk_test::Argv;

// What a scenario saw.
struct Outcome {
  const char *text = nullptr;  // the failure text of a run, if any
  int err_number = 0;
  bool stream_failed = false;  // a stream operation returned null
  int stream_errno = 0;
  bool status_failed = false;  // a status request returned 0
  std::string output;
  std::vector<int> statuses;
};

const char *const kProbe = TVK_PROBE;

// The texts a run may fail with and the errno each must carry: the injected
// call's, or 0 for a wrong call, or the exec's own for a program missing.
bool DocumentedFailure(const Outcome &o, bool from_on) {
  struct Text {
    const char *text;
    int err_number;
  };
  const Text texts[] = {
      {"pipe", InjectedErrno(kPipe, from_on)},
      {"open temporary file", InjectedErrno(kOpen, from_on)},
      {"open temporary output file", InjectedErrno(kOpen, from_on)},
      {"open error file", InjectedErrno(kOpen, from_on)},
      {"dup2", InjectedErrno(kDup2, from_on)},
      {"close", InjectedErrno(kClose, from_on)},
      {"vfork", InjectedErrno(kVfork, from_on)},
      {"wait", InjectedErrno(kWait, from_on)},
      {"closing pipeline input file", InjectedErrno(kFclose, from_on)},
      {"could not create temporary file", 0},
      {"pex_get_status failed", 0},
      {"pipeline already complete", 0},
      {"execv", ENOENT},
  };
  for (const Text &t : texts)
    if (strcmp(o.text, t.text) == 0 && o.err_number == t.err_number) return true;
  fprintf(stderr, "undocumented failure: \"%s\" with errno %d\n", o.text, o.err_number);
  return false;
}

struct Scenario {
  const char *name;
  int creation_flags;
  bool with_temp_base;
  std::string expected_output;
  std::function<Outcome(pex_pipeline *)> run;
  bool keeps_temps = false;
  bool expects_failure = false;  // a program that cannot run: reported even unharmed
};

// Notes a stream operation that returned null; true when it did.
bool StreamFailed(FILE *stream, Outcome &o) {
  if (stream != nullptr) return false;
  o.stream_failed = true;
  o.stream_errno = errno;
  return true;
}

// Reads a stream to its end; a null stream counts as a failed operation.
void ReadOutput(FILE *stream, Outcome &o) {
  if (StreamFailed(stream, o)) return;
  for (int c; (c = getc(stream)) != EOF;) o.output.push_back(static_cast<char>(c));
}

void CollectStatuses(pex_pipeline *p, int count, Outcome &o) {
  o.statuses.assign(count, -1);
  if (!pex_get_status(p, count, o.statuses.data())) o.status_failed = true;
}

Outcome ThreeStages(pex_pipeline *p) {
  Outcome o;
  Argv print = {"probe", "args", "b", "a", "c"}, upper = {"probe", "upper"}, cat = {"probe", "cat"};
  int err = 0;
  o.text = pex_run(p, 0, kProbe, print.get(), nullptr, nullptr, &err);
  if (o.text == nullptr) o.text = pex_run(p, 0, kProbe, upper.get(), nullptr, nullptr, &err);
  if (o.text == nullptr) o.text = pex_run(p, 0, kProbe, cat.get(), nullptr, nullptr, &err);
  o.err_number = err;
  if (o.text != nullptr) return o;
  ReadOutput(pex_read_output(p, 0), o);
  CollectStatuses(p, 3, o);
  return o;
}

Outcome OneCall(const char *program) {
  Outcome o;
  Argv argv = {"probe", "exit", "0"};
  int status = -1, err = 0;
  o.text = pex_one(PEX_FINAL_STAGE, program, argv.get(), "sweep", nullptr, nullptr, &status, &err);
  o.err_number = err;
  if (o.text == nullptr) o.statuses = {status};
  return o;
}

Outcome InputPipeWithStreams(pex_pipeline *p) {
  Outcome o;
  FILE *in = pex_input_pipe(p, 0);
  if (StreamFailed(in, o)) return o;
  fputs("piped\n", in);
  Argv cat = {"probe", "cat"};
  int err = 0;
  o.text = pex_run(p, PEX_STDERR_TO_PIPE, kProbe, cat.get(), nullptr, nullptr, &err);
  o.err_number = err;
  fclose(in);  // the caller's stream: after the start, so the child does not hold it
  if (o.text != nullptr) return o;
  StreamFailed(pex_read_err(p, 0), o);
  ReadOutput(pex_read_output(p, 0), o);
  CollectStatuses(p, 1, o);
  return o;
}

Outcome InputFileThroughTemporaryFiles(pex_pipeline *p) {
  Outcome o;
  FILE *in = pex_input_file(p, PEX_NAME_IS_SUFFIX, ".in");
  if (StreamFailed(in, o)) return o;
  fputs("filed\n", in);
  Argv upper = {"probe", "upper"};
  int err = 0;
  o.text = pex_run(p, 0, kProbe, upper.get(), nullptr, nullptr, &err);
  o.err_number = err;
  if (o.text != nullptr) return o;
  ReadOutput(pex_read_output(p, 0), o);
  CollectStatuses(p, 1, o);
  return o;
}

Outcome MiddleStageCannotRun(pex_pipeline *p) {
  Outcome o;
  Argv print = {"probe", "args", "x"}, missing = {"missing"}, cat = {"probe", "cat"};
  int err = 0;
  o.text = pex_run(p, 0, kProbe, print.get(), nullptr, nullptr, &err);
  if (o.text == nullptr)
    o.text = pex_run(p, 0, "/nonexistent/tvk-missing", missing.get(), nullptr, nullptr, &err);
  o.err_number = err;
  // Without the error pipe (or its record) the failure shows in the status.
  if (o.text == nullptr) CollectStatuses(p, 2, o);
  return o;
}

// Shown by name where GoogleTest prints a parameter.
void PrintTo(const Scenario &s, std::ostream *out) {
  *out << s.name;
}

std::vector<Scenario> Scenarios() {
  return {
      {"three stages through pipes", PEX_WITH_PIPES, true, "B\nA\nC\n", ThreeStages},
      {"three stages through temporary files", 0, true, "B\nA\nC\n", ThreeStages},
      {"three stages keeping temporary files", PEX_KEEP_TEMPS, true, "B\nA\nC\n", ThreeStages,
       true},
      {"pex_one of a good program", 0, false, "", [](pex_pipeline *) { return OneCall(kProbe); }},
      {"pex_one of a missing program", 0, false, "",
       [](pex_pipeline *) { return OneCall("/nonexistent/tvk-missing"); }, false, true},
      {"input pipe, error and output streams taken", PEX_WITH_PIPES, false, "piped\n",
       InputPipeWithStreams},
      {"input file read back through temporary files", 0, false, "FILED\n",
       InputFileThroughTemporaryFiles},
      {"exec failure in a middle stage", PEX_WITH_PIPES, true, "", MiddleStageCannotRun, false,
       true},
  };
}

std::set<std::string> Entries(const std::string &dir) {
  std::vector<std::string> names = tvk_test::DirEntries(dir);
  return {names.begin(), names.end()};
}

// One run of a scenario in this (forked) process; prints what is wrong and
// returns false when an oracle fails.
bool RunOnce(const Scenario &s, const std::string &temp_dir, bool from_on) {
  std::set<int> fds_before = tvk_test::OpenDescriptors();
  std::string base = temp_dir + "/stage";
  pex_pipeline *p = pex_init(s.creation_flags, "sweep", s.with_temp_base ? base.c_str() : nullptr);
  shared->armed = true;
  Outcome o = s.run(p);
  pex_free(p);
  shared->armed = false;

  bool ok = true;
  auto wrong = [&ok](const char *what) {
    fprintf(stderr, "oracle: %s\n", what);
    ok = false;
  };
  bool reported = o.text != nullptr || o.stream_failed || o.status_failed;
  if (o.text != nullptr && !DocumentedFailure(o, from_on)) ok = false;
  if (o.stream_failed && shared->first_failed == 0) wrong("a stream operation failed unharmed");
  if (!reported) {
    bool right = o.output == s.expected_output;
    bool surfaced = false;
    for (int status : o.statuses) {
      right = right && status == 0;
      surfaced = surfaced || status != 0;
    }
    if (!right && !surfaced) wrong("success reported, but the output or a status is wrong");
    if (s.expects_failure && !surfaced) wrong("a program that cannot run was reported as run");
  }
  if (shared->first_failed == 0 && reported && !s.expects_failure) wrong("failure without a fault");
  if (tvk_test::OpenDescriptors() != fds_before) wrong("a descriptor was left open");
  if (shared->closed_unopened) wrong("a descriptor was closed that was not open");
  // Once every wait fails, children cannot be collected: that is the fault.
  bool waits_fail = from_on && shared->first_failed != 0;
  int status;
  pid_t left = waitpid(-1, &status, WNOHANG);
  if (left >= 0 && !waits_fail) wrong("a child was left");
  while (waitpid(-1, &status, 0) > 0) {
  }
  if (!s.keeps_temps && !Entries(temp_dir).empty()) wrong("a temporary file was left");
#ifdef __SANITIZE_ADDRESS__
  // The run ends with _exit, before the leak check at exit: check here.
  if (__lsan_do_recoverable_leak_check() != 0) wrong("memory was leaked");
#endif
  return ok;
}

class FaultSweepTest : public testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    shared = static_cast<Shared *>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    harness = getpid();
  }
  void TearDown() override {
    munmap(shared, sizeof(Shared));
    shared = nullptr;
  }

  struct Result {
    int status;
    std::string err;
  };
  // Runs the scenario in a forked child with the given injection; the child
  // ends with 0 when every oracle holds.
  Result RunInChild(const Scenario &s, int fail_at, int fail_from) {
    memset(shared, 0, sizeof(Shared));
    shared->fail_at = fail_at;
    shared->fail_from = fail_from;
    tvk_test::TempDir temp_dir;
    tvk_test::TempDir err_dir;
    std::string err_file = err_dir / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
      alarm(600);  // a hang is reported with its call, long after any run would end
      int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, 2);
      ::close(err);
      setenv("TMPDIR", temp_dir.path().c_str(), 1);
      // A caller writing into a pipe whose reader never started gets EPIPE.
      signal(SIGPIPE, SIG_IGN);
      _exit(RunOnce(s, temp_dir.path(), fail_from != 0) ? 0 : 3);
    }
    int status = -1;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // What a failed wait left unreaped was the scenario's to judge; as
    // orphans those children now belong to this process.
    tvk_test::EndChildren();
    return {status, tvk_test::ReadFile(err_file)};
  }

  void Sweep(const Scenario &s) {
    Result clean = RunInChild(s, 0, 0);
    ASSERT_EQ(clean.status, 0) << s.name << " unharmed:\n" << clean.err;
    int calls = shared->count;
    std::vector<unsigned char> log(shared->log + 1, shared->log + 1 + std::min(calls, kMaxCalls));
    ASSERT_GT(calls, 0);
    for (int from_on = 0; from_on < 2; ++from_on) {
      for (int n = 1; n <= calls; ++n) {
        Result r = from_on ? RunInChild(s, 0, n) : RunInChild(s, n, 0);
        // Under an emulator (qemu), a process ended by a signal gets a line
        // of the emulator's own on standard error.
        if (getenv("TVK_UNDER_EMULATOR") != nullptr)
          r.err = std::regex_replace(r.err, std::regex("qemu: uncaught target signal[^\n]*\n"), "");
        Call call = static_cast<Call>(log[n - 1]);
        std::string where = std::string(s.name) + (from_on ? ", every call from " : ", call ") +
                            std::to_string(n) + " (" + kCallNames[call] + ") failing";
        bool oom = WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1 &&
                   r.err.find("out of memory allocating") != std::string::npos;
        bool no_temp_dir = WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGABRT &&
                           r.err.find("Cannot create temporary file in ") != std::string::npos;
        // Allocation failing ends the process with its report, and so does
        // a temporary file that cannot be made without a base: documented.
        // From N on, every later allocation fails too.
        if (oom && (call == kMalloc || from_on)) continue;
        if (no_temp_dir && !s.with_temp_base && (call == kMkstemps || from_on)) continue;
        // So does a new temporary file that cannot be closed (silently).
        bool silent_abort = WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGABRT && r.err.empty();
        if (silent_abort && !s.with_temp_base && (call == kClose || from_on)) continue;
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
            << where << ": status " << r.status << "\n"
            << r.err;
      }
    }
  }
};

TEST_P(FaultSweepTest, EveryCallFailingInTurn) {
  SCOPED_TRACE(GetParam().name);
  Sweep(GetParam());
}

// A scenario's name as a test name: its words run together, each capitalised.
std::string TestName(const testing::TestParamInfo<Scenario> &info) {
  std::string name;
  bool word_start = true;
  for (const char *c = info.param.name; *c != '\0'; ++c) {
    if (!isalnum(static_cast<unsigned char>(*c))) {
      word_start = true;
      continue;
    }
    name += word_start ? static_cast<char>(toupper(static_cast<unsigned char>(*c))) : *c;
    word_start = false;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweepTest, testing::ValuesIn(Scenarios()), TestName);

}  // namespace
