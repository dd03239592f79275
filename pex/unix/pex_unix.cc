// The back end's table: the descriptors, the waits and the streams; the
// start of a child is pex/unix/start.cc's.
#include "pex/unix/pex_unix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pex/unix/descriptors_internal.h"

namespace {

// Carries out a pipeline's descriptor, wait and stream operations with plain system calls,
// gathered in one constant table that pex_init passes to pex_init_common. The functions defined
// here ignore their pipeline argument and keep no state, so only descriptors and process ids link
// one call to the next. Failure is -1 or null; the wait also hands out a text and an error number.
constexpr const char *kWait = "wait";

}  // namespace

int pex_unix_open_read(struct pex_pipeline *, const char *name, int) {
  return above_standard(open(name, O_RDONLY | O_CLOEXEC));
}

int pex_unix_open_write(struct pex_pipeline *, const char *name, int, int append) {
  return above_standard(
      open(name, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666));
}

int pex_unix_close(struct pex_pipeline *, int fd) {
  return close(fd);
}

int pex_unix_wait(struct pex_pipeline *, int pid, int *status, struct pex_cpu_times *times,
                  int done, const char **err_text, int *err_number) {
  // The result is ignored: a child that has ended but was not yet waited for still yields its
  // status below.
  if (done) kill(pid, SIGTERM);

  // A signal handled while waiting does not lose the child: wait again.
  pid_t waited;
  if (times != nullptr) {
    struct rusage usage = {};  // a failed wait4 leaves it untouched
    do waited = wait4(pid, status, 0, &usage);
    while (waited < 0 && errno == EINTR);
    // Copied even after a failed wait, when the caller gets zeros.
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
  // The status is the raw wait encoding: an exit with 3 reads as 768 until WEXITSTATUS unpacks it.
  return 0;
}

int pex_unix_pipe(struct pex_pipeline *, int *fds, int) {
  return library_pipe(fds) ? 0 : -1;
}

FILE *pex_unix_fdopenr(struct pex_pipeline *, int fd, int) {
  return fdopen(fd, "r");
}

FILE *pex_unix_fdopenw(struct pex_pipeline *, int fd, int) {
  // A later child that kept a copy of a pipe's write end across its exec would keep the reader
  // from seeing end-of-file.
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) return nullptr;
  return fdopen(fd, "w");
}

void pex_unix_cleanup(struct pex_pipeline *) {}

// Filled by position, so the order must follow the members of pex_backend.
const struct pex_backend pex_unix_backend = {
    pex_unix_open_read, pex_unix_open_write, pex_unix_exec_child, pex_unix_close,   pex_unix_wait,
    pex_unix_pipe,      pex_unix_fdopenr,    pex_unix_fdopenw,    pex_unix_cleanup,
};

struct pex_pipeline *pex_init(int flags, const char *program_name, const char *temp_base) {
  return pex_init_common(flags, program_name, temp_base, &pex_unix_backend);
}
