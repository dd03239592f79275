/* The Unix back end of the pipeline library: vfork and exec, with a
 * close-on-exec error pipe through which a child that could not run its
 * program reports why. */
#ifndef TVK_PEX_UNIX_PEX_UNIX_H
#define TVK_PEX_UNIX_PEX_UNIX_H

#include <stdint.h>

#include "pex/pex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The operations table; shared by every pipeline, never changed.  On this
 * platform pex_init (pex/pex.h) binds a pipeline to it. */
extern const struct pex_backend pex_unix_backend;

/* What a child that could not run its program writes to the error pipe: the
 * failed call's text (one of the back end's constants, valid in the parent
 * since both share one program image until the exec) and its errno. */
struct exec_failure_record {
  const char *failed_call;
  int32_t error_number;
  int32_t padding;
};

/* Every binary argument is ignored: this platform makes no difference. */
int pex_unix_open_read(struct pex_pipeline *pipeline, const char *name, int binary);
int pex_unix_open_write(struct pex_pipeline *pipeline, const char *name, int binary, int append);
/* Returns the child's process id, or -1 with err_text ("vfork", "dup2",
 * "close", "execv" or "execvp") and err_number set.  A child that reported a
 * failed start has been waited for.  When the child runs but closing the
 * parent's copy of one of its descriptors fails, all three are released all
 * the same and the process id comes back with err_text "close" and that
 * close's errno.  Only PEX_PATH_SEARCH and PEX_ERR_INTO_OUT of flags matter.
 * With PEX_PATH_SEARCH a name without '/' is sought along the PATH of env
 * (of the process's environment when env is null; "/bin:/usr/bin" without
 * one) and a file without a program header runs through /bin/sh: execvpe's
 * search, with three differences, each the safer: an entry of PATH_MAX bytes
 * or more is passed over for the next (execvpe tries the working directory
 * first); an empty entry runs "./NAME" (execvpe: "NAME"); an entry ending in
 * '/' runs "DIR/NAME" (execvpe: "DIR//NAME").  The child is started by
 * clone3 where the kernel allows it, else by vfork; the start is tried four
 * times, sleeping 1, 2, 4 and 8 seconds after each failure, and a failure is
 * reported as "vfork" either way. */
int pex_unix_exec_child(struct pex_pipeline *pipeline, int flags, const char *executable,
                        char *const *argv, char *const *env, int child_stdin, int child_stdout,
                        int child_stderr, int child_close_fd, const char **err_text,
                        int *err_number);
int pex_unix_close(struct pex_pipeline *pipeline, int fd);
/* done: sends SIGTERM before waiting.  A wait interrupted by a signal is
 * resumed.  -1 with err_text "wait" on failure. */
int pex_unix_wait(struct pex_pipeline *pipeline, int pid, int *status, struct pex_cpu_times *times,
                  int done, const char **err_text, int *err_number);
int pex_unix_pipe(struct pex_pipeline *pipeline, int *fds, int binary);
FILE *pex_unix_fdopenr(struct pex_pipeline *pipeline, int fd, int binary);
/* Makes fd close-on-exec first; null with fd unchanged when that fails. */
FILE *pex_unix_fdopenw(struct pex_pipeline *pipeline, int fd, int binary);
void pex_unix_cleanup(struct pex_pipeline *pipeline);

#ifdef __cplusplus
}
#endif

#endif
