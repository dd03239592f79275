// The start of a child, the child's steps and the parent's finish: the
// body of pex_unix_exec_child.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "pex/unix/clone3_internal.h"
#include "pex/unix/descriptors_internal.h"
#include "pex/unix/exec_rule_internal.h"
#include "pex/unix/pex_unix.h"
#include "support/libc_compat.h"

static_assert(sizeof(exec_failure_record) == 16, "the error pipe carries 16-byte records");

namespace {

constexpr const char *kVfork = "vfork";
constexpr const char *kDup2 = "dup2";
constexpr const char *kClose = "close";

constexpr int kVforkAttempts = 4;

// The C library's untranslated text for error_number, from a table made
// before vfork: unlike strerror, this never allocates, so the vfork child may
// call it.  A number without a text is written as strerror writes it,
// "Unknown error N", into buffer.
const char *child_error_text(int error_number, char (&buffer)[32]) {
  if (const char *text = error_description(error_number)) return text;
  char digits[12];
  char *d = digits + sizeof digits;
  unsigned magnitude = error_number < 0 ? 0U - static_cast<unsigned>(error_number)
                                        : static_cast<unsigned>(error_number);
  do *--d = static_cast<char>('0' + magnitude % 10);
  while ((magnitude /= 10) != 0);
  if (error_number < 0) *--d = '-';
  constexpr char kUnknown[] = "Unknown error ";
  memcpy(buffer, kUnknown, sizeof kUnknown - 1);
  size_t length = static_cast<size_t>(digits + sizeof digits - d);
  memcpy(buffer + sizeof kUnknown - 1, d, length);
  buffer[sizeof kUnknown - 1 + length] = '\0';
  return buffer;
}

// Everything the vfork child needs, gathered before vfork: the child reads
// it, and writes no memory the parent reads afterwards but the mark.  Filled
// by name.
struct ChildSetup {
  const char *program_name;  // for the message when no error pipe exists
  int flags;
  int in, out, err;       // moved onto 0, 1 and 2
  int close_fd;           // closed in the child, or -1
  int report_read_fd;     // the error pipe's read end, closed in the child, or -1
  int report_fd;          // the error pipe's write end, or -1
  sigset_t *caller_mask;  // the caller's mask, as the start that blocked signals found it
  ChildExec exec;
  // Set for a child whose handlers the kernel cleared as it made it.
  bool handlers_cleared;
  // Set by the child as it starts.  The parent sees it set only where the
  // child runs in its memory (vfork, clone3 with CLONE_VM), which holds the
  // parent until the child has exec'd or ended; an emulated vfork (valgrind
  // makes a fork of it) leaves it unset, and the parent must wait.
  volatile int *shared_mark;
};

// The child's steps: reset the handlers (unless the kernel has), redirect,
// restore the caller's mask, exec, and report a failure and _exit; the
// handlers go first, so that none runs while the child works.  They run in
// the child, in the parent's memory, with every signal blocked until just
// before the exec: they call nothing but sigaction, sigprocmask, dup2,
// close, execve, write, strlen, error_description and _exit, allocate
// nothing and write no memory the parent reads afterwards.

// A handler of the caller's must not run in the child (it would run in the
// parent's memory): handled signals go back to their default, as the
// platform's own spawn routines do.  Ignored ones stay ignored, as exec
// keeps them.
void reset_handlers() {
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction current;
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_DFL &&
        current.sa_handler != SIG_IGN)
      sigaction(signal_number, &default_action, nullptr);
  }
}

// Records a failed call and its errno; false, for the caller to stop.
bool failed(exec_failure_record &record, const char *call) {
  record.failed_call = call;
  record.error_number = errno;
  return false;
}

// Moves from onto target and closes from, unless it is already in place.
bool redirect(int from, int target, exec_failure_record &record) {
  if (from == target) return true;
  if (dup2(from, target) < 0) return failed(record, kDup2);
  if (close(from) < 0) return failed(record, kClose);
  return true;
}

// The child's descriptors as setup asks; false at the first call that fails.
bool redirect_all(const ChildSetup &setup, exec_failure_record &record) {
  if (!redirect(setup.in, 0, record) || !redirect(setup.out, 1, record) ||
      !redirect(setup.err, 2, record))
    return false;
  if (setup.close_fd >= 0 && close(setup.close_fd) < 0) return failed(record, kClose);
  if ((setup.flags & PEX_ERR_INTO_OUT) && dup2(1, 2) < 0) return failed(record, kDup2);
  return true;
}

// Hands the failure to the parent through the error pipe in one write (the
// record is far below PIPE_BUF, so the write is atomic), or, with no pipe or
// a write that fell short, tells it on descriptor 2 in eight writes.
[[noreturn]] void report_and_exit(const ChildSetup &setup, const exec_failure_record &record) {
  if (setup.report_fd >= 0 && write(setup.report_fd, &record, sizeof record) == sizeof record)
    _exit(255);
  const char *name = setup.program_name != nullptr ? setup.program_name : "";
  char unknown_error[32];
  const char *const parts[] = {name,
                               ": error trying to exec '",
                               setup.exec.executable,
                               "': ",
                               record.failed_call,
                               ": ",
                               child_error_text(record.error_number, unknown_error),
                               "\n"};
  bool write_failed = false;
  for (const char *part : parts)
    if (write(2, part, strlen(part)) < 0) write_failed = true;
  _exit(write_failed ? 254 : 255);
}

// The environment goes to the exec itself: the process's environ, shared
// with the parent and its other threads, is never changed.
[[noreturn]] void run_child(const ChildSetup &setup) {
  *setup.shared_mark = 1;
  if (setup.report_read_fd >= 0) close(setup.report_read_fd);
  if (!setup.handlers_cleared) reset_handlers();
  exec_failure_record record = {};
  if (redirect_all(setup, record)) {
    sigprocmask(SIG_SETMASK, setup.caller_mask, nullptr);
    run_program(setup.exec);
    failed(record, setup.exec.failed_call);
  }
  report_and_exit(setup, record);
}

// clone3 starts the child where the kernel lets it: CLONE_CLEAR_SIGHAND
// sets every handled signal back to its default as the child is made (the
// ignored stay ignored), so no handler of the caller's can run in it and it
// needs no loop of sigaction calls.  Once the kernel refuses (ENOSYS before
// Linux 5.3 and under valgrind, EINVAL where CLONE_CLEAR_SIGHAND is unknown
// before 5.5, EPERM, EACCES or any other number a seccomp filter answers),
// the process starts its children with vfork and the loop alone.  Only a
// lack for the moment is no refusal: EAGAIN (too many processes) is waited
// out and retried, and ENOMEM has this one start made by vfork.
std::atomic<bool> clone3_refused{false};

bool refuses_clone3(long error_number) {
  return error_number != EAGAIN && error_number != ENOMEM;
}

int clone3_child(void *setup) {
  run_child(*static_cast<const ChildSetup *>(setup));
}

// The room the child runs in: its frames are few and small (redirections,
// the mask, the exec, the report).
constexpr size_t kChildStack = size_t{16} * 1024;

// One start by clone3: the child's id, or -errno.  The child runs on a stack
// of its own, taken from the allocator for the start and given back once the
// parent resumes: CLONE_VFORK holds the parent until the child has called
// exec or _exit, and the child never returns through the caller's frames.
// On the caller's own stack the room might not be there to grow into (a
// tight address-space limit ends a program whose stack cannot grow with
// SIGSEGV); from the allocator, a refusal is an answer (-ENOMEM).
long start_by_clone3(const ChildSetup &setup) {
  void *stack = malloc(kChildStack);
  if (stack == nullptr) return -ENOMEM;
  ChildSetup cleared = setup;
  cleared.handlers_cleared = true;
  struct clone3_args args = {};
  args.flags = kCloneVm | kCloneVfork | kCloneClearSighand;
  args.exit_signal = SIGCHLD;
  args.stack = reinterpret_cast<uint64_t>(stack);
  args.stack_size = kChildStack;
  long started = tvk_clone3(&args, sizeof args, clone3_child, &cleared);
  free(stack);
  return started;
}

// One start by vfork: the child's id, or -1 with errno.  vfork returns twice
// into this frame, and the child runs in it in between; the parent reads
// nothing of it afterwards but vfork's own answer.
[[gnu::noinline]] pid_t start_by_vfork(const ChildSetup &setup) {
  volatile pid_t pid = vfork();
  if (pid == 0) run_child(setup);
  return pid;
}

// One attempt: by clone3 unless the kernel has refused it, else by vfork,
// which needs less (no stack of its own, no new flag).  The child's id, or
// -1 with errno.
pid_t start_once(const ChildSetup &setup) {
  if (!clone3_refused.load(std::memory_order_relaxed)) {
    long cloned = start_by_clone3(setup);
    if (cloned >= 0) return static_cast<pid_t>(cloned);
    if (refuses_clone3(-cloned))
      clone3_refused.store(true, std::memory_order_relaxed);
    else if (cloned != -ENOMEM) {
      errno = static_cast<int>(-cloned);
      return -1;
    }
  }
  return start_by_vfork(setup);
}

// One attempt with every signal blocked, from before the start until the
// parent has resumed (no handler may run in the child, which shares this
// memory), and descriptor creation held off; the caller's mask, which the
// blocking call itself hands back for the child, is back on return.
pid_t start_blocked(const ChildSetup &setup) {
  sigset_t all;
  memset(&all, 0xff, sizeof all);  // every signal; the kernel keeps out what it must
  sigprocmask(SIG_BLOCK, &all, setup.caller_mask);
  lock_descriptor_creation();
  pid_t pid = start_once(setup);
  int saved = errno;
  unlock_descriptor_creation();
  sigprocmask(SIG_SETMASK, setup.caller_mask, nullptr);
  errno = saved;
  return pid;
}

// Starts the child, tried kVforkAttempts times, sleeping 1, 2, 4 and 8
// seconds after each failure (with the caller's mask, so its signals are
// handled meanwhile).  Returns the child's process id, or -1 with
// *start_errno.
pid_t start_child(const ChildSetup &setup, int *start_errno) {
  unsigned delay = 1;
  for (int attempt = 0; attempt < kVforkAttempts; ++attempt, delay *= 2) {
    pid_t pid = start_blocked(setup);
    if (pid > 0) return pid;
    *start_errno = errno;
    sleep(delay);
  }
  return -1;
}

// The child's report from the error pipe's read end (closed here), or a
// record with no failed call when there is no pipe or the exec succeeded.
// Where the parent was held until the child had exec'd or ended, a report is
// in the pipe by now or never comes: the read end is non-blocking, and the
// read never waits for end-of-file, which another process holding a copy of
// the write end (a child forked by another thread meanwhile) would delay for
// as long as it lives.  Where it was not held, the read waits for the report
// or the end of the child's copy.
exec_failure_record read_child_report(int read_fd, bool parent_was_held) {
  exec_failure_record report = {};
  if (read_fd < 0) return report;
  if (!parent_was_held) {
    struct pollfd readable = {read_fd, POLLIN, 0};
    while (poll(&readable, 1, -1) < 0 && errno == EINTR) {
    }
  }
  // The record is written whole or not at all: a short read is no report.
  if (read(read_fd, &report, sizeof report) != sizeof report) report.failed_call = nullptr;
  close(read_fd);
  return report;
}

// Releases the parent's copies of the descriptors the running child took.
// They are released even when one close fails (Linux frees the descriptor
// all the same), and the first failure is reported, so that nothing is
// closed twice and the child is still waited for.  True when every close
// succeeded.
bool release_parent_copies(const ChildSetup &setup, const char **err_text, int *err_number) {
  const int targets[] = {0, 1, 2};
  const int given[] = {setup.in, setup.out, setup.err};
  bool close_failed = false;
  for (int i = 0; i < 3; ++i) {
    if (given[i] != targets[i] && close(given[i]) < 0 && !close_failed) {
      close_failed = true;
      *err_text = kClose;
      *err_number = errno;
    }
  }
  return !close_failed;
}

// What the parent does once the start is over: the child's id, or -1 with
// the failed call's name and error number (the start's own, or the child's
// report, after the child has been reaped so that no zombie is left).
int finish_start(const ChildSetup &setup, pid_t pid, int start_errno, const char **err_text,
                 int *err_number) {
  if (setup.report_fd >= 0) close(setup.report_fd);
  if (pid < 0) {
    if (setup.report_read_fd >= 0) close(setup.report_read_fd);
    *err_text = kVfork;
    *err_number = start_errno;
    return -1;
  }
  exec_failure_record report = read_child_report(setup.report_read_fd, *setup.shared_mark != 0);
  if (report.failed_call != nullptr) {
    // The child wrote its report just before _exit.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    *err_text = report.failed_call;
    *err_number = report.error_number;
    return -1;
  }
  release_parent_copies(setup, err_text, err_number);
  return pid;
}

}  // namespace

int pex_unix_exec_child(struct pex_pipeline *pipeline, int flags, const char *executable,
                        char *const *argv, char *const *env, int child_stdin, int child_stdout,
                        int child_stderr, int child_close_fd, const char **err_text,
                        int *err_number) {
  prepare_error_descriptions();
  int error_pipe[2];
  if (!library_pipe(error_pipe, true)) error_pipe[0] = error_pipe[1] = -1;
  sigset_t caller_mask;
  volatile int shared_mark = 0;
  const ChildSetup setup = {.program_name = pipeline->program_name,
                            .flags = flags,
                            .in = child_stdin,
                            .out = child_stdout,
                            .err = child_stderr,
                            .close_fd = child_close_fd,
                            .report_read_fd = error_pipe[0],
                            .report_fd = error_pipe[1],
                            .caller_mask = &caller_mask,
                            .exec = prepare_exec(flags, executable, argv, env),
                            .handlers_cleared = false,
                            .shared_mark = &shared_mark};

  int start_errno = 0;
  pid_t pid = start_child(setup, &start_errno);
  free(setup.exec.candidate);
  free(static_cast<void *>(setup.exec.script_argv));
  return finish_start(setup, pid, start_errno, err_text, err_number);
}
