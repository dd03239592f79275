/* The lookup report that a non-empty TVK_DEBUG switches on: what a wrapper
 * looked at and decided, one line per step on standard error, each line
 * starting with the wrapper's name.  Every text that comes from outside the
 * installation (arguments, environment values, paths built from them) is
 * shown so that none of its bytes can start a line or drive a terminal. */
#ifndef TVK_DRIVER_LOOKUP_REPORT_H
#define TVK_DRIVER_LOOKUP_REPORT_H

#include <stdbool.h>

#include "filefind/search_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* True once lookup_report_start has switched the report on. */
extern bool lookup_reporting;

/* Switches the report on when debug is a non-empty text; wrapper_name heads
 * every line. */
void lookup_report_start(const char *debug, const char *wrapper_name);

/* A line of fixed text, then each outside text shown, as format's %s
 * conversions ask: a plain word (letters, digits, _ - . / : , + = @ %) as it
 * stands, other printable text in '...', anything else in $'...', so that
 * each reads back as exactly the text it was.  A %e conversion takes an
 * error number (int) and writes the C library's text for it.  format holds
 * no other conversion.  Ends with a newline. */
void report_line(const char *format, ...);

/* How the wrapper's own path was taken: the first argument, or
 * TVK_EXEC_PREFIX and the wrapper's name (from_prefix), or none at all. */
void report_own_path(const char *wrapper_path, bool from_prefix);

/* One installation directory: computed (non-null), or the configured one,
 * with the reason read off location, the path the computation started from
 * (null when there was none). */
void report_directory(const char *what, const char *computed, const char *configured,
                      const char *location);

/* A candidate of a lookup; data points to the access mode sought.  Matches
 * find_file_report. */
void report_candidate(void *data, const char *candidate, enum find_file_verdict verdict,
                      int error_number);

/* The -B directory, quoted as a word for a POSIX shell. */
void report_option_directory(const char *directory);

/* The command that is run, each argument quoted for a POSIX shell. */
void report_command(char *const *argv);

#ifdef __cplusplus
}
#endif

#endif
