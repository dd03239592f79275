// The wrapper's lookups of the plugin and the tool along a search list, with
// every candidate handed to the lookup report as it is judged.
#ifndef TVK_DRIVER_FILE_LOOKUP_H
#define TVK_DRIVER_FILE_LOOKUP_H

#include "filefind/search_list.h"

// What lies on the way to a missing candidate: the first directory of its
// path that does not exist, or the file that stands where a directory must
// (is_file); path is null when every directory on the way is there (the
// candidate itself is missing) or when that cannot be told.
struct MissingOnTheWay {
  const char *path;
  bool is_file;
};

MissingOnTheWay missing_on_the_way(const char *candidate);

// The file name found along list with the access mode, as a path with '/',
// or null.  With the report on, each candidate goes to it with its verdict.
const char *look_up(path_prefix *list, const char *name, int mode);

// The program name found along list, as look_up with X_OK finds it, but
// never the running program itself: a candidate that is the same file
// (device and inode, whatever links lead to it) is passed over, and the
// search goes on behind it.
const char *look_up_tool(path_prefix *list, const char *name);

#endif
