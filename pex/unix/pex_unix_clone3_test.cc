// Linked with --wrap=tvk_clone3 and --wrap=vfork: the start by clone3 can be
// refused or failed at will, and the starts by vfork are counted (and made
// by fork).  A refusal
// is remembered for the process, so each case runs in a process of its own.
#include <errno.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pex/unix/pex_unix.h"
#include "tests/support/test_support.h"

struct clone3_args;

namespace {
volatile long clone3_answer = 0;   // 0: the real call; else returned as it is
volatile long fail_once_with = 0;  // returned by the next call alone
volatile int clone3_calls = 0, vfork_calls = 0;
}  // namespace

extern "C" long __real_tvk_clone3(struct clone3_args *args, size_t size, int (*fn)(void *),
                                  void *arg);
extern "C" long __wrap_tvk_clone3(struct clone3_args *args, size_t size, int (*fn)(void *),
                                  void *arg) {
  clone3_calls = clone3_calls + 1;
  if (long once = fail_once_with; once != 0) {
    fail_once_with = 0;
    return once;
  }
  return clone3_answer != 0 ? clone3_answer : __real_tvk_clone3(args, size, fn, arg);
}

// vfork cannot be wrapped by a function that returns twice into its
// caller's frame: the count is kept, and a fork that, like vfork, runs no
// fork handlers stands in for it.
extern "C" pid_t __wrap_vfork(void) {
  vfork_calls = vfork_calls + 1;
  return tvk_test::ForkWithoutHandlers();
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

TEST(PexUnixClone3Test, StartsByClone3WhereTheKernelAllowsIt) {
  int status = tvk_test::RunInChild([&] {
    CHILD_CHECK(ProbeRuns());
    // A kernel without it (before Linux 5.3) refuses the first time.
    if (vfork_calls != 0) return 77;
    CHILD_CHECK(ProbeRuns());
    CHILD_CHECK(clone3_calls == 2 && vfork_calls == 0);
    return 0;
  });
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "clone3 with CLONE_CLEAR_SIGHAND is refused here (an older kernel, or a "
                    "build that starts children by vfork alone)";
  EXPECT_EQ(status, 0);
}

TEST(PexUnixClone3Test, OtherFailureIsAFailedAttemptNotARefusal) {
  int status = tvk_test::RunInChild([&] {
    // Out of processes for a moment: the attempt fails, and after the
    // back-off's first second the next is made by clone3 again.
    fail_once_with = -EAGAIN;
    CHILD_CHECK(ProbeRuns());
    if (vfork_calls != 0) return 77;  // the kernel refuses clone3 itself
    CHILD_CHECK(clone3_calls == 2);
    return 0;
  });
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "clone3 with CLONE_CLEAR_SIGHAND is refused here (an older kernel, or a "
                    "build that starts children by vfork alone)";
  EXPECT_EQ(status, 0);
}

}  // namespace
