// The one rule for turning a component of a ':'-separated list (PATH, or a
// search-list text) into a directory: an empty component stands for "./",
// any other gets a '/' unless it ends in one.
#ifndef TVK_FILEFIND_LIST_ENTRY_H
#define TVK_FILEFIND_LIST_ENTRY_H

#include <stddef.h>
#include <string.h>

// Writes the directory for the component of the given length into out (room
// for length + 1 bytes, or 2 for an empty one) without a terminator, and
// returns the number of bytes written.
inline size_t list_entry_directory(char *out, const char *component, size_t length) {
  if (length == 0) {
    out[0] = '.';
    out[1] = '/';
    return 2;
  }
  memcpy(out, component, length);
  if (component[length - 1] == '/') return length;
  out[length] = '/';
  return length + 1;
}

#endif
