#include "pex/unix/exec_rule_internal.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "pex/pex.h"
#include "support/list_walk.h"
#include "support/xmalloc.h"

extern "C" char **environ;

namespace {

constexpr const char *kExecv = "execv";
constexpr const char *kExecvp = "execvp";

// The PATH of env, or the C library's default when env has none.
const char *path_of(char *const *env) {
  for (char *const *e = env; *e != nullptr; ++e) {
    const char *p = *e;
    if (p[0] == 'P' && p[1] == 'A' && p[2] == 'T' && p[3] == 'H' && p[4] == '=') return p + 5;
  }
  return "/bin:/usr/bin";
}

// execve, and with a shell fallback, for a file the kernel cannot run as a
// program (no "#!", no known header), the same file through /bin/sh, as
// execvp does.  errno is that of the last call.
void exec_or_script(const ChildExec &exec, const char *file) {
  execve(file, exec.argv, exec.env);
  if (errno != ENOEXEC || exec.script_argv == nullptr) return;
  exec.script_argv[1] = const_cast<char *>(file);
  execve("/bin/sh", exec.script_argv, exec.env);
}

}  // namespace

// An empty name is ENOENT; a name with '/', or one run without a search,
// runs as it stands; otherwise each PATH entry in turn, made a directory by
// the list rule (support/list_walk.h), as pex_unix.h describes.  A
// candidate that is missing, refused or unreachable moves the search on, any
// other failure ends it.
void run_program(const ChildExec &exec) {
  if (exec.executable[0] == '\0') {
    errno = ENOENT;
    return;
  }
  if (exec.path == nullptr) {
    exec_or_script(exec, exec.executable);
    return;
  }
  size_t name_length = strlen(exec.executable);
  bool refused = false;
  errno = ENOENT;  // when every entry is passed over
  list_walk walk = walk_list(exec.path);
  const char *entry;
  size_t length;
  while (next_list_component(&walk, &entry, &length)) {
    if (length >= PATH_MAX) continue;
    char *name = exec.candidate + list_entry_directory(exec.candidate, entry, length);
    memcpy(name, exec.executable, name_length + 1);
    exec_or_script(exec, exec.candidate);
    if (errno == EACCES)
      refused = true;
    else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV &&
             errno != ETIMEDOUT)
      return;
  }
  if (refused) errno = EACCES;
}

ChildExec prepare_exec(int flags, const char *executable, char *const *argv, char *const *env) {
  ChildExec exec = {.executable = executable,
                    .argv = argv,
                    .env = env != nullptr ? env : environ,
                    .path = nullptr,
                    .candidate = nullptr,
                    .script_argv = nullptr,
                    .failed_call = kExecv};
  if (!(flags & PEX_PATH_SEARCH)) return exec;
  exec.failed_call = kExecvp;
  size_t argc = 0;
  while (argv[argc] != nullptr) ++argc;
  // /bin/sh, the file, argv[1] to argv[argc - 1], null: at least three.
  size_t slots = (argc > 1 ? argc : 1) + 2;
  exec.script_argv = static_cast<char **>(xmalloc(slots * sizeof(char *)));
  exec.script_argv[0] = const_cast<char *>("/bin/sh");
  exec.script_argv[1] = nullptr;  // the file, set by the child
  for (size_t i = 1; i < argc; ++i) exec.script_argv[i + 1] = argv[i];
  exec.script_argv[slots - 1] = nullptr;
  if (strchr(executable, '/') != nullptr) return exec;
  exec.path = path_of(exec.env);
  // The longest candidate: the whole PATH as one entry, '/', the name and
  // its NUL; an empty PATH gives "./", the name and its NUL.
  size_t path_length = strlen(exec.path);
  exec.candidate = static_cast<char *>(
      xmalloc((path_length > 0 ? path_length + 1 : 2) + strlen(executable) + 1));
  return exec;
}
