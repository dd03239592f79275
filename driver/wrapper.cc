// The main program of tvk-ar, tvk-nm and tvk-ranlib: finds the compiler's
// plugin and the real tool in the installation (or the target-prefixed tool
// along PATH), runs the tool with "--plugin <plugin>" before the caller's
// arguments, and ends with the tool's status.
//
// Built once per tool with TVK_WRAPPER_NAME, TVK_TOOL_NAME and
// TVK_ARGUMENT_RULE (1 for ar: a first argument without '-' gets one).
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "filefind/path_names.h"
#include "filefind/relative_prefix.h"
#include "filefind/search_list.h"
#include "pex/pex.h"
#include "support/concat.h"
#include "support/xmalloc.h"
#include "tvk_settings.h"

namespace {

constexpr char kWrapperName[] = TVK_WRAPPER_NAME;
constexpr char kToolName[] = TVK_TOOL_NAME;
constexpr bool kArgumentRule = TVK_ARGUMENT_RULE;
constexpr char kPluginName[] = "libzorvat.so";
constexpr char kUsage[] = "Usage: tvk-ar [-B prefix] ar arguments ...\n";

// Everything the wrapper obtains lives until it ends; it is kept here so it
// stays reachable.
path_prefix install_list;
path_prefix path_list;
struct {
  char *wrapper_path, *lib_dir, *libexec_dir, *install_texts[2], *option_dir;
  char *plugin, *tool, *prefixed_tool, *first_argument, **tool_argv, *run_name;
} kept;

// Takes the first "-B dir" or "-Bdir" out of argv (from element 0 on) and
// returns the directory text, or null when there is none.  Sets *usage when
// "-B" is the last element.
const char *take_option(int &argc, char **argv, bool *usage) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i][0] != '-' || argv[i][1] != 'B') continue;
    const char *dir;
    int removed;
    if (argv[i][2] != '\0') {
      dir = argv[i] + 2;
      removed = 1;
    } else if (i + 1 < argc) {
      dir = argv[i + 1];
      removed = 2;
    } else {
      *usage = true;
      return nullptr;
    }
    // Move the rest, terminating null included, over the removed elements.
    memmove(&argv[i], &argv[i + removed],
            static_cast<size_t>(argc - i - removed + 1) * sizeof *argv);
    argc -= removed;
    return dir;
  }
  return nullptr;
}

// The lookup report, switched on by a non-empty TVK_DEBUG: what the wrapper
// looked at and decided, one line per step on standard error, each line
// starting with the wrapper's name.  Off, it costs one getenv.
bool reporting = false;

[[gnu::format(printf, 1, 2)]] void report(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  fprintf(stderr, "%s: ", kWrapperName);
  vfprintf(stderr, format, arguments);
  va_end(arguments);
}

// Writes text quoted for a POSIX shell: in single quotes, each ' as '\''.
void put_quoted(const char *text) {
  fputc('\'', stderr);
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '\'')
      fputs("'\\''", stderr);
    else
      fputc(*p, stderr);
  }
  fputc('\'', stderr);
}

// The candidate lines of a lookup; data is the access mode sought.
void report_candidate(void *data, const char *candidate, find_file_verdict verdict,
                      int error_number) {
  int mode = *static_cast<const int *>(data);
  switch (verdict) {
    case FIND_FILE_FOUND:
      report("  %s: found\n", candidate);
      break;
    case FIND_FILE_MISSING:
      report("  %s: missing\n", candidate);
      break;
    case FIND_FILE_UNREACHABLE:
      report("  %s: cannot be examined: %s\n", candidate, xstrerror(error_number));
      break;
    case FIND_FILE_DIRECTORY:
      report("  %s: not a regular file (a directory)\n", candidate);
      break;
    case FIND_FILE_REFUSED:
      report("  %s: %s (%s)\n", candidate, mode == X_OK ? "not executable" : "not readable",
             xstrerror(error_number));
      break;
  }
}

char *find_reported(path_prefix *list, const char *name, int mode) {
  if (!reporting) return find_a_file(list, name, mode);
  return find_a_file_reporting(list, name, mode, report_candidate, &mode);
}

// How the wrapper took its own location, and where that path leads; returns
// the resolved path (null when there is none), which the caller frees.
char *report_location(const char *exec_prefix, const char *wrapper_path) {
  if (wrapper_path == nullptr) {
    report("own location: no first argument, so none\n");
    return nullptr;
  }
  if (exec_prefix != nullptr)
    report("own location: TVK_EXEC_PREFIX gives %s\n", wrapper_path);
  else
    report("own location: first argument %s\n", wrapper_path);
  char *located = locate_program(wrapper_path);
  if (located == nullptr) return nullptr;
  if (strcmp(located, wrapper_path) != 0) {
    report("  found along PATH as %s\n", located);
  } else if (strchr(wrapper_path, '/') == nullptr) {
    const char *path = getenv("PATH");
    if (path == nullptr)
      report("  PATH is unset: taken as it stands\n");
    else
      report("  not found along PATH=%s: taken as it stands\n", path);
  }
  char *resolved = lrealpath(located);
  if (resolved != nullptr) report("  resolves to %s\n", resolved);
  free(located);
  return resolved;
}

// One installation directory: computed, or the configured one and why;
// resolved is the wrapper's resolved path, or null.
void report_directory(const char *what, const char *computed, const char *configured,
                      const char *resolved) {
  if (computed != nullptr) {
    report("%s directory: %s (relative to the wrapper)\n", what, computed);
    return;
  }
  const char *why = "no relative directory could be formed";
  if (resolved != nullptr) {
    size_t directory_length = static_cast<size_t>(lbasename(resolved) - resolved);
    if (directory_length == strlen(TVK_BIN_DIR) &&
        strncmp(resolved, TVK_BIN_DIR, directory_length) == 0)
      why = "the wrapper lies in the configured bin directory " TVK_BIN_DIR;
  }
  report("%s directory: %s (configured: %s)\n", what, configured, why);
}

void report_command(char *const *argv) {
  report("running:");
  for (char *const *argument = argv; *argument != nullptr; ++argument) {
    fputc(' ', stderr);
    put_quoted(*argument);
  }
  fputc('\n', stderr);
}

int report_status(const char *tool, int status) {
  if (WIFSIGNALED(status)) {
    int signal_number = WTERMSIG(status);
    fprintf(stderr, "%s terminated with signal %d [%s]%s\n", tool, signal_number,
            strsignal(signal_number), WCOREDUMP(status) ? ", core dumped" : "");
    return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  const char *debug = getenv("TVK_DEBUG");
  reporting = debug != nullptr && debug[0] != '\0';

  const char *exec_prefix = getenv("TVK_EXEC_PREFIX");
  kept.wrapper_path = exec_prefix != nullptr ? concat(exec_prefix, kWrapperName, nullptr) : argv[0];
  char *resolved_wrapper = reporting ? report_location(exec_prefix, kept.wrapper_path) : nullptr;

  kept.lib_dir = make_relative_prefix(kept.wrapper_path, TVK_BIN_DIR, TVK_LIB_DIR);
  kept.libexec_dir = make_relative_prefix(kept.wrapper_path, TVK_BIN_DIR, TVK_LIBEXEC_DIR);
  const char *lib_dir = kept.lib_dir != nullptr ? kept.lib_dir : TVK_LIB_DIR;
  const char *libexec_dir = kept.libexec_dir != nullptr ? kept.libexec_dir : TVK_LIBEXEC_DIR;
  if (reporting) {
    report_directory("lib", kept.lib_dir, TVK_LIB_DIR, resolved_wrapper);
    report_directory("libexec", kept.libexec_dir, TVK_LIBEXEC_DIR, resolved_wrapper);
    free(resolved_wrapper);
  }

  // The target's own bin directory lies four levels above the lib
  // directory's version directory.  The fixed parts are joined at compile
  // time.  Each text is one entry: an installation directory may hold ':'.
  kept.install_texts[0] =
      concat(lib_dir, TVK_TARGET "/" TVK_VERSION_DIR "/../../../../" TVK_TARGET "/bin/", nullptr);
  kept.install_texts[1] = concat(libexec_dir, TVK_TARGET "/" TVK_VERSION_DIR "/", nullptr);
  add_prefix(&install_list, kept.install_texts[0]);
  add_prefix(&install_list, kept.install_texts[1]);

  bool usage = false;
  const char *option_dir = take_option(argc, argv, &usage);
  if (usage) {
    fputs(kUsage, stderr);
    return 1;
  }
  if (option_dir != nullptr) {
    size_t length = strlen(option_dir);
    if (length >= 2 && option_dir[length - 1] != '/')
      option_dir = kept.option_dir = concat(option_dir, "/", nullptr);
    add_prefix_begin(&install_list, option_dir);
    if (reporting) report("-B directory: '%s', searched first\n", option_dir);
  }

  // Without a first element the messages name the wrapper itself.
  const char *self = argc > 0 && argv[0] != nullptr ? argv[0] : kWrapperName;

  if (reporting) report("plugin %s, readable, in the installation:\n", kPluginName);
  kept.plugin = find_reported(&install_list, kPluginName, R_OK);
  if (kept.plugin == nullptr) {
    fprintf(stderr, "%s: Cannot find plugin '%s'\n", self, kPluginName);
    return 1;
  }

  if (reporting) report("tool %s, executable, in the installation:\n", kToolName);
  kept.tool = find_reported(&install_list, kToolName, X_OK);
  if (kept.tool == nullptr) {
    // The PATH list serves only this second lookup, so it is built here, in
    // the usual installation never; the option directory heads it as it
    // heads the install list.
    prefix_from_env("PATH", &path_list);
    if (option_dir != nullptr) add_prefix_begin(&path_list, option_dir);
    kept.prefixed_tool = concat(TVK_TARGET, "-", kToolName, nullptr);
    if (reporting) {
      const char *path = getenv("PATH");
      if (path != nullptr)
        report("tool %s, executable, along PATH=%s:\n", kept.prefixed_tool, path);
      else
        report("tool %s, executable, along PATH (unset):\n", kept.prefixed_tool);
    }
    kept.tool = find_reported(&path_list, kept.prefixed_tool, X_OK);
    if (kept.tool == nullptr) {
      fprintf(stderr, "%s: Cannot find binary '%s'\n", self, kept.prefixed_tool);
      return 1;
    }
  }

  // A response file ("@file") is ar's own syntax and passes unchanged.
  if (kArgumentRule && argc > 1 && argv[1][0] != '-' && argv[1][0] != '@')
    argv[1] = kept.first_argument = concat("-", argv[1], nullptr);

  int caller_arguments = argc > 1 ? argc - 1 : 0;
  kept.tool_argv = static_cast<char **>(xcalloc(static_cast<size_t>(argc) + 4, sizeof(char *)));
  kept.tool_argv[0] = kept.tool;
  kept.tool_argv[1] = const_cast<char *>("--plugin");
  kept.tool_argv[2] = kept.plugin;
  for (int i = 0; i < caller_arguments; ++i) kept.tool_argv[3 + i] = argv[1 + i];

  kept.run_name = concat("tvk-", kept.tool, nullptr);
  // The tool's status must reach us even when our caller ignores SIGCHLD
  // (the tool would be reaped unseen); the tool inherits the default too.
  signal(SIGCHLD, SIG_DFL);
  if (reporting) report_command(kept.tool_argv);
  // The file found is run as it stands: a path without '/' (from a short -B
  // directory) names the file in the working directory, not one along PATH.
  int status = 0, err_number = 0;
  const char *failure = pex_one(PEX_FINAL_STAGE, kept.tool, kept.tool_argv, kept.run_name, nullptr,
                                nullptr, &status, &err_number);
  if (failure != nullptr) {
    if (reporting) report("start failed: %s: %s\n", failure, xstrerror(err_number));
    fprintf(stderr, "Error running %s: %s\n", kept.tool, failure);
    return 1;
  }
  if (reporting) report("tool ended: raw wait status 0x%04x\n", static_cast<unsigned>(status));
  return report_status(kept.tool, status);
}
