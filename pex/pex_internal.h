// Internals shared by the pipeline core's sources and visible to its tests.
#ifndef TVK_PEX_PEX_INTERNAL_H
#define TVK_PEX_PEX_INTERNAL_H

#include "support/internal.h"

#include "pex/pex.h"
#include "support/xmalloc.h"

// The file name for a stage's output or the first stage's input: name itself
// when given without PEX_NAME_IS_SUFFIX; temp_base joined to name; a new
// temporary file ending in name; or, without a name, a new file from
// temp_base (+ "XXXXXX") or from the temporary directory.  The caller owns a
// result that differs from name.  Null only when a file from temp_base
// cannot be created.
TVK_INTERNAL char *stage_file_name(struct pex_pipeline *pipeline, int flags, const char *name);

// Whether stage_file_name creates the file it names (rather than only
// choosing a name): true for a new temporary file or a file made from
// temp_base.
TVK_INTERNAL bool stage_file_name_creates(const struct pex_pipeline *pipeline, int flags,
                                          const char *name);

// Who owns the name handed to set_next_input_path, and what becomes of the
// file at the pipeline's release.
enum class NameFrom { caller, library };
enum class AtRelease { keep_file, remove_file };

// The name of the file the next stage reads (next_input_path), set by a
// stage's output file or by pex_input_file, and released when a stage or
// pex_read_output takes it, or by pex_free.  Who owns the name:
//   AtRelease::remove_file  the removal list owns it (a copy, for a name
//                           from the caller) and next_input_path points at it;
//   AtRelease::keep_file    next_input_path owns a name from the library and
//                           borrows one from the caller.
TVK_INTERNAL void set_next_input_path(struct pex_pipeline *pipeline, char *name, NameFrom from,
                                      AtRelease at_release);

// Forgets the next input's name, freeing it when next_input_path owns it.
TVK_INTERNAL void release_next_input_path(struct pex_pipeline *pipeline);

// Appends value to array, a heap array of count elements, and counts it.
template <typename T>
TVK_INTERNAL void append_one(T *&array, int &count, T value) {
  // T may itself be a pointer (a name, a stream): its size is meant.
  size_t bytes =
      (static_cast<size_t>(count) + 1) * sizeof(T);  // NOLINT(bugprone-sizeof-expression)
  array = static_cast<T *>(xrealloc(static_cast<void *>(array), bytes));
  array[count++] = value;
}

// Makes room in the child arrays (process ids, statuses, and times with
// PEX_KEEP_TIMES) for one child more than the pipeline has.  Called before a
// start, so that nothing between a child's start and its record can fail.
TVK_INTERNAL void make_room_for_child(struct pex_pipeline *pipeline);

// The collection pass: waits for the children not yet waited for, recording
// their statuses (and times, with PEX_KEEP_TIMES).  1 when every wait
// succeeded; otherwise 0 with the last failing wait's text and number.
TVK_INTERNAL int pex_get_status_and_time(struct pex_pipeline *pipeline, int done,
                                         const char **err_text, int *err_number);

#endif
