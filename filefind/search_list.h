/* Ordered search lists of directories and the lookup of a file along them.
 *
 * A candidate path is the plain concatenation of an entry's directory text
 * and the name, so entries carry their own trailing '/'.  An all-zero
 * path_prefix is an empty list; entries are never removed. */
#ifndef TVK_FILEFIND_SEARCH_LIST_H
#define TVK_FILEFIND_SEARCH_LIST_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct path_prefix_entry {
  char *directory; /* owned copy of the text given */
  struct path_prefix_entry *next;
};

struct path_prefix {
  struct path_prefix_entry *entries; /* null while empty */
  size_t longest;                    /* length of the longest directory text ever added */
};

/* Switches the lookup trace on standard error. */
void find_file_set_debug(bool on);

/* The first directory + name of the list that is an existing non-directory
 * passing access(mode), or, for a name starting with '/', the name itself
 * when it passes access(mode) (the list is not consulted then).  Returns a
 * new path that the caller frees, or null. */
char *find_a_file(struct path_prefix *list, const char *name, int mode);

/* Inserts a copy of text at the front (first) or the tail, unchanged. */
void do_add_prefix(struct path_prefix *list, const char *text, bool first);
void add_prefix(struct path_prefix *list, const char *text);
void add_prefix_begin(struct path_prefix *list, const char *text);

/* Appends one entry per ':'-separated component of text: an empty component
 * becomes "./", any other gets a '/' unless it ends in one. */
void prefix_from_string(const char *text, struct path_prefix *list);
/* prefix_from_string of the variable's value; nothing when it is unset. */
void prefix_from_env(const char *variable, struct path_prefix *list);

#ifdef __cplusplus
}
#endif

#endif
