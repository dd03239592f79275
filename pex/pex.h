/* The process-pipeline library: programs run as the stages of a pipeline,
 * each stage's standard output feeding the next stage's standard input
 * through a pipe or a temporary file.
 *
 * The core starts, waits for and ends processes, and makes and closes their
 * descriptors, only through the slots of the pex_backend table its pipeline
 * carries.  It calls the operating system itself for files alone: it creates
 * and removes temporary files (mkostemps, close, remove) and opens and closes
 * the streams of named files (fopen, fclose).  pex_init makes a pipeline
 * bound to the platform's table; the Unix table is declared in
 * pex/unix/pex_unix.h.
 *
 * Threads: one pipeline per thread is safe, any number at once; a pipeline
 * is never shared between threads.  Every descriptor the library opens is
 * close-on-exec and lies above 2, so a child started by one thread gets only
 * its own descriptors 0, 1 and 2, never another pipeline's.
 *
 * Arguments: argv[0] is the program's name as it will see it, and argv ends
 * with a null pointer; so does env.
 *
 * Temporary names made from temp_base and a suffix are predictable, and the
 * files are opened without O_EXCL: in a directory that others can write,
 * give a temp_base that is private to the caller.
 *
 * Failures come in three shapes: operations that start children return a
 * constant text naming the failed step (null on success) with an error number
 * through err_number (0 when the call itself was wrong); status requests
 * return 1 or 0; stream operations return a stream or null with errno set
 * (EINVAL for misuse).  The texts are constants, never freed. */
#ifndef TVK_PEX_PEX_H
#define TVK_PEX_PEX_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Creation flags. */
#define PEX_KEEP_TIMES 0x1 /* record each child's CPU times */
#define PEX_WITH_PIPES 0x2 /* middle stages write into pipes, not temporary files */
#define PEX_KEEP_TEMPS 0x4 /* leave middle stages' temporary files in place */

/* Run flags. */
#define PEX_FINAL_STAGE 0x1     /* the last stage: its output is the named file or stdout */
#define PEX_PATH_SEARCH 0x2     /* look the executable up along PATH */
#define PEX_NAME_IS_SUFFIX 0x4  /* the output name is a suffix for a temporary name */
#define PEX_ERR_INTO_OUT 0x8    /* the child's stderr is a copy of its stdout */
#define PEX_RAW_INPUT 0x10      /* binary input */
#define PEX_RAW_OUTPUT 0x20     /* binary output */
#define PEX_STDERR_TO_PIPE 0x40 /* stderr into a pipe, taken with pex_read_err */
#define PEX_RAW_ERROR 0x80      /* binary error output */
#define PEX_OUT_APPEND 0x100    /* append to the output file */
#define PEX_ERR_APPEND 0x200    /* append to the error file */

/* CPU times of one child. */
struct pex_cpu_times {
  int64_t utime_sec;
  int64_t utime_usec;
  int64_t stime_sec;
  int64_t stime_usec;
};

struct pex_pipeline;

/* The operations a pipeline delegates.  All but cleanup must be present.
 * A negative result is a failure: open_read, open_write and pipe leave errno
 * set; exec_child and wait write err_text and err_number. */
struct pex_backend {
  int (*open_read)(struct pex_pipeline *pipeline, const char *name, int binary);
  /* Creates a missing file; truncates it unless append is set. */
  int (*open_write)(struct pex_pipeline *pipeline, const char *name, int binary, int append);
  /* Starts executable with child_stdin/out/err as its descriptors 0, 1 and 2
   * (a value equal to its target is left alone) and child_close_fd (when not
   * negative) closed.  env null: the current environment.  On success the
   * parent's copies of the three descriptors (other than 0, 1, 2) are closed
   * and the process id is returned, with err_text and err_number untouched.
   * A negative result means no child runs and the three descriptors are
   * still the caller's; a child that reported a failed start has been
   * waited for, so a caller's own waitpid(-1, ...) never sees it.  A process
   * id returned together with err_text set means the child runs and the
   * descriptors are released, but releasing one of them failed: the run
   * reports that failure and keeps the child, so that it is waited for like
   * any other. */
  int (*exec_child)(struct pex_pipeline *pipeline, int flags, const char *executable,
                    char *const *argv, char *const *env, int child_stdin, int child_stdout,
                    int child_stderr, int child_close_fd, const char **err_text, int *err_number);
  int (*close)(struct pex_pipeline *pipeline, int fd);
  /* Waits for pid, storing its raw wait status and, when times is not null,
   * its CPU times.  done: the pipeline is being released; the child may be
   * ended first. */
  int (*wait)(struct pex_pipeline *pipeline, int pid, int *status, struct pex_cpu_times *times,
              int done, const char **err_text, int *err_number);
  /* fds[0] the read end, fds[1] the write end. */
  int (*pipe)(struct pex_pipeline *pipeline, int *fds, int binary);
  FILE *(*fdopenr)(struct pex_pipeline *pipeline, int fd, int binary);
  /* The descriptor must not reach children started later. */
  FILE *(*fdopenw)(struct pex_pipeline *pipeline, int fd, int binary);
  /* May be null.  The last call before the pipeline is freed. */
  void (*cleanup)(struct pex_pipeline *pipeline);
};

/* The state of one pipeline.  Arrays are owned and grown with xrealloc;
 * program_name, temp_base and backend are borrowed and must outlive it. */
struct pex_pipeline {
  int flags;                         /* creation flags */
  const char *program_name;          /* prefix of a child's exec-failure message */
  const char *temp_base;             /* base of temporary names, or null */
  int next_input_fd;                 /* the next stage's input; 0 stdin; -1 complete */
  char *next_input_path;             /* file the next stage reads, or null */
  int next_input_path_owned;         /* nonzero: next_input_path is freed by the library */
  int stderr_read_fd;                /* read end of an untaken error pipe, or -1 */
  int child_count;                   /* children started */
  int *child_pids;                   /* child_count process ids, in start order */
  int *child_statuses;               /* wait statuses; room made before each start */
  struct pex_cpu_times *child_times; /* only with PEX_KEEP_TIMES */
  int waited_count;                  /* children from index 0 already waited for */
  FILE *input_stream;                /* from pex_input_file, until a stage takes it */
  FILE *output_stream;               /* handed out by pex_read_output; closed by pex_free */
  FILE *error_stream;                /* handed out by pex_read_err; closed by pex_free */
  int temp_file_count;               /* entries in temp_files */
  char **temp_files;                 /* removed and freed by pex_free, in this order */
  const struct pex_backend *backend;
  void *backend_data; /* the back end's own; the core never touches it */

  /* Private to the library (callers never allocate the record). */
  int lost_from;              /* lowest entry a failed wait never wrote, or -1 */
  int spent_error_count;      /* entries in spent_error_streams */
  FILE **spent_error_streams; /* error streams handed out before error_stream */
};

/* A new pipeline bound to the platform's back end.  Never null. */
struct pex_pipeline *pex_init(int flags, const char *program_name, const char *temp_base);

/* A new pipeline using backend.  Never null. */
struct pex_pipeline *pex_init_common(int flags, const char *program_name, const char *temp_base,
                                     const struct pex_backend *backend);

/* Runs executable as the next stage.  outname names the output file (with
 * PEX_NAME_IS_SUFFIX, a suffix); null: a middle stage's output goes to a pipe
 * or a new temporary file, a last stage's to the caller's standard output.
 * For a middle stage the pipeline may keep the caller's text until the next
 * stage has run.  errname names the error file; null: the caller's standard
 * error (or the pipe of PEX_STDERR_TO_PIPE).  env null: inherit the current
 * environment; otherwise exactly env, handed to the exec (the process's own
 * environment is never touched).  Null on success; otherwise the failed
 * step, with err_number set. */
const char *pex_run_in_environment(struct pex_pipeline *pipeline, int flags, const char *executable,
                                   char *const *argv, char *const *env, const char *outname,
                                   const char *errname, int *err_number);
const char *pex_run(struct pex_pipeline *pipeline, int flags, const char *executable,
                    char *const *argv, const char *outname, const char *errname, int *err_number);

/* The wait statuses of the first count children, waiting for them as needed;
 * entries past the children started are 0.  1 on success, 0 on failure.
 * A child whose wait failed has no status: every request that reaches its
 * entry fails, now and later; requests for fewer entries still succeed. */
int pex_get_status(struct pex_pipeline *pipeline, int count, int *vector);
/* The same for CPU times; 0 also when times were not recorded. */
int pex_get_times(struct pex_pipeline *pipeline, int count, struct pex_cpu_times *vector);

/* Closes what the pipeline still holds, waits for children never waited for
 * (ending them first), removes its temporary files and frees it. */
void pex_free(struct pex_pipeline *pipeline);

/* Runs one program and waits for it.  Null on success with its raw wait
 * status in *status; otherwise the failed step, with err_number set.  When
 * the program was started but a later step failed (releasing a descriptor),
 * the failure is returned and *status still holds the program's status.
 * Without PEX_FINAL_STAGE in flags the program's output goes to a temporary
 * file that is removed unread: pass PEX_FINAL_STAGE to keep it. */
const char *pex_one(int flags, const char *executable, char *const *argv, const char *program_name,
                    const char *outname, const char *errname, int *status, int *err_number);

/* A stream writing the file that the first stage will read: outname itself,
 * or, with PEX_NAME_IS_SUFFIX, a temporary name.  The pipeline keeps the
 * stream and closes it when the first stage runs.  Null with EINVAL once a
 * stage has started, input was given, or the pipeline is complete. */
FILE *pex_input_file(struct pex_pipeline *pipeline, int flags, const char *in_name);
/* A stream writing a pipe that the first stage will read; the caller closes
 * it.  Needs PEX_WITH_PIPES; refused (EINVAL) as pex_input_file is. */
FILE *pex_input_pipe(struct pex_pipeline *pipeline, int binary);
/* A stream reading the output of the last stage run without
 * PEX_FINAL_STAGE; pex_free closes it. */
FILE *pex_read_output(struct pex_pipeline *pipeline, int binary);
/* A stream reading the error pipe of a stage run with PEX_STDERR_TO_PIPE;
 * pex_free closes it.  Null when there is none. */
FILE *pex_read_err(struct pex_pipeline *pipeline, int binary);

#ifdef __cplusplus
}
#endif

#endif
