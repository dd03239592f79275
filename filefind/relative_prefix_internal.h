// Internals of relative_prefix.cc, visible to its tests.
#ifndef TVK_FILEFIND_RELATIVE_PREFIX_INTERNAL_H
#define TVK_FILEFIND_RELATIVE_PREFIX_INTERNAL_H

#include "support/internal.h"

#include <stddef.h>

// Splits path into components, each followed by the whole run of '/' after
// it; a leading run is a component of its own.  Joined in order they give
// path back exactly.  Returns a null-terminated array of the texts, all in
// one malloc'd block that one free() releases, and stores the count; or
// returns null for an empty path or when memory runs out (count untouched).
TVK_INTERNAL char **split_directories(const char *path, int *component_count);
// The same, building the list in storage when it fits there (the caller then
// frees nothing) and in a malloc'd block otherwise.
TVK_INTERNAL char **split_directories_into(const char *path, int *component_count, void *storage,
                                           size_t storage_size);

// The worker of both make_relative_prefix forms.
TVK_INTERNAL char *make_relative_prefix_1(const char *program_path, const char *bin_dir,
                                          const char *target_dir, int follow_links);

// Candidates of the PATH search up to this size are built on the stack.
constexpr unsigned kPathSearchStackBytes = 4032;

#endif
