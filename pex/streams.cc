// The streams of a pipeline: the first stage's input as a file or a pipe the
// caller writes, and the last stage's output and error as streams the caller
// reads.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "pex/pex.h"
#include "pex/pex_internal.h"
#include "support/xmalloc.h"

namespace {

// Input may be given only to a pipeline that has started nothing, has no
// input of its own yet and is not complete.
bool input_already_chosen(const pex_pipeline *pipeline) {
  return pipeline->child_count != 0 || pipeline->next_input_fd != 0 ||
         pipeline->next_input_path != nullptr;
}

// A reading stream on fd, which the pipeline gives up either way; a
// descriptor that no stream could take is closed rather than lost.
FILE *take_for_reading(pex_pipeline *pipeline, int fd, int binary) {
  FILE *stream = pipeline->backend->fdopenr(pipeline, fd, binary);
  if (stream == nullptr) {
    int saved = errno;
    pipeline->backend->close(pipeline, fd);
    errno = saved;
  }
  return stream;
}

}  // namespace

FILE *pex_input_file(struct pex_pipeline *pipeline, int flags, const char *in_name) {
  if (input_already_chosen(pipeline)) {
    errno = EINVAL;
    return nullptr;
  }
  char *name = stage_file_name(pipeline, flags, in_name);
  if (name == nullptr) return nullptr;
  bool made_here = name != in_name;

  FILE *stream = fopen(name, (flags & PEX_RAW_OUTPUT) ? "wbe" : "we");
  if (stream == nullptr) {
    int saved = errno;
    if (made_here) {
      // A file made for this input is nobody else's: it is removed.
      if (stage_file_name_creates(pipeline, flags, in_name)) remove(name);
      free(name);
    }
    errno = saved;
    return nullptr;
  }
  pipeline->input_stream = stream;
  // The caller never learns a name made here, so the release removes the
  // file, unless the pipeline keeps its temporary files; a file the caller
  // named stays.
  set_next_input_path(pipeline, name, made_here ? NameFrom::library : NameFrom::caller,
                      made_here && !(pipeline->flags & PEX_KEEP_TEMPS) ? AtRelease::remove_file
                                                                       : AtRelease::keep_file);
  return stream;
}

FILE *pex_input_pipe(struct pex_pipeline *pipeline, int binary) {
  if (input_already_chosen(pipeline) || !(pipeline->flags & PEX_WITH_PIPES)) {
    errno = EINVAL;
    return nullptr;
  }
  const pex_backend *backend = pipeline->backend;
  int ends[2];
  if (backend->pipe(pipeline, ends, binary != 0) < 0) return nullptr;

  FILE *stream = backend->fdopenw(pipeline, ends[1], binary != 0);
  if (stream == nullptr) {
    int saved = errno;
    backend->close(pipeline, ends[0]);
    backend->close(pipeline, ends[1]);
    errno = saved;
    return nullptr;
  }
  pipeline->next_input_fd = ends[0];
  return stream;
}

FILE *pex_read_output(struct pex_pipeline *pipeline, int binary) {
  if (pipeline->next_input_path != nullptr) {
    const char *err_text;
    int err_number;
    if (!pex_get_status_and_time(pipeline, 0, &err_text, &err_number)) {
      errno = err_number;
      return nullptr;
    }
    FILE *stream = fopen(pipeline->next_input_path, binary ? "rbe" : "re");
    int saved = errno;
    pipeline->output_stream = stream;
    release_next_input_path(pipeline);
    // The output has been taken: nothing is left for a further stage to read.
    pipeline->next_input_fd = -1;
    errno = saved;
    return stream;
  }
  if (pipeline->next_input_fd <= 0) return nullptr;

  FILE *stream = take_for_reading(pipeline, pipeline->next_input_fd, binary);
  pipeline->next_input_fd = -1;
  pipeline->output_stream = stream;
  return stream;
}

FILE *pex_read_err(struct pex_pipeline *pipeline, int binary) {
  if (pipeline->stderr_read_fd <= 0) return nullptr;
  FILE *stream = take_for_reading(pipeline, pipeline->stderr_read_fd, binary);
  pipeline->stderr_read_fd = -1;
  if (stream == nullptr) return nullptr;
  if (pipeline->error_stream != nullptr) {
    // An earlier stage's stream may still be in use: the release closes it.
    append_one(pipeline->spent_error_streams, pipeline->spent_error_count, pipeline->error_stream);
  }
  pipeline->error_stream = stream;
  return stream;
}
