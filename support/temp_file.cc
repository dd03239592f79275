#include "support/temp_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/concat.h"
#include "support/xmalloc.h"

namespace {

char *cached_tmpdir = nullptr;

bool usable_directory(const char *candidate) {
  struct stat info;
  return candidate != nullptr && access(candidate, R_OK | W_OK | X_OK) == 0 &&
         stat(candidate, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

const char *choose_tmpdir(void) {
  if (cached_tmpdir != nullptr) return cached_tmpdir;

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
  cached_tmpdir = dir;
  return cached_tmpdir;
}

char *make_temp_file_with_prefix(const char *name_prefix, const char *name_suffix) {
  const char *dir = choose_tmpdir();
  if (name_prefix == nullptr) name_prefix = "cc";
  if (name_suffix == nullptr) name_suffix = "";

  char *name = concat(dir, name_prefix, "XXXXXX", name_suffix, nullptr);
  int fd = mkostemps(name, static_cast<int>(strlen(name_suffix)), O_CLOEXEC);
  if (fd < 0) {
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
