/* The lookup report that a non-empty TVK_DEBUG switches on: what a wrapper
 * looked at and decided, one line per step on standard error, each line
 * starting with the wrapper's name.  Each decision is recorded where it is
 * made, by one call; whether the report is on is this module's business,
 * and so is all its wording.  Every text that comes from outside the
 * installation (arguments, environment values, paths built from them) is
 * shown so that none of its bytes can start a line or drive a terminal, and
 * so that it reads back as exactly one text: a plain word (letters, digits,
 * _ - . / : , + = @ %) as it stands, other printable text in '...', anything
 * else in $'...'. */
#ifndef TVK_DRIVER_LOOKUP_REPORT_H
#define TVK_DRIVER_LOOKUP_REPORT_H

#include <stdbool.h>

#include "driver/own_location.h"
#include "filefind/search_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* True once lookup_report_start has switched the report on. */
extern bool lookup_reporting;

/* Switches the report on when debug is a non-empty text; wrapper_name heads
 * every line. */
void lookup_report_start(const char *debug, const char *wrapper_name);

/* How the wrapper's own location was found, step by step. */
void report_own_location(const struct own_location *where);

/* One installation directory (what: "lib" or "libexec"): computed
 * (non-null), or the configured one, with the reason read off where the
 * wrapper lies, by the rule the computation uses. */
void report_directory(const char *what, const char *computed, const char *configured,
                      const struct own_location *where);

/* The -B directory, quoted as a word for a POSIX shell. */
void report_option_directory(const char *directory);

/* A lookup in the installation starts: what is sought ("plugin", "tool"),
 * its name, and the access it needs (R_OK or X_OK). */
void report_installation_lookup(const char *what, const char *name, int mode);

/* The lookup of the target-prefixed tool along PATH starts. */
void report_path_lookup(const char *name);

/* A candidate of a lookup; data points to the access mode sought.  Matches
 * find_file_report. */
void report_candidate(void *data, const char *candidate, enum find_file_verdict verdict,
                      int error_number);

/* The command that is run, each argument quoted for a POSIX shell. */
void report_command(char *const *argv);

/* The start failed: the pipeline library's text and error number. */
void report_start_failed(const char *failure, int error_number);

/* The tool ended with this raw wait status. */
void report_tool_ended(int status);

#ifdef __cplusplus
}
#endif

#endif
