// The names of the files between stages and of the first stage's input.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "pex/pex.h"
#include "pex/pex_internal.h"
#include "support/concat.h"
#include "support/libc_compat.h"
#include "support/temp_file.h"
#include "support/xmalloc.h"

// Chooses the file name a stage uses and tells whether choosing it also creates the file; a suffix
// joined to temp_base only forms a name.
bool stage_file_name_creates(const struct pex_pipeline *pipeline, int flags, const char *name) {
  if (name == nullptr) return true;
  return (flags & PEX_NAME_IS_SUFFIX) && pipeline->temp_base == nullptr;
}

// Returns the caller's own pointer when name is not a suffix, so the result is freed only if it
// differs from name.
char *stage_file_name(struct pex_pipeline *pipeline, int flags, const char *name) {
  const char *base = pipeline->temp_base;
  if (name != nullptr) {
    if (!(flags & PEX_NAME_IS_SUFFIX)) return const_cast<char *>(name);
    return base == nullptr ? make_temp_file(name) : concat(base, name, nullptr);
  }
  if (base == nullptr) return make_temp_file(nullptr);

  // The base "out" gives "outXXXXXX"; a base already ending so is copied, because mkstemps_cloexec
  // rewrites the template in place.
  size_t length = strlen(base);
  char *name_template = length >= 6 && strcmp(base + length - 6, "XXXXXX") == 0
                            ? xstrdup(base)
                            : concat(base, "XXXXXX", nullptr);
  int fd = mkstemps_cloexec(name_template, 0);
  if (fd < 0) {
    free(name_template);
    return nullptr;
  }
  close(fd);
  return name_template;
}
