/*
 * Picks a directory for temporary files once per process and creates uniquely named files in it.
 * The choice lives behind one atomic pointer: once it is set, later calls return it without
 * reading the environment again. File creation starts from that choice, fills in a name template
 * and closes the new descriptor, so the caller receives only a name.
 */
#include "support/temp_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/concat.h"
#include "support/libc_compat.h"
#include "support/xmalloc.h"

namespace {

char *cached_tmpdir = nullptr;

bool usable_directory(const char *candidate) {
  struct stat info;
  // An unset variable arrives as null, which must be ruled out before access sees it.
  return candidate != nullptr && access(candidate, R_OK | W_OK | X_OK) == 0 &&
         stat(candidate, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

const char *choose_tmpdir(void) {
  char *cached = __atomic_load_n(&cached_tmpdir, __ATOMIC_ACQUIRE);
  if (cached != nullptr) return cached;

  const char *const candidates[] = {getenv("TMPDIR"), getenv("TMP"), getenv("TEMP"), "/tmp",
                                    "/var/tmp"};
  const char *chosen = ".";
  for (const char *candidate : candidates) {
    if (usable_directory(candidate)) {
      chosen = candidate;
      break;
    }
  }

  size_t length = strlen(chosen);
  char *dir = static_cast<char *>(xmalloc(length + 2));
  memcpy(dir, chosen, length);
  dir[length] = '/';
  dir[length + 1] = '\0';
  // Threads that choose at once keep the first choice made; the others'
  // copies are freed.
  char *expected = nullptr;
  if (!__atomic_compare_exchange_n(&cached_tmpdir, &expected, dir, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    free(dir);
    // The failed exchange has stored the winner's pointer in expected.
    return expected;
  }
  return dir;
}

char *make_temp_file_with_prefix(const char *name_prefix, const char *name_suffix) {
  const char *dir = choose_tmpdir();
  if (name_prefix == nullptr) name_prefix = "cc";
  if (name_suffix == nullptr) name_suffix = "";

  char *name = concat(dir, name_prefix, "XXXXXX", name_suffix, nullptr);
  int fd = mkstemps_cloexec(name, static_cast<int>(strlen(name_suffix)));
  if (fd < 0) {
    // Saved first, because the library calls that follow may change errno.
    int error = errno;
    fprintf(stderr, "Cannot create temporary file in %s: %s\n", dir, strerror(error));
    abort();
  }
  if (close(fd) != 0) abort();
  return name;
}

char *make_temp_file(const char *name_suffix) {
  return make_temp_file_with_prefix(nullptr, name_suffix);
}
