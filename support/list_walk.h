// The one walk over a ':'-separated list (PATH, or a search-list text) and
// the one rule for turning a component into a directory: an empty component
// stands for "./", any other gets a '/' unless it ends in one.  Neither
// allocates nor locks, so a vfork child may use them too.
#ifndef TVK_SUPPORT_LIST_WALK_H
#define TVK_SUPPORT_LIST_WALK_H

#include <stddef.h>
#include <string.h>

#include "support/libc_compat.h"

// Where a walk stands: the next component starts at `at`, unless the last
// one has been handed out.
struct list_walk {
  const char *at;
  bool done;
};

TVK_INTERNAL inline list_walk walk_list(const char *list) {
  return {list, false};
}

// The next component, [*start, *start + *length); false when the list is
// used up.  A list of n ':' has n + 1 components, empty ones included.
TVK_INTERNAL inline bool next_list_component(list_walk *walk, const char **start, size_t *length) {
  if (walk->done) return false;
  const char *end = find_or_end(walk->at, ':');
  *start = walk->at;
  *length = static_cast<size_t>(end - walk->at);
  if (*end == '\0')
    walk->done = true;
  else
    walk->at = end + 1;
  return true;
}

// Writes the directory for the component of the given length into out (room
// for length + 1 bytes, or 2 for an empty one) without a terminator, and
// returns the number of bytes written.
TVK_INTERNAL inline size_t list_entry_directory(char *out, const char *component, size_t length) {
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
