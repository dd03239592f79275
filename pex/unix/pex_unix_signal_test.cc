// Linked with --wrap=execve and --wrap=close: when told, the child raises a
// signal at itself just before its exec, or at its very first call (the
// close of the error pipe's read end, on either way of starting it), as a
// signal from outside might arrive in those windows, or its exec fails with
// an error number of the test's choice.  A handler of the caller's must
// never run there, and nothing may allocate: the child shares the caller's
// memory until its exec.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pex/pex.h"
#include "pex/unix/pex_unix.h"
#include "tests/support/test_support.h"

namespace {
volatile int raise_before_exec = 0;  // a signal number, or 0
volatile pid_t handler_ran_in = 0;
volatile int exec_fails_with = 0;
// Counts every allocation made by a child of counting_in (the C library's
// own included): the child shares the caller's memory until its exec, so
// its count lands here.  The caller's own allocations are not counted.
volatile pid_t counting_in = 0;
volatile unsigned long child_malloc_calls = 0;
}  // namespace

extern "C" int __real_execve(const char *path, char *const *argv, char *const *env);
extern "C" int __wrap_execve(const char *path, char *const *argv, char *const *env) {
  if (raise_before_exec != 0) raise(raise_before_exec);
  if (exec_fails_with != 0) {
    errno = exec_fails_with;
    return -1;
  }
  return __real_execve(path, argv, env);
}

// The first close of a process other than the test's own (the child's first
// call) raises raise_at_first_call there.
volatile pid_t raise_at_first_call_not_in = 0;
volatile int raise_at_first_call = 0;
extern "C" int __real_close(int fd);
extern "C" int __wrap_close(int fd) {
  if (raise_at_first_call_not_in != 0 && getpid() != raise_at_first_call_not_in) {
    raise_at_first_call_not_in = 0;
    raise(raise_at_first_call);
  }
  return __real_close(fd);
}

// The sanitizers bring an allocator of their own.
#if !defined(__SANITIZE_ADDRESS__)
#define TVK_COUNTS_MALLOC 1
extern "C" void *__libc_malloc(size_t size);
extern "C" void *malloc(size_t size) {
  if (counting_in != 0 && getpid() != counting_in) child_malloc_calls = child_malloc_calls + 1;
  return __libc_malloc(size);
}
#endif

namespace {

// A signal the caller handles, raised in the child at a point the test
// chooses: its handler must never run there.  The child runs the program,
// unless the signal's default action ends it first (a real-time signal's
// does).
struct HandledSignal {
  const char *what;
  int number;
  bool ends_the_child;
};

std::vector<HandledSignal> HandledSignals() {
  return {{"SIGURG", SIGURG, false}, {"SIGRTMIN", SIGRTMIN, true}, {"SIGRTMAX", SIGRTMAX, true}};
}

void handler(int) {
  handler_ran_in = getpid();
}

// Starts the probe with a handler for signal.number installed, raise set up
// by arm, and checks the outcome.
void ExpectNoHandlerRunsInTheChild(const HandledSignal &signal, const std::function<void()> &arm,
                                   const std::function<void()> &disarm) {
  SCOPED_TRACE(signal.what);
  struct sigaction record = {}, old_action;
  record.sa_handler = handler;
  sigemptyset(&record.sa_mask);
  ASSERT_EQ(sigaction(signal.number, &record, &old_action), 0);
  handler_ran_in = 0;
  arm();
  char *argv[] = {const_cast<char *>("probe"), const_cast<char *>("exit"), const_cast<char *>("6"),
                  nullptr};
  int status = -1, err_number = 0;
  const char *failure = pex_one(PEX_FINAL_STAGE, TVK_PROBE, argv, "signal-test", nullptr, nullptr,
                                &status, &err_number);
  disarm();
  sigaction(signal.number, &old_action, nullptr);
  EXPECT_EQ(failure, nullptr);
  if (signal.ends_the_child)
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal.number) << status;
  else
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 6) << status;
  EXPECT_EQ(handler_ran_in, 0) << "the caller's handler ran in process " << handler_ran_in;

  // The caller's own mask is as it was.
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, signal.number));
}

TEST(PexUnixSignalTest, CallersHandlerNeverRunsInTheChild) {
  SKIP_UNDER_EMULATOR("it delivers the guest's signals itself, between the guest's instructions");
  for (const HandledSignal &signal : HandledSignals())
    ExpectNoHandlerRunsInTheChild(
        signal, [&] { raise_before_exec = signal.number; }, [] { raise_before_exec = 0; });
}

TEST(PexUnixSignalTest, SignalAtTheChildsFirstCallNeverReachesTheCallersHandler) {
  SKIP_UNDER_EMULATOR("it delivers the guest's signals itself, between the guest's instructions");
  // Every signal is blocked from before the start: one that arrives as the
  // child starts waits until its handlers are back to their defaults (the
  // kernel clears them as it makes the child, or the child's loop resets
  // them after its vfork).
  for (const HandledSignal &signal : HandledSignals())
    ExpectNoHandlerRunsInTheChild(
        signal,
        [&] {
          raise_at_first_call = signal.number;
          raise_at_first_call_not_in = getpid();
        },
        [] {
          EXPECT_EQ(raise_at_first_call_not_in, 0) << "the child made no call";
          raise_at_first_call_not_in = 0;
        });
}

// Fills a large stretch of the stack below the caller's frame with bytes
// that are not zero, so that a text the child builds there without its
// terminator shows.
[[gnu::noinline]] void DirtyTheStack() {
  volatile char filler[64 * 1024];
  for (size_t i = 0; i < sizeof filler; ++i) filler[i] = 'X';
}

// The child's own message for an exec that failed with error_number, written
// with no error pipe to hand it over; with the count of allocations made
// during the start in *allocations.
std::string ChildsMessage(int error_number, unsigned long *allocations) {
  tvk_test::TempDir dir;
  const std::string log = dir / "stderr";
  int status = tvk_test::RunInChild([&] {
    pex_pipeline *pipeline = pex_init(0, "child-test", nullptr);
    int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    CHILD_CHECK(err >= 0);
    // One free descriptor below the limit: too few for the error pipe.
    CHILD_CHECK(tvk_test::LeaveRoomForOneDescriptor());
    char *argv[] = {const_cast<char *>("program"), nullptr};
    const char *err_text = nullptr;
    int err_number = 0;
    // The library may make what the child needs once, at its first start
    // (the error texts, where the C library has no fixed table to lend):
    // the start counted is the second.
    char *probe_argv[] = {const_cast<char *>("probe"), const_cast<char *>("exit"),
                          const_cast<char *>("0"), nullptr};
    int first = pex_unix_backend.exec_child(pipeline, 0, TVK_PROBE, probe_argv, nullptr, 0, 1, 2,
                                            -1, &err_text, &err_number);
    CHILD_CHECK(first > 0 && waitpid(first, nullptr, 0) == first);
    exec_fails_with = error_number;
    DirtyTheStack();
    counting_in = getpid();
    int pid = pex_unix_backend.exec_child(pipeline, 0, "/program", argv, nullptr, 0, 1, err, -1,
                                          &err_text, &err_number);
    counting_in = 0;
    unsigned long during = child_malloc_calls;
    exec_fails_with = 0;
    CHILD_CHECK(pid > 0);
    int child_status = 0;
    CHILD_CHECK(waitpid(pid, &child_status, 0) == pid);
    CHILD_CHECK(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 255);
    pex_free(pipeline);
    return during == 0 ? 0 : 10;
  });
  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  *allocations = exit_status == 10 ? 1 : 0;
  EXPECT_TRUE(exit_status == 0 || exit_status == 10) << status;
  return tvk_test::ReadFile(log);
}

TEST(PexUnixSignalTest, ChildNamesAnErrorWithoutText) {
  // Without an error pipe the child writes its own message, with the text
  // for its error number, or "Unknown error N" for one without a text.
  const struct {
    int number;
    const char *text;
  } cases[] = {
      {ENOENT, "No such file or directory"},
      {12345, "Unknown error 12345"},
      {-5, "Unknown error -5"},
      {INT_MIN, "Unknown error -2147483648"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.number);
    unsigned long allocations = 0;
    EXPECT_EQ(ChildsMessage(c.number, &allocations),
              std::string("child-test: error trying to exec '/program': execv: ") + c.text + "\n");
  }
}

TEST(PexUnixSignalTest, ChildNamesAnErrorWithoutAllocating) {
#ifndef TVK_COUNTS_MALLOC
  GTEST_SKIP() << "the sanitizers' allocator cannot be counted";
#else
  // The C library's strerror allocates for a number it has no text for.
  unsigned long allocations = 0;
  ChildsMessage(12345, &allocations);
  EXPECT_EQ(allocations, 0u) << "the child allocated";
#endif
}

}  // namespace
