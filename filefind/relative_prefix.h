/* Install-relative directories: where a configured directory lies when the
 * whole installation has been moved. */
#ifndef TVK_FILEFIND_RELATIVE_PREFIX_H
#define TVK_FILEFIND_RELATIVE_PREFIX_H

#ifdef __cplusplus
extern "C" {
#endif

/* target_dir expressed from the directory that really holds the program:
 * that directory, one "../" for each component of bin_dir past the leading
 * components it shares with target_dir, then the rest of target_dir.
 * A program_path without '/' is first looked up along PATH; symbolic links
 * in it are resolved.  Returns a new text (release with free), or null when
 * the program sits in bin_dir itself or no such path can be formed, in which
 * case the caller keeps target_dir.  Never ends the process. */
char *make_relative_prefix(const char *program_path, const char *bin_dir, const char *target_dir);
/* The same, with the program's path taken as it stands. */
char *make_relative_prefix_ignore_links(const char *program_path, const char *bin_dir,
                                        const char *target_dir);

/* Whether program_path, taken as it stands, lies in directory itself by the
 * rule make_relative_prefix uses for bin_dir: the program's directory has
 * exactly directory's components, separators included. */
int program_sits_in(const char *program_path, const char *directory);

/* The path that make_relative_prefix works from, before links are resolved:
 * a program_path without '/' found along PATH by the same rule (the first
 * entry, an empty one meaning "./", that holds an executable regular file of
 * that name), else program_path as given.  Returns a new text (release with
 * free), or null when memory runs out. */
char *locate_program(const char *program_path);

#ifdef __cplusplus
}
#endif

#endif
