// Running a stage: choosing its input, output and error files, starting its
// child through the back end, and handing out the children's statuses and
// times; pex_one, the whole of a pipeline of one program.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "pex/pex.h"
#include "pex/pex_internal.h"
#include "support/concat.h"
#include "support/xmalloc.h"

namespace {

// What a stage run has chosen for its child: the descriptors that become
// its 0, 1 and 2 (-1 while not chosen), and the output file's name when the
// run made it (base and suffix joined), to be freed.
struct StageFiles {
  int in = -1, out = -1, err = -1;
  char *made_output_name = nullptr;
};

// Chooses the stage's input: the file left by the previous stage or by
// pex_input_file, else next_input_fd.
const char *choose_input(pex_pipeline *pipeline, int flags, StageFiles &fds, int *err_number) {
  if (pipeline->next_input_path != nullptr) {
    // Every child so far must have finished writing the file.
    const char *err_text = nullptr;
    if (!pex_get_status_and_time(pipeline, 0, &err_text, err_number)) return err_text;
    fds.in = pipeline->backend->open_read(pipeline, pipeline->next_input_path,
                                          (flags & PEX_RAW_INPUT) != 0);
    if (fds.in < 0) {
      *err_number = errno;
      return "open temporary file";
    }
    release_next_input_path(pipeline);
    return nullptr;
  }
  if (pipeline->next_input_fd < 0) {
    *err_number = 0;
    return "pipeline already complete";
  }
  fds.in = pipeline->next_input_fd;
  return nullptr;
}

// The file a stage without pipes writes for the next one to read, which
// becomes the next input; it is removed at the release unless the pipeline
// keeps its temporary files, even when the caller named it.  Null when no
// file can be made.
const char *choose_intermediate_file(pex_pipeline *pipeline, int flags, const char *outname,
                                     int *err_number) {
  char *name = stage_file_name(pipeline, flags, outname);
  if (name == nullptr) {
    *err_number = 0;
    return nullptr;
  }
  set_next_input_path(
      pipeline, name, name != outname ? NameFrom::library : NameFrom::caller,
      pipeline->flags & PEX_KEEP_TEMPS ? AtRelease::keep_file : AtRelease::remove_file);
  return pipeline->next_input_path;
}

// The last stage's output file (its name made from the pipeline's base with
// PEX_NAME_IS_SUFFIX), or null for descriptor 1, which fds.out then holds.
// The pipeline is complete from here on, also when the rest of this run
// fails.
const char *final_output_path(pex_pipeline *pipeline, int flags, const char *outname,
                              StageFiles &fds) {
  pipeline->next_input_fd = -1;
  if (outname == nullptr) {
    fds.out = 1;
    return nullptr;
  }
  if (!(flags & PEX_NAME_IS_SUFFIX)) return outname;
  // Without a base the joined name is empty, and opening it fails.
  fds.made_output_name = pipeline->temp_base != nullptr
                             ? concat(pipeline->temp_base, outname, nullptr)
                             : concat(nullptr);
  return fds.made_output_name;
}

// The stage's output: a last stage writes to the caller's file or to
// descriptor 1; any other to a pipe or to a file that the next stage reads.
// Null, or the failed step's text with *err_number.
const char *choose_output(pex_pipeline *pipeline, int flags, const char *outname, StageFiles &fds,
                          int *err_number) {
  const pex_backend *backend = pipeline->backend;
  const char *out_path = nullptr;
  if (flags & PEX_FINAL_STAGE) {
    out_path = final_output_path(pipeline, flags, outname, fds);
  } else if (pipeline->flags & PEX_WITH_PIPES) {
    int ends[2];
    if (backend->pipe(pipeline, ends, (flags & PEX_RAW_OUTPUT) != 0) < 0) {
      *err_number = errno;
      return "pipe";
    }
    pipeline->next_input_fd = ends[0];
    fds.out = ends[1];
  } else {
    out_path = choose_intermediate_file(pipeline, flags, outname, err_number);
    if (out_path == nullptr) return "could not create temporary file";
  }
  if (out_path != nullptr) {
    fds.out = backend->open_write(pipeline, out_path, (flags & PEX_RAW_OUTPUT) != 0,
                                  (flags & PEX_OUT_APPEND) != 0);
    if (fds.out < 0) {
      *err_number = errno;
      return "open temporary output file";
    }
    free(fds.made_output_name);
    fds.made_output_name = nullptr;
  }
  return nullptr;
}

// The stage's error output: a file, a pipe the caller reads (only from the
// last stage), or descriptor 2.  Null, or the failed step's text with
// *err_number.
const char *choose_error(pex_pipeline *pipeline, int flags, const char *errname, StageFiles &fds,
                         int *err_number) {
  if (errname != nullptr && (flags & PEX_STDERR_TO_PIPE)) {
    *err_number = 0;
    return "both ERRNAME and PEX_STDERR_TO_PIPE specified.";
  }
  if (pipeline->stderr_read_fd != -1) {
    *err_number = 0;
    return "PEX_STDERR_TO_PIPE used in the middle of pipeline";
  }
  if (errname != nullptr) {
    fds.err = pipeline->backend->open_write(pipeline, errname, (flags & PEX_RAW_ERROR) != 0,
                                            (flags & PEX_ERR_APPEND) != 0);
    if (fds.err < 0) {
      *err_number = errno;
      return "open error file";
    }
  } else if (flags & PEX_STDERR_TO_PIPE) {
    int ends[2];
    if (pipeline->backend->pipe(pipeline, ends, (flags & PEX_RAW_ERROR) != 0) < 0) {
      *err_number = errno;
      return "pipe";
    }
    pipeline->stderr_read_fd = ends[0];
    fds.err = ends[1];
  } else {
    fds.err = 2;
  }
  return nullptr;
}

// Closes what a failed run opened; the caller's own 0, 1 and 2 stay open.
void close_after_failure(pex_pipeline *pipeline, StageFiles &fds) {
  const pex_backend *backend = pipeline->backend;
  if (fds.in > 0) {
    backend->close(pipeline, fds.in);
    // A pipe's read end still recorded as the next input is gone now: later
    // runs must neither read it nor close it again.
    if (pipeline->next_input_fd == fds.in) pipeline->next_input_fd = -1;
  }
  if (fds.out >= 0 && fds.out != 1) backend->close(pipeline, fds.out);
  if (fds.err >= 0 && fds.err != 2) backend->close(pipeline, fds.err);
  free(fds.made_output_name);
}

}  // namespace

const char *pex_run_in_environment(struct pex_pipeline *pipeline, int flags, const char *executable,
                                   char *const *argv, char *const *env, const char *outname,
                                   const char *errname, int *err_number) {
  if (pipeline->input_stream != nullptr) {
    FILE *stream = pipeline->input_stream;
    pipeline->input_stream = nullptr;
    if (fclose(stream) != 0) {
      *err_number = errno;
      return "closing pipeline input file";
    }
  }

  StageFiles fds;
  const char *err_text = choose_input(pipeline, flags, fds, err_number);
  if (err_text == nullptr) err_text = choose_output(pipeline, flags, outname, fds, err_number);
  if (err_text == nullptr) err_text = choose_error(pipeline, flags, errname, fds, err_number);
  if (err_text == nullptr) {
    int close_in_child = (pipeline->flags & PEX_WITH_PIPES) ? pipeline->next_input_fd : -1;
    // The child's record is made before it starts: once it runs, nothing
    // may fail before it is recorded, or it would run on unwaited for.
    make_room_for_child(pipeline);
    int pid = pipeline->backend->exec_child(pipeline, flags, executable, argv, env, fds.in, fds.out,
                                            fds.err, close_in_child, &err_text, err_number);
    if (pid >= 0) {
      // A started child is kept even when releasing its descriptors failed
      // (err_text set then): the descriptors are gone either way.
      pipeline->child_pids[pipeline->child_count++] = pid;
      return err_text;
    }
  }
  close_after_failure(pipeline, fds);
  return err_text;
}

const char *pex_run(struct pex_pipeline *pipeline, int flags, const char *executable,
                    char *const *argv, const char *outname, const char *errname, int *err_number) {
  return pex_run_in_environment(pipeline, flags, executable, argv, nullptr, outname, errname,
                                err_number);
}

namespace {

// Waits for children started since the last collection pass, if any.
// False when one of the first count entries was never written, now or
// before.
bool collect_remaining(pex_pipeline *pipeline, int done, int count) {
  if (pipeline->child_statuses == nullptr || pipeline->waited_count != pipeline->child_count) {
    const char *err_text;
    int err_number;
    pex_get_status_and_time(pipeline, done, &err_text, &err_number);
  }
  return pipeline->lost_from < 0 || count <= pipeline->lost_from;
}

// Copies the first count entries of source (which holds available ones),
// zero-filling what lies beyond.
template <typename T>
void copy_entries(T *vector, int count, const T *source, int available) {
  if (count <= 0) return;
  int copied = count < available ? count : available;
  if (copied > 0) memcpy(vector, source, static_cast<size_t>(copied) * sizeof(T));
  if (count > copied) memset(vector + copied, 0, static_cast<size_t>(count - copied) * sizeof(T));
}

}  // namespace

int pex_get_status(struct pex_pipeline *pipeline, int count, int *vector) {
  if (!collect_remaining(pipeline, 0, count)) return 0;
  copy_entries(vector, count, pipeline->child_statuses, pipeline->child_count);
  return 1;
}

int pex_get_times(struct pex_pipeline *pipeline, int count, struct pex_cpu_times *vector) {
  if (!collect_remaining(pipeline, 0, count)) return 0;
  // No times without PEX_KEEP_TIMES, nor before a child was started.
  if (pipeline->child_times == nullptr || pipeline->child_count == 0) return 0;
  copy_entries(vector, count, pipeline->child_times, pipeline->child_count);
  return 1;
}

const char *pex_one(int flags, const char *executable, char *const *argv, const char *program_name,
                    const char *outname, const char *errname, int *status, int *err_number) {
  pex_pipeline *pipeline = pex_init(0, program_name, nullptr);
  const char *err_text = pex_run(pipeline, flags, executable, argv, outname, errname, err_number);
  if (err_text == nullptr) {
    if (!pex_get_status(pipeline, 1, status)) {
      *err_number = 0;
      err_text = "pex_get_status failed";
    }
  } else if (pipeline->child_count > 0) {
    // Started, but a later step failed: the program runs to its end and its
    // status is kept; the failure is still the one reported.
    pex_get_status(pipeline, 1, status);
  }
  pex_free(pipeline);
  return err_text;
}
