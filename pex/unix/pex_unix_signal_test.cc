// Linked with --wrap=execv: when told, the child raises SIGURG at itself
// just before its exec, as a signal from outside might arrive in that
// window.  A handler of the caller's must never run there: the child shares
// the caller's memory until its exec.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pex/pex.h"
#include "pex/unix/pex_unix.h"

namespace {
volatile bool raise_before_exec = false;
volatile pid_t handler_ran_in = 0;
}  // namespace

extern "C" int __real_execv(const char *path, char *const *argv);
extern "C" int __wrap_execv(const char *path, char *const *argv) {
  if (raise_before_exec) raise(SIGURG);
  return __real_execv(path, argv);
}

namespace {

TEST(PexUnixSignalTest, CallersHandlerNeverRunsInTheChild) {
  struct sigaction record = {}, old_action;
  record.sa_handler = [](int) { handler_ran_in = getpid(); };
  sigemptyset(&record.sa_mask);
  ASSERT_EQ(sigaction(SIGURG, &record, &old_action), 0);
  raise_before_exec = true;
  char *argv[] = {const_cast<char *>("probe"), const_cast<char *>("exit"), const_cast<char *>("6"),
                  nullptr};
  int status = -1, err_number = 0;
  const char *failure = pex_one(PEX_FINAL_STAGE, TVK_PROBE, argv, "signal-test", nullptr, nullptr,
                                &status, &err_number);
  raise_before_exec = false;
  sigaction(SIGURG, &old_action, nullptr);
  EXPECT_EQ(failure, nullptr);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 6) << status;
  EXPECT_EQ(handler_ran_in, 0) << "the caller's handler ran in process " << handler_ran_in;

  // The caller's own mask is as it was.
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGURG));
}

}  // namespace
