/*
 * Finds the last component of a path as a pointer into the caller's own text, which must outlive
 * it and is not freed separately, and resolves links into a heap copy that the caller frees.
 */
#include "filefind/path_names.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// From the end: a path is scanned once by strlen, its last component twice.
const char *unix_lbasename(const char *path) {
  const char *base = path + strlen(path);
  while (base > path && base[-1] != '/') --base;
  return base;
}

const char *lbasename(const char *path) {
  return unix_lbasename(path);
}

const char *dos_lbasename(const char *path) {
  // "c:tool" gives "tool", and "c:" alone gives the empty tail.
  if (is_ascii_letter(path[0]) && path[1] == ':') path += 2;
  const char *base = path;
  for (const char *p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

char *lrealpath(const char *path) {
  char resolved[PATH_MAX];
  return strdup(realpath(path, resolved) != nullptr ? resolved : path);
}
