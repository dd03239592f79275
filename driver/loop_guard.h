// A wrapper never starts itself without end.  Each start puts "--plugin
// FILE" before the arguments it passes on, so a tool that leads back to a
// wrapper (a copy, a link, a script, another tree whose tool is a wrapper)
// would start wrappers until processes or memory run out.  Two guards stop
// that:
//
// - the lookups pass over every candidate that is a wrapper (file_lookup.h),
//   so a link or copy of one is never taken for the tool;
// - a wrapper started, directly or through a script, by a wrapper's tool
//   stops at once (find_loop below).
#ifndef TVK_DRIVER_LOOP_GUARD_H
#define TVK_DRIVER_LOOP_GUARD_H

#include <sys/types.h>

#include "driver/lookup_report.h"

// The file this process runs: the kernel's link to it, or where /proc is
// missing, the path it executed.  Known is false when neither can be read.
struct RunningProgram {
  bool known;
  dev_t device;
  ino_t inode;
};

RunningProgram read_running_program();

// Whether a file with this device and inode is the running program.
bool is_running_program(const RunningProgram &self, dev_t device, ino_t inode);

// What shows that a wrapper's tool started this wrapper.
struct Loop {
  enum Kind {
    none,
    ancestor,        // the parent or grandparent runs a wrapper
    plugin_options,  // more of the plugin's --plugin options than a caller gives
  } kind;
  pid_t pid;                // ancestor: the process that runs a wrapper
  int generations;          // ancestor: 1 for the parent, 2 for the grandparent
  const char *program;      // ancestor: the file it runs, or null when unreadable
  int plugin_option_count;  // plugin_options: how many
};

// Looks for a loop:
// - the parent runs a wrapper of any tree (read only when its name is one a
//   wrapper is started by), or the grandparent runs this very file, as
//   /proc tells;
// - more than three --plugin options, anywhere in argv and in either
//   spelling ("--plugin FILE", "--plugin=FILE"), name a file called like
//   the plugin (plugin_name): each start of a wrapper adds one, and a caller
//   has no reason to pass the plugin that often.  Where /proc cannot tell,
//   this alone guards, and it also bounds what /proc does not see (a tool
//   that starts the wrapper through a further process).
// Other --plugin options, however many, are the caller's own.  The
// executed path's name is the one this wrapper was started by.
Loop find_loop(int argc, char **argv, const RunningProgram &self, const char *executed,
               const char *plugin_name, const LookupReport &report);

// Says on standard error that the start stops, naming the loop; returns 1.
int stopped_in_a_loop(const char *self_name, const Loop &loop, const char *plugin_name);

#endif
