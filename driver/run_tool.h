// The start of the tool and its end: the wrapper's status.
#ifndef TVK_DRIVER_RUN_TOOL_H
#define TVK_DRIVER_RUN_TOOL_H

#include "driver/lookup_report.h"

// Runs tool (a path with '/') with tool_argv and waits for it; the command,
// a failed start and the tool's wait status go to the report as they
// happen.  Returns the tool's exit status, or 1 when it could not be
// started or did not end normally (a signal is named on standard error).
int run_tool(const char *tool, char **tool_argv, const LookupReport &report);

#endif
