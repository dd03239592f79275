// The wrapper's lookups of the plugin and the tool along a search list, each
// candidate written to the lookup report as it is judged.
#ifndef TVK_DRIVER_FILE_LOOKUP_H
#define TVK_DRIVER_FILE_LOOKUP_H

#include "driver/lookup_report.h"
#include "driver/loop_guard.h"
#include "filefind/search_list.h"

// The file name found along the install list with the access mode, as a
// path with '/', or null; what names it in the report ("plugin").
const char *look_up(path_prefix *list, const char *what, const char *name, int mode,
                    const LookupReport &report);

// The program name found along the install list, as look_up with X_OK finds
// it, but never a wrapper: a candidate that is the running program (self:
// device and inode, whatever links lead to it) or any file with the
// wrappers' mark (driver/wrapper_mark.h) is passed over, and the search goes
// on behind it.
const char *look_up_tool(path_prefix *list, const char *name, const RunningProgram &self,
                         const LookupReport &report);

// The same along PATH (path_variable, null when unset), made into list.
const char *look_up_tool_along_path(path_prefix *list, const char *name, const char *path_variable,
                                    const RunningProgram &self, const LookupReport &report);

// Puts the -B directory at the head of list.
void add_option_directory(path_prefix *list, const char *directory, const LookupReport &report);

// Writes message (with the wrapper's name self and the name sought) after a
// failed lookup, and the hint when the report is off; returns 1, the
// wrapper's status.
int lookup_failed(const char *self, const char *message, const char *name,
                  const LookupReport &report);

#endif
