// The files between stages: their names, the removal list, and the name of
// the file the next stage reads.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "pex/pex.h"
#include "pex/pex_internal.h"
#include "support/concat.h"
#include "support/temp_file.h"
#include "support/xmalloc.h"

namespace {

// Hands name to the removal list: pex_free removes the file and frees name.
void register_temp_file(struct pex_pipeline *pipeline, char *name) {
  pipeline->temp_files = static_cast<char **>(xrealloc(
      pipeline->temp_files, (static_cast<size_t>(pipeline->temp_file_count) + 1) * sizeof(char *)));
  pipeline->temp_files[pipeline->temp_file_count++] = name;
}

}  // namespace

bool stage_file_name_creates(const struct pex_pipeline *pipeline, int flags, const char *name) {
  if (name == nullptr) return true;
  return (flags & PEX_NAME_IS_SUFFIX) && pipeline->temp_base == nullptr;
}

char *stage_file_name(struct pex_pipeline *pipeline, int flags, const char *name) {
  const char *base = pipeline->temp_base;
  if (name != nullptr) {
    if (!(flags & PEX_NAME_IS_SUFFIX)) return const_cast<char *>(name);
    return base == nullptr ? make_temp_file(name) : concat(base, name, nullptr);
  }
  if (base == nullptr) return make_temp_file(nullptr);

  size_t length = strlen(base);
  char *name_template = length >= 6 && strcmp(base + length - 6, "XXXXXX") == 0
                            ? xstrdup(base)
                            : concat(base, "XXXXXX", nullptr);
  int fd = mkostemps(name_template, 0, O_CLOEXEC);
  if (fd < 0) {
    free(name_template);
    return nullptr;
  }
  close(fd);
  return name_template;
}

void set_next_input_path(struct pex_pipeline *pipeline, char *name, bool made_here,
                         bool remove_at_release) {
  if (remove_at_release) {
    char *listed = made_here ? name : xstrdup(name);
    register_temp_file(pipeline, listed);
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
