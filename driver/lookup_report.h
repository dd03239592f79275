// The lookup report that a non-empty TVK_DEBUG switches on: what a wrapper
// looked at and decided, one line per step on standard error, each line
// starting with the wrapper's name.  Each step decides, and hands the report
// what it decided and why; the report only puts those values into words (it
// reads no environment and inspects no file), and all its wording is here.
// Every text that comes from outside the installation (arguments,
// environment values, paths built from them) is shown as driver/shown_text.h
// says.  The report is best effort: a line that memory runs out for is
// dropped, never the wrapper's outcome.
#ifndef TVK_DRIVER_LOOKUP_REPORT_H
#define TVK_DRIVER_LOOKUP_REPORT_H

#include "driver/file_lookup.h"
#include "driver/install_directories.h"
#include "driver/own_location.h"
#include "filefind/search_list.h"

// Switches the report on when debug is a non-empty text; wrapper_name heads
// every line.
void lookup_report_start(const char *debug, const char *wrapper_name);

// Whether the report is on.
bool lookup_report_on();

// How the wrapper's own location was found, step by step; path_variable is
// the PATH the location was looked up along (null when unset).
void report_own_location(const own_location &where, const char *path_variable);

// The installation directories, and why they are these.
void report_directories(const InstallDirectories &directories, const char *configured_bin);

// The -B directory, quoted as a word for a POSIX shell.
void report_option_directory(const char *directory);

// A lookup in the installation starts: what is sought ("plugin", "tool"),
// its name, and the access it needs (R_OK or X_OK).
void report_installation_lookup(const char *what, const char *name, int mode);

// The lookup of the target-prefixed tool along PATH (path_variable, null
// when unset) starts.
void report_path_lookup(const char *name, const char *path_variable);

// A candidate of a lookup for the access mode, with its verdict, the error
// that decided it, and for a missing one what is missing on the way.
void report_candidate(const char *candidate, enum find_file_verdict verdict, int error_number,
                      int mode, const MissingOnTheWay &missing);

// A candidate of a tool lookup that is this wrapper itself, passed over.
void report_passed_over_self(const char *candidate);

// The command that is run, each argument quoted for a POSIX shell.
void report_command(char *const *argv);

// The start failed: the pipeline library's text and error number.
void report_start_failed(const char *failure, int error_number);

// The tool ended with this raw wait status.
void report_tool_ended(int status);

#endif
