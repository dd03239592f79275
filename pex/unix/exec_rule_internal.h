// How a child runs its program: the exec rule of pex_unix_exec_child
// (pex/unix/pex_unix.h says which), chosen and made before the child
// starts, and the one exec call the child makes with it.
#ifndef TVK_PEX_UNIX_EXEC_RULE_INTERNAL_H
#define TVK_PEX_UNIX_EXEC_RULE_INTERNAL_H

#include "support/internal.h"

// What the child needs to run its program: the child may not allocate.
struct ChildExec {
  const char *executable;
  char *const *argv;
  char *const *env;         // the caller's, or the process's environ
  const char *path;         // the PATH entries to search; null: run as it stands
  char *candidate;          // room for the longest entry, '/', the name
  char **script_argv;       // /bin/sh, the file, argv[1...]; null: no shell fallback
  const char *failed_call;  // "execvp" with the search, "execv" without
};

// The rule for flags and the memory it needs, from the allocator (ends the
// process when there is none): with PEX_PATH_SEARCH, execvp's (a search of
// the environment's PATH for a name without '/', and /bin/sh for a file
// without a program header); without it, execv's (the name as it stands).
// The environment is env, or the process's own when env is null.  The
// caller frees candidate and script_argv once the child has started.
TVK_INTERNAL ChildExec prepare_exec(int flags, const char *executable, char *const *argv,
                                    char *const *env);

// In the child: runs the program as exec says, and returns only on failure,
// with errno: EACCES when some candidate was refused and none could be run,
// else that of the last candidate (ENOENT when every entry was passed
// over).  Calls nothing but execve, strlen and memcpy.
TVK_INTERNAL void run_program(const ChildExec &exec);

#endif
