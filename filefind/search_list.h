/* Ordered search lists of directories and the lookup of a file along them.
 *
 * A candidate path is the plain concatenation of an entry's directory text
 * and the name, so entries carry their own trailing '/'.  An all-zero
 * path_prefix is an empty list; entries are never removed. */
#ifndef TVK_FILEFIND_SEARCH_LIST_H
#define TVK_FILEFIND_SEARCH_LIST_H

#include <stdbool.h>
#include <stddef.h>
#include <sys/stat.h>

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

/* What a lookup found at one candidate path, in the order of the checks. */
enum find_file_verdict {
  FIND_FILE_FOUND,       /* accepted: the lookup returns this path */
  FIND_FILE_MISSING,     /* nothing there (ENOENT or ENOTDIR) */
  FIND_FILE_UNREACHABLE, /* stat failed otherwise (error_number says why) */
  FIND_FILE_DIRECTORY,   /* a directory, never accepted for a relative name */
  FIND_FILE_REFUSED      /* access(mode) failed (error_number says why) */
};

/* Called once for each candidate a lookup tries, with its verdict; for
 * MISSING, UNREACHABLE and REFUSED, the errno of the failed check (else 0);
 * and what stat found (null where it failed or was not asked: an absolute
 * name).  For a FOUND candidate the answer decides: true takes it, false
 * refuses it and the search goes on as if it had failed a check.  Other
 * answers are not read. */
typedef bool (*find_file_report)(void *data, const char *candidate, enum find_file_verdict verdict,
                                 int error_number, const struct stat *info);

/* find_a_file, by the very same rules and with the same trace, that also
 * calls on_candidate (with data) for every candidate it tries, in order,
 * and takes a found one only when on_candidate answers true.  An absolute
 * name is one candidate, checked with access(mode) alone. */
char *find_a_file_reporting(struct path_prefix *list, const char *name, int mode,
                            find_file_report on_candidate, void *data);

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
