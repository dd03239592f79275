// Internals shared by the pipeline core's sources and visible to its tests.
#ifndef TVK_PEX_PEX_INTERNAL_H
#define TVK_PEX_PEX_INTERNAL_H

// Not part of the installed interface: hidden from any shared object that
// links the library in.
#define TVK_INTERNAL __attribute__((visibility("hidden")))

#include "pex/pex.h"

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

// The name of the file the next stage reads (next_input_path), set by a
// stage's output file or by pex_input_file, and released when a stage or
// pex_read_output takes it, or by pex_free.  Who owns the name:
//   remove_at_release  the removal list owns it (a copy, for a name that was
//                      not made_here) and next_input_path points at it;
//   otherwise          next_input_path owns a name made_here by the library
//                      and borrows one the caller gave.
TVK_INTERNAL void set_next_input_path(struct pex_pipeline *pipeline, char *name, bool made_here,
                                      bool remove_at_release);

// Forgets the next input's name, freeing it when next_input_path owns it.
TVK_INTERNAL void release_next_input_path(struct pex_pipeline *pipeline);

// The collection pass: waits for the children not yet waited for, recording
// their statuses (and times, with PEX_KEEP_TIMES).  1 when every wait
// succeeded; otherwise 0 with the last failing wait's text and number.
TVK_INTERNAL int pex_get_status_and_time(struct pex_pipeline *pipeline, int done,
                                         const char **err_text, int *err_number);

#endif
