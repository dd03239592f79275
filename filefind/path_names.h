/* Small path-name helpers.  They use the platform's allocator: exhaustion
 * shows as a null result, never as the end of the process. */
#ifndef TVK_FILEFIND_PATH_NAMES_H
#define TVK_FILEFIND_PATH_NAMES_H

#ifdef __cplusplus
extern "C" {
#endif

/* The last component of path: the position after its last '/', or path
 * itself when it has none.  A path ending in '/' gives the empty tail. */
const char *lbasename(const char *path);
const char *unix_lbasename(const char *path);
/* The same with '\\' as a second separator and a leading drive letter
 * ("c:") skipped. */
const char *dos_lbasename(const char *path);

/* A new copy of path with every symbolic link and "."/".." resolved, or a
 * plain copy when it cannot be resolved.  Null only when out of memory. */
char *lrealpath(const char *path);

#ifdef __cplusplus
}
#endif

#endif
