#include "pex/unix/pex_unix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/xmalloc.h"

extern char **environ;

static_assert(sizeof(exec_failure_record) == 16, "the error pipe carries 16-byte records");

namespace {

constexpr const char *kVfork = "vfork";
constexpr const char *kDup2 = "dup2";
constexpr const char *kClose = "close";
constexpr const char *kExecv = "execv";
constexpr const char *kExecvp = "execvp";
constexpr const char *kWait = "wait";

constexpr int kVforkAttempts = 4;

// Runs in the vfork child, in the parent's memory: it calls nothing but
// dup2, close, exec, write, strlen, xstrerror and _exit, allocates nothing
// and writes no memory the parent reads afterwards except environ.
[[noreturn]] void run_child(const pex_pipeline *pipeline, int flags, const char *executable,
                            char *const *argv, char *const *env, int child_stdin, int child_stdout,
                            int child_stderr, int child_close_fd, int report_fd) {
  exec_failure_record record = {};

  // Moves from onto target and closes from, unless it is already in place.
  auto redirect = [&record](int from, int target) {
    if (from == target) return true;
    if (dup2(from, target) < 0) {
      record.failed_call = kDup2;
      record.error_number = errno;
      return false;
    }
    if (close(from) < 0) {
      record.failed_call = kClose;
      record.error_number = errno;
      return false;
    }
    return true;
  };

  if (redirect(child_stdin, 0) && redirect(child_stdout, 1) && redirect(child_stderr, 2)) {
    if (child_close_fd >= 0 && close(child_close_fd) < 0) {
      record.failed_call = kClose;
      record.error_number = errno;
    } else if ((flags & PEX_ERR_INTO_OUT) && dup2(1, 2) < 0) {
      record.failed_call = kDup2;
      record.error_number = errno;
    } else {
      if (env != nullptr) environ = const_cast<char **>(env);
      if (flags & PEX_PATH_SEARCH) {
        execvp(executable, argv);
        record.failed_call = kExecvp;
      } else {
        execv(executable, argv);
        record.failed_call = kExecv;
      }
      record.error_number = errno;
    }
  }

  if (report_fd >= 0 && write(report_fd, &record, sizeof record) == sizeof record) _exit(255);

  const char *name = pipeline->program_name != nullptr ? pipeline->program_name : "";
  const char *const parts[] = {
      name, ": error trying to exec '",     executable, "': ", record.failed_call,
      ": ", xstrerror(record.error_number), "\n"};
  bool write_failed = false;
  for (const char *part : parts)
    if (write(2, part, strlen(part)) < 0) write_failed = true;
  _exit(write_failed ? 254 : 255);
}

}  // namespace

int pex_unix_open_read(struct pex_pipeline *, const char *name, int) {
  return open(name, O_RDONLY);
}

int pex_unix_open_write(struct pex_pipeline *, const char *name, int, int append) {
  return open(name, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0666);
}

int pex_unix_exec_child(struct pex_pipeline *pipeline, int flags, const char *executable,
                        char *const *argv, char *const *env, int child_stdin, int child_stdout,
                        int child_stderr, int child_close_fd, const char **err_text,
                        int *err_number) {
  // vfork returns twice into this frame, and the child runs in it in
  // between: what the parent reads afterwards is re-read from memory.
  int fds[2];
  volatile bool have_error_pipe = pipe2(fds, O_CLOEXEC) == 0;
  volatile int error_read_fd = have_error_pipe ? fds[0] : -1;
  volatile int error_write_fd = have_error_pipe ? fds[1] : -1;
  char **volatile saved_environ = environ;
  volatile unsigned delay = 1;
  volatile int vfork_errno = 0;
  volatile pid_t pid = -1;

  volatile int attempts = 0;
  while (attempts < kVforkAttempts) {
    pid = vfork();
    if (pid == 0) {
      if (have_error_pipe) close(error_read_fd);
      run_child(pipeline, flags, executable, argv, env, child_stdin, child_stdout, child_stderr,
                child_close_fd, error_write_fd);
    }
    if (pid > 0) break;
    vfork_errno = errno;
    sleep(delay);
    delay = delay * 2;
    attempts = attempts + 1;
  }

  environ = saved_environ;

  if (pid < 0) {
    if (have_error_pipe) {
      close(error_read_fd);
      close(error_write_fd);
    }
    *err_text = kVfork;
    *err_number = vfork_errno;
    return -1;
  }

  exec_failure_record report = {};
  if (have_error_pipe) {
    close(error_write_fd);
    // A successful exec closes the child's copy: end-of-file, nothing read.
    if (read(error_read_fd, &report, sizeof report) != sizeof report) report.failed_call = nullptr;
    close(error_read_fd);
  }

  if (report.failed_call != nullptr) {
    // The child wrote its report just before _exit: reap it at once, so that
    // a failed start leaves no zombie behind.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    *err_text = report.failed_call;
    *err_number = report.error_number;
    return -1;
  }

  // The child runs.  The parent's copies are released even when one close
  // fails (Linux frees the descriptor all the same), and the child is
  // returned with the first failure, so that nothing is closed twice and the
  // child is still waited for.
  const int targets[] = {0, 1, 2};
  const int given[] = {child_stdin, child_stdout, child_stderr};
  bool close_failed = false;
  for (int i = 0; i < 3; ++i) {
    if (given[i] != targets[i] && close(given[i]) < 0 && !close_failed) {
      close_failed = true;
      *err_text = kClose;
      *err_number = errno;
    }
  }
  return pid;
}

int pex_unix_close(struct pex_pipeline *, int fd) {
  return close(fd);
}

int pex_unix_wait(struct pex_pipeline *, int pid, int *status, struct pex_cpu_times *times,
                  int done, const char **err_text, int *err_number) {
  if (done) kill(pid, SIGTERM);

  // A signal handled while waiting does not lose the child: wait again.
  pid_t waited;
  if (times != nullptr) {
    struct rusage usage;
    do waited = wait4(pid, status, 0, &usage);
    while (waited < 0 && errno == EINTR);
    times->utime_sec = usage.ru_utime.tv_sec;
    times->utime_usec = usage.ru_utime.tv_usec;
    times->stime_sec = usage.ru_stime.tv_sec;
    times->stime_usec = usage.ru_stime.tv_usec;
  } else {
    do waited = waitpid(pid, status, 0);
    while (waited < 0 && errno == EINTR);
  }
  if (waited < 0) {
    *err_text = kWait;
    *err_number = errno;
    return -1;
  }
  return 0;
}

int pex_unix_pipe(struct pex_pipeline *, int *fds, int) {
  return pipe(fds);
}

FILE *pex_unix_fdopenr(struct pex_pipeline *, int fd, int) {
  return fdopen(fd, "r");
}

FILE *pex_unix_fdopenw(struct pex_pipeline *, int fd, int) {
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) return nullptr;
  return fdopen(fd, "w");
}

void pex_unix_cleanup(struct pex_pipeline *) {}

const struct pex_backend pex_unix_backend = {
    pex_unix_open_read, pex_unix_open_write, pex_unix_exec_child, pex_unix_close,   pex_unix_wait,
    pex_unix_pipe,      pex_unix_fdopenr,    pex_unix_fdopenw,    pex_unix_cleanup,
};

struct pex_pipeline *pex_init(int flags, const char *program_name, const char *temp_base) {
  return pex_init_common(flags, program_name, temp_base, &pex_unix_backend);
}
