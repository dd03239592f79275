// What a wrapper reads from its environment, read once by main and handed
// to each step that decides something with it: the own location, the
// lookups and the report.  No other step reads the environment.
#ifndef TVK_DRIVER_WRAPPER_INPUTS_H
#define TVK_DRIVER_WRAPPER_INPUTS_H

#include <stdlib.h>

struct WrapperInputs {
  const char *path;         // PATH, or null when unset
  const char *debug;        // TVK_DEBUG: a non-empty value switches the report on
  const char *exec_prefix;  // TVK_EXEC_PREFIX, or null when unset
};

inline WrapperInputs read_wrapper_inputs() {
  return {getenv("PATH"), getenv("TVK_DEBUG"), getenv("TVK_EXEC_PREFIX")};
}

#endif
