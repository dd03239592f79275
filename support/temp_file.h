/* The directory for temporary files, and new uniquely named empty files in it. */
#ifndef TVK_SUPPORT_TEMP_FILE_H
#define TVK_SUPPORT_TEMP_FILE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The directory for temporary files, ending in '/': the first of TMPDIR, TMP,
 * TEMP, "/tmp", "/var/tmp" that is a directory the process may read, write
 * and search, else ".".  Chosen on the first call and kept for the life of
 * the process; the text belongs to this module. */
const char *choose_tmpdir(void);

/* Creates a new empty file, readable and writable by its owner only, named
 * directory + prefix + six unique characters + suffix ("cc" for a null
 * prefix, "" for a null suffix) and returns its name, which the caller frees.
 * Never null: when no file can be created it prints why and aborts. */
char *make_temp_file_with_prefix(const char *name_prefix, const char *name_suffix);
/* make_temp_file_with_prefix(NULL, name_suffix). */
char *make_temp_file(const char *name_suffix);

#ifdef __cplusplus
}
#endif

#endif
