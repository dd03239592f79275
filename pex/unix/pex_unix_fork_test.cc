// A caller with other threads that fork: a process forked while a start is
// under way (a daemon's helper, a fork without exec) must neither hold that
// start up nor inherit a lock that stops its own starts.
//
// Linked with --wrap=sigprocmask and --wrap=pipe, so that a process can be
// forked at two chosen moments of a start: once the error pipe exists (the
// start blocks every signal just after), and while the library holds its
// descriptor lock (only builds without pipe2 make a pipe in two steps under
// it).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "pex/pex.h"
#include "tests/support/test_support.h"
#include "tvk_libc.h"

namespace {

// The test's process, which the hooks act in (never in a start's child,
// which runs in the same memory).
pid_t test_process = 0;

// Armed with the release pipe: the next start forks a holder once its error
// pipe exists.  The holder keeps every descriptor it inherited until the
// release pipe's write end closes.
int release_read_fd = -1, release_write_fd = -1;
bool fork_holder = false;
pid_t holder = -1;

// A fork that runs no handler of pthread_atfork: it stands for another
// thread's fork at this very moment, which nothing in this process may
// hold up.
pid_t ForkHolder() {
  pid_t pid = tvk_test::ForkWithoutHandlers();
  if (pid == 0) {
    close(release_write_fd);
    char byte;
    while (read(release_read_fd, &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  return pid;
}

// Set for the next pipe the library makes: it runs, in this thread, while
// the descriptor lock is held (where there is one).
void (*at_next_pipe)() = nullptr;

}  // namespace

extern "C" int __real_sigprocmask(int how, const sigset_t *set, sigset_t *old);
extern "C" int __wrap_sigprocmask(int how, const sigset_t *set, sigset_t *old) {
  if (how == SIG_BLOCK && fork_holder && getpid() == test_process) {
    fork_holder = false;
    holder = ForkHolder();
  }
  return __real_sigprocmask(how, set, old);
}

extern "C" int __real_pipe(int ends[2]);
extern "C" int __wrap_pipe(int ends[2]) {
  if (at_next_pipe != nullptr && getpid() == test_process) {
    void (*hook)() = at_next_pipe;
    at_next_pipe = nullptr;
    hook();
  }
  return __real_pipe(ends);
}

namespace {

char *const *ProbeArgs(const char *exit_status) {
  static std::string status;
  status = exit_status;
  static char *args[] = {const_cast<char *>("probe"), const_cast<char *>("exit"), nullptr, nullptr};
  args[2] = status.data();
  return args;
}

TEST(PexUnixForkTest, ProcessForkedDuringAStartNeverHoldsItUp) {
  SKIP_UNDER_EMULATOR(
      "it runs vfork as fork, so the parent waits for the error pipe, which the held process keeps "
      "open");
  // The holder keeps its copy of the error pipe's write end for as long as
  // the test wishes: the start must be over (with its report, when the exec
  // failed) while the holder still lives.  A start that waited for the
  // pipe's end-of-file would wait for ever; the alarm is the watchdog.
  struct Case {
    const char *what;
    const char *program;
    const char *expected_error;  // null: runs, ends with 3
    int expected_errno;
  };
  const Case cases[] = {
      {"a program that runs", TVK_PROBE, nullptr, 0},
      {"a program that cannot be run", "/nonexistent/tvk-fork-test", "execvp", ENOENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int status = tvk_test::RunInChild([&] {
      alarm(60);
      test_process = getpid();
      int release[2];
      CHILD_CHECK(__real_pipe(release) == 0);
      release_read_fd = release[0];
      release_write_fd = release[1];
      fork_holder = true;
      int child_status = -1, err = 0;
      const char *failed = pex_one(PEX_FINAL_STAGE | PEX_PATH_SEARCH, c.program, ProbeArgs("3"),
                                   "fork-test", nullptr, nullptr, &child_status, &err);
      CHILD_CHECK(holder > 0);
      CHILD_CHECK(waitpid(holder, nullptr, WNOHANG) == 0);  // it still holds its copies
      if (c.expected_error == nullptr) {
        CHILD_CHECK(failed == nullptr);
        CHILD_CHECK(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 3);
      } else {
        CHILD_CHECK(failed != nullptr && strcmp(failed, c.expected_error) == 0);
        CHILD_CHECK(err == c.expected_errno);
      }
      close(release_write_fd);
      CHILD_CHECK(waitpid(holder, nullptr, 0) == holder);
      return 0;
    });
    EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        << "the start waited for the forked process to end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// The other thread of the next test, and what it reports.
int fork_request[2] = {-1, -1};  // a byte: fork now
int fork_began[2] = {-1, -1};    // a byte from this test's prepare handler
int forked[2] = {-1, -1};        // the forked child's id
bool fork_watched = false;

void NoteForkBegan() {
  if (fork_watched) {
    fork_watched = false;
    char byte = 'b';
    (void)!write(fork_began[1], &byte, 1);
  }
}

// Forks when asked; the forked child makes a start of its own and ends with
// 0 when the start ran the program, 1 when it did not.
void ForkOnRequest() {
  char byte;
  while (read(fork_request[0], &byte, 1) < 0 && errno == EINTR) {
  }
  pid_t pid = fork();
  if (pid == 0) {
    alarm(30);  // the watchdog of a start that hangs on an inherited lock
    int status = -1, err = 0;
    const char *failed = pex_one(PEX_FINAL_STAGE, TVK_PROBE, ProbeArgs("0"), "fork-test", nullptr,
                                 nullptr, &status, &err);
    _exit(failed == nullptr && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1);
  }
  (void)!write(forked[1], &pid, sizeof pid);
}

// True once the thread tid waits on a futex: a fork held up by a lock in a
// prepare handler.
bool WaitsOnALock(pid_t tid) {
  std::string syscall_line =
      tvk_test::ReadFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
  return syscall_line.rfind(std::to_string(SYS_futex) + " ", 0) == 0;
}

// Runs in the test's thread with the descriptor lock held: another thread
// forks now.  Either its fork waits for the lock (a handler of the
// library's holds it up until the lock is free), or it goes through and its
// child inherits the lock as it stands, held.
std::atomic<pid_t> forking_tid{0};
bool lock_was_held_at_fork = false;
bool fork_went_through_the_lock = false;

void ForkWhileTheLockIsHeld() {
  lock_was_held_at_fork = true;
  fork_watched = true;
  char byte = 'f';
  (void)!write(fork_request[1], &byte, 1);
  while (read(fork_began[0], &byte, 1) < 0 && errno == EINTR) {
  }
  struct pollfd done = {forked[0], POLLIN, 0};
  int ready = 0;
  while ((ready = poll(&done, 1, 10)) == 0 && !WaitsOnALock(forking_tid.load())) {
  }
  // A fork that ended while this thread still holds the lock did not wait
  // for it: its child may find the lock held by a thread it does not have.
  fork_went_through_the_lock = ready > 0;
}

TEST(PexUnixForkTest, ChildForkedByAnotherThreadDuringAStartMakesItsOwnStarts) {
  int status = tvk_test::RunInChild([&] {
    alarm(60);
    test_process = getpid();
    // One start first: whatever the library registers for forks is in
    // place before this test's own handler, which therefore runs first.
    int probe_status = -1, err = 0;
    CHILD_CHECK(pex_one(PEX_FINAL_STAGE, TVK_PROBE, ProbeArgs("0"), "fork-test", nullptr, nullptr,
                        &probe_status, &err) == nullptr);
    CHILD_CHECK(__real_pipe(fork_request) == 0 && __real_pipe(fork_began) == 0 &&
                __real_pipe(forked) == 0);
    CHILD_CHECK(pthread_atfork(NoteForkBegan, nullptr, nullptr) == 0);
    std::thread other([] {
      forking_tid = static_cast<pid_t>(syscall(SYS_gettid));
      ForkOnRequest();
    });
    while (forking_tid.load() == 0) std::this_thread::yield();
    at_next_pipe = ForkWhileTheLockIsHeld;
    CHILD_CHECK(pex_one(PEX_FINAL_STAGE, TVK_PROBE, ProbeArgs("0"), "fork-test", nullptr, nullptr,
                        &probe_status, &err) == nullptr);
    // Without a two-step pipe there is no lock: fork after the start.
    at_next_pipe = nullptr;
    if (!lock_was_held_at_fork) {
      char byte = 'f';
      CHILD_CHECK(write(fork_request[1], &byte, 1) == 1);
    }
    other.join();
    pid_t child = -1;
    CHILD_CHECK(read(forked[0], &child, sizeof child) == sizeof child && child > 0);
    int child_status = -1;
    CHILD_CHECK(waitpid(child, &child_status, 0) == child);
    if (WIFSIGNALED(child_status) && WTERMSIG(child_status) == SIGALRM) {
      fprintf(stderr, "the forked child's start hung on the lock it inherited\n");
      return 1;
    }
    CHILD_CHECK(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0);
    // The builds that make a pipe in two steps held the lock at the fork,
    // and the fork waited for it.
    CHILD_CHECK(lock_was_held_at_fork == !TVK_HAVE_PIPE2);
    CHILD_CHECK(!fork_went_through_the_lock);
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A handler that forks, run for a signal that arrives while the library
// holds its descriptor lock: the lock is held with signals blocked, so the
// handler runs once it is free, and its fork (whose handler takes the lock)
// goes through.  Where the lock was not, the handler would wait for ever on
// the lock its own thread holds; the alarm is the watchdog.
volatile sig_atomic_t handler_forked = 0;

void ForkInHandler(int) {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  if (pid > 0 && waitpid(pid, nullptr, 0) == pid) handler_forked = 1;
}

TEST(PexUnixForkTest, SignalHandlerThatForksDuringAStartNeverHangs) {
  int status = tvk_test::RunInChild([&] {
    alarm(60);
    test_process = getpid();
    struct sigaction action = {};
    action.sa_handler = ForkInHandler;
    CHILD_CHECK(sigaction(SIGUSR1, &action, nullptr) == 0);
    for (int run = 0; run < 3; ++run) {
      handler_forked = 0;
      at_next_pipe = [] { raise(SIGUSR1); };
      int probe_status = -1, err = 0;
      CHILD_CHECK(pex_one(PEX_FINAL_STAGE, TVK_PROBE, ProbeArgs("0"), "fork-test", nullptr, nullptr,
                          &probe_status, &err) == nullptr);
      CHILD_CHECK(WIFEXITED(probe_status) && WEXITSTATUS(probe_status) == 0);
      // Only the builds that make a pipe in two steps reach the hook.
      CHILD_CHECK(handler_forked == (TVK_HAVE_PIPE2 ? 0 : 1));
      at_next_pipe = nullptr;
    }
    return 0;
  });
  EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
      << "the handler's fork waited for the lock its own thread held";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
