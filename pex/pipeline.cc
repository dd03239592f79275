#include "pex/pex.h"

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
