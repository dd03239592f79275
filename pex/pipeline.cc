// A pipeline's life: its creation, its release, the files it removes at the
// release, who owns the name of the file the next stage reads, and the
// collection of its children's statuses.
#include <stdio.h>
#include <stdlib.h>

#include "pex/pex.h"
#include "pex/pex_internal.h"
#include "support/xmalloc.h"

static_assert(sizeof(int) == 4, "descriptors, process ids and counts are 32-bit");

struct pex_pipeline *pex_init_common(int flags, const char *program_name, const char *temp_base,
                                     const struct pex_backend *backend) {
  pex_pipeline *pipeline = static_cast<pex_pipeline *>(xmalloc(sizeof *pipeline));
  *pipeline = pex_pipeline{};
  pipeline->flags = flags;
  pipeline->program_name = program_name;
  pipeline->temp_base = temp_base;
  pipeline->next_input_fd = 0;
  pipeline->stderr_read_fd = -1;
  pipeline->backend = backend;
  pipeline->lost_from = -1;
  return pipeline;
}

void set_next_input_path(struct pex_pipeline *pipeline, char *name, NameFrom from,
                         AtRelease at_release) {
  bool made_here = from == NameFrom::library;
  if (at_release == AtRelease::remove_file) {
    char *listed = made_here ? name : xstrdup(name);
    append_one(pipeline->temp_files, pipeline->temp_file_count, listed);
    pipeline->next_input_path = listed;
    pipeline->next_input_path_owned = 0;
  } else {
    pipeline->next_input_path = name;
    pipeline->next_input_path_owned = made_here;
  }
}

void release_next_input_path(struct pex_pipeline *pipeline) {
  if (pipeline->next_input_path_owned) free(pipeline->next_input_path);
  pipeline->next_input_path = nullptr;
  pipeline->next_input_path_owned = 0;
}

void make_room_for_child(struct pex_pipeline *pipeline) {
  size_t slots = static_cast<size_t>(pipeline->child_count) + 1;
  pipeline->child_pids = static_cast<int *>(xrealloc(pipeline->child_pids, slots * sizeof(int)));
  pipeline->child_statuses =
      static_cast<int *>(xrealloc(pipeline->child_statuses, slots * sizeof(int)));
  if (pipeline->flags & PEX_KEEP_TIMES)
    pipeline->child_times = static_cast<pex_cpu_times *>(
        xrealloc(pipeline->child_times, slots * sizeof(pex_cpu_times)));
}

// The collection pass, which the release needs too: it ends children never
// waited for.  It allocates nothing: every child's slots were made before it
// started.
int pex_get_status_and_time(struct pex_pipeline *pipeline, int done, const char **err_text,
                            int *err_number) {
  int count = pipeline->child_count;
  if (pipeline->waited_count == count) return 1;

  bool keep_times = (pipeline->flags & PEX_KEEP_TIMES) != 0;

  int all_waited = 1;
  for (int i = pipeline->waited_count; i < count; ++i) {
    // Times only into an array sized by this pass.
    pex_cpu_times *times = keep_times ? &pipeline->child_times[i] : nullptr;
    if (pipeline->backend->wait(pipeline, pipeline->child_pids[i], &pipeline->child_statuses[i],
                                times, done, err_text, err_number) < 0) {
      all_waited = 0;
      if (pipeline->lost_from < 0) pipeline->lost_from = i;
    }
  }
  pipeline->waited_count = count;
  return all_waited;
}

void pex_free(struct pex_pipeline *pipeline) {
  const pex_backend *backend = pipeline->backend;
  if (pipeline->next_input_fd > 0) backend->close(pipeline, pipeline->next_input_fd);
  if (pipeline->stderr_read_fd > 0) backend->close(pipeline, pipeline->stderr_read_fd);
  if (pipeline->output_stream != nullptr) fclose(pipeline->output_stream);
  if (pipeline->error_stream != nullptr) fclose(pipeline->error_stream);
  for (int i = 0; i < pipeline->spent_error_count; ++i) fclose(pipeline->spent_error_streams[i]);
  free(static_cast<void *>(pipeline->spent_error_streams));
  // An input file that no stage took is closed too, so nothing leaks.
  if (pipeline->input_stream != nullptr) fclose(pipeline->input_stream);

  // Children never waited for are ended; their times are of no interest now.
  pipeline->flags &= ~PEX_KEEP_TIMES;
  const char *err_text;
  int err_number;
  pex_get_status_and_time(pipeline, 1, &err_text, &err_number);

  release_next_input_path(pipeline);
  free(pipeline->child_pids);
  free(pipeline->child_statuses);
  free(pipeline->child_times);
  for (int i = 0; i < pipeline->temp_file_count; ++i) {
    remove(pipeline->temp_files[i]);
    free(pipeline->temp_files[i]);
  }
  free(static_cast<void *>(pipeline->temp_files));
  if (backend->cleanup != nullptr) backend->cleanup(pipeline);
  free(pipeline);
}
