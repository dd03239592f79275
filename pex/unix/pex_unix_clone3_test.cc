// Linked with --wrap=tvk_clone3, --wrap=vfork, --wrap=sleep, --wrap=malloc
// and --wrap=poll: the start by clone3 can be refused or failed at will, the
// starts by vfork are counted (and made by a fork), the back-off's sleeps
// are recorded instead of slept, the child's stack can be refused, and a
// child can be held back until the parent waits for its report.  A
// refusal is remembered for the process, so each case runs in a process of
// its own.
#include <errno.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pex/unix/clone3_internal.h"
#include "pex/unix/pex_unix.h"
#include "tests/support/test_support.h"

namespace {
// 0: the real call; kStandIn: a fork stands in for the kernel's start (the
// child runs fn on a copy of this process); else returned as it is.
constexpr long kStandIn = 1;
volatile long clone3_answer = 0;
volatile long fail_once_with = 0;  // returned by the next call alone
volatile int clone3_calls = 0, vfork_calls = 0;
// Whether every stack handed to clone3 was as large as the kernel was told.
volatile bool stacks_fit = true;
std::vector<unsigned> sleeps;
size_t refuse_malloc_of = 0;  // the next request of this size is refused
// Set: the stand-in for vfork holds its child back until the write end
// closes.
int release_read_fd = -1, release_write_fd = -1;
}  // namespace

extern "C" long __real_tvk_clone3(struct clone3_args *args, size_t size, int (*fn)(void *),
                                  void *arg);
extern "C" long __wrap_tvk_clone3(struct clone3_args *args, size_t size, int (*fn)(void *),
                                  void *arg) {
  clone3_calls = clone3_calls + 1;
  if (malloc_usable_size(reinterpret_cast<void *>(args->stack)) < args->stack_size)
    stacks_fit = false;
  if (long once = fail_once_with; once != 0) {
    fail_once_with = 0;
    return once;
  }
  if (clone3_answer == kStandIn) {
    pid_t pid = tvk_test::ForkWithoutHandlers();
    if (pid == 0) _exit(fn(arg));
    return pid;
  }
  return clone3_answer != 0 ? clone3_answer : __real_tvk_clone3(args, size, fn, arg);
}

// vfork cannot be wrapped by a function that returns twice into its
// caller's frame: the count is kept, and a fork that, like vfork, runs no
// fork handlers stands in for it.
extern "C" pid_t __wrap_vfork(void) {
  vfork_calls = vfork_calls + 1;
  pid_t pid = tvk_test::ForkWithoutHandlers();
  if (pid == 0 && release_read_fd >= 0) {
    // The child goes on only once the parent waits (or the test lets it).
    close(release_write_fd);
    char byte;
    while (read(release_read_fd, &byte, 1) < 0 && errno == EINTR) {
    }
  }
  return pid;
}

// The parent's wait for the child's report lets a held-back child go on.
extern "C" int __real_poll(struct pollfd *fds, nfds_t count, int timeout);
extern "C" int __wrap_poll(struct pollfd *fds, nfds_t count, int timeout) {
  if (release_write_fd >= 0) {
    close(release_write_fd);
    release_write_fd = -1;
  }
  return __real_poll(fds, count, timeout);
}

extern "C" unsigned __wrap_sleep(unsigned seconds) {
  sleeps.push_back(seconds);
  return 0;
}

extern "C" void *__real_malloc(size_t size);
extern "C" void *__wrap_malloc(size_t size) {
  if (refuse_malloc_of != 0 && size == refuse_malloc_of) {
    refuse_malloc_of = 0;
    return nullptr;
  }
  return __real_malloc(size);
}

namespace {

// Starts the probe, which exits with 3; true when it ran.
bool ProbeRuns() {
  pex_pipeline *pipeline = pex_init(0, "clone3-test", nullptr);
  char *argv[] = {const_cast<char *>("probe"), const_cast<char *>("exit"), const_cast<char *>("3"),
                  nullptr};
  const char *err_text = nullptr;
  int err_number = 0;
  int pid = pex_unix_backend.exec_child(pipeline, 0, TVK_PROBE, argv, nullptr, 0, 1, 2, -1,
                                        &err_text, &err_number);
  int status = 0;
  bool ran =
      pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 3;
  pex_free(pipeline);
  return ran;
}

// Any answer but a lack for the moment is a refusal: an old kernel's, and
// whatever number a seccomp filter gives (EACCES, EBUSY in some sandboxes),
// which must never be slept on and retried.
TEST(PexUnixClone3Test, RefusalFallsBackToVforkAndIsRemembered) {
  for (long refusal : {ENOSYS, EINVAL, EPERM, EACCES, EBUSY, ENOTSUP}) {
    SCOPED_TRACE(refusal);
    int status = tvk_test::RunInChild([&] {
      clone3_answer = -refusal;
      CHILD_CHECK(ProbeRuns());
      CHILD_CHECK(clone3_calls == 1 && vfork_calls == 1);
      // Remembered: the next start goes to vfork at once.
      CHILD_CHECK(ProbeRuns());
      CHILD_CHECK(clone3_calls == 1 && vfork_calls == 2);
      return 0;
    });
    EXPECT_EQ(status, 0);
  }
}

// The same refusal from the kernel itself: a seccomp filter, as sandboxes
// install them, answers clone3 with an error number of its own.  The start
// falls through to vfork at once; a retry of clone3 would fail it.
TEST(PexUnixClone3Test, SeccompFilterRefusingClone3LeavesTheStartToVfork) {
  SKIP_UNDER_EMULATOR("a seccomp filter sees the emulator's own system calls");
  for (int answer : {EACCES, EBUSY}) {
    SCOPED_TRACE(answer);
    int status = tvk_test::RunInChild([&] {
      CHILD_CHECK(tvk_test::RefuseSystemCall(SYS_clone3, answer));
      CHILD_CHECK(ProbeRuns());
      CHILD_CHECK(vfork_calls == 1);
      CHILD_CHECK(ProbeRuns());
      CHILD_CHECK(clone3_calls == 1 && vfork_calls == 2);
      return 0;
    });
    EXPECT_EQ(status, 0);
  }
}

// Whether this kernel starts a child by clone3 with CLONE_CLEAR_SIGHAND (Linux
// 5.5 and later, outside valgrind and filters), asked of the kernel itself.
bool KernelStartsByClone3() {
  struct clone3_args args = {};
  args.flags = kCloneClearSighand;
  args.exit_signal = SIGCHLD;
  long pid = syscall(SYS_clone3, &args, sizeof args);
  if (pid == 0) syscall(SYS_exit, 0);  // a copy of this process: nothing else
  if (pid < 0) return false;
  int status;
  return waitpid(static_cast<pid_t>(pid), &status, 0) == pid;
}

// A vfork that does not hold the parent (an emulation by fork, as valgrind
// makes it): the parent waits for the child's report.  The child here goes
// on only once the parent waits, so a parent that read without waiting
// would find nothing and take the failed start for a success.
TEST(PexUnixClone3Test, ParentThatVforkDoesNotHoldWaitsForTheReport) {
  int status = tvk_test::RunInChild([&] {
    clone3_answer = -ENOSYS;
    int release[2];
    CHILD_CHECK(pipe(release) == 0);
    release_read_fd = release[0];
    release_write_fd = release[1];
    pex_pipeline *pipeline = pex_init(0, "clone3-test", nullptr);
    char *argv[] = {const_cast<char *>("gone"), nullptr};
    const char *err_text = nullptr;
    int err_number = 0;
    int pid = pex_unix_backend.exec_child(pipeline, 0, "/nonexistent/tvk-gone", argv, nullptr, 0, 1,
                                          2, -1, &err_text, &err_number);
    if (release_write_fd >= 0) close(release_write_fd);  // a parent that did not wait
    pex_free(pipeline);
    CHILD_CHECK(vfork_calls == 1);
    CHILD_CHECK(pid == -1);
    CHILD_CHECK(err_text != nullptr && std::string(err_text) == "execv");
    CHILD_CHECK(err_number == ENOENT);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(PexUnixClone3Test, StartsByClone3WhereTheKernelAllowsIt) {
  if (!TVK_SPAWN_WITH_CLONE3) GTEST_SKIP() << "this build starts children by vfork alone";
  if (!KernelStartsByClone3())
    GTEST_SKIP() << "the kernel refuses clone3 with CLONE_CLEAR_SIGHAND (before Linux 5.5)";
  int status = tvk_test::RunInChild([&] {
    CHILD_CHECK(ProbeRuns());
    CHILD_CHECK(ProbeRuns());
    CHILD_CHECK(clone3_calls == 2 && vfork_calls == 0);
    CHILD_CHECK(stacks_fit);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(PexUnixClone3Test, LackForTheMomentIsNoRefusal) {
  // What clone3 lacks for one start is not held against it: EAGAIN (out of
  // processes) is slept on and retried by clone3; no memory, in the kernel
  // or for the child's stack, has this one start made by vfork at once.
  // Either way the next start is by clone3 again.
  struct Case {
    const char *what;
    long fail_once;
    size_t refuse_malloc;
    int vforks;
    std::vector<unsigned> slept;
  };
  const Case cases[] = {
      {"EAGAIN", -EAGAIN, 0, 0, {1}},
      {"ENOMEM", -ENOMEM, 0, 1, {}},
      {"no memory for the stack", 0, 16 * 1024, 1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int status = tvk_test::RunInChild([&] {
      clone3_answer = kStandIn;  // whatever this kernel allows
      fail_once_with = c.fail_once;
      refuse_malloc_of = c.refuse_malloc;
      CHILD_CHECK(ProbeRuns());
      CHILD_CHECK(vfork_calls == c.vforks);
      CHILD_CHECK(sleeps == c.slept);
      int calls = clone3_calls;
      CHILD_CHECK(ProbeRuns());
      CHILD_CHECK(clone3_calls == calls + 1 && vfork_calls == c.vforks);
      return 0;
    });
    EXPECT_EQ(status, 0);
  }
}

TEST(PexUnixClone3Test, StartThatKeepsFailingReportsThePositiveErrorNumber) {
  int status = tvk_test::RunInChild([&] {
    clone3_answer = -EAGAIN;
    pex_pipeline *pipeline = pex_init(0, "clone3-test", nullptr);
    char *argv[] = {const_cast<char *>("probe"), nullptr};
    const char *err_text = nullptr;
    int err_number = 0;
    int pid = pex_unix_backend.exec_child(pipeline, 0, TVK_PROBE, argv, nullptr, 0, 1, 2, -1,
                                          &err_text, &err_number);
    pex_free(pipeline);
    CHILD_CHECK(pid == -1);
    CHILD_CHECK(err_text != nullptr && std::string(err_text) == "vfork");
    CHILD_CHECK(err_number == EAGAIN);
    CHILD_CHECK((sleeps == std::vector<unsigned>{1, 2, 4, 8}));
    CHILD_CHECK(clone3_calls == 4 && vfork_calls == 0);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
