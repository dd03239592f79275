// The main program of tvk-ar, tvk-nm and tvk-ranlib: finds the compiler's
// plugin and the real tool in the installation (or the target-prefixed tool
// along PATH), runs the tool with "--plugin <plugin>" before the caller's
// arguments, and ends with the tool's status.
//
// Built once per tool with TVK_WRAPPER_NAME, TVK_TOOL_NAME and
// TVK_DASH_BEFORE_FIRST_ARGUMENT (1 for ar: a first argument without '-' gets one).
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/lookup_report.h"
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
// ar takes its first argument without a leading '-' as options.
constexpr bool kDashBeforeFirstArgument = TVK_DASH_BEFORE_FIRST_ARGUMENT;
constexpr char kPluginName[] = "libzorvat.so";
constexpr char kUsage[] = "Usage: tvk-ar [-B prefix] ar arguments ...\n";

// Everything the wrapper obtains lives until it ends; it is kept here so it
// stays reachable.
path_prefix install_list;
path_prefix path_list;
struct {
  char *wrapper_path, *found_wrapper, *executed_path, *lib_dir, *libexec_dir, *install_texts[2];
  char *option_dir, *found_plugin, *plugin, *found_tool, *tool, *prefixed_tool, *first_argument,
      **tool_argv;
  char *run_name;
  char resolved[PATH_MAX];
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

// The path the kernel executed, when the wrapper's own path leads nowhere:
// resolved, or null when it is unknown or cannot be resolved (the configured
// directories stand then).  A name without '/' was found in the working
// directory by the kernel itself.
const char *from_executed_path() {
  // The auxiliary vector hands the address over as an integer.
  const char *executed =
      reinterpret_cast<const char *>(getauxval(AT_EXECFN));  // NOLINT(performance-no-int-to-ptr)
  if (executed == nullptr || executed[0] == '\0') {
    if (lookup_reporting) report_line("  the executed path is unknown: none");
    return nullptr;
  }
  if (lbasename(executed) == executed) {
    executed = kept.executed_path = concat("./", executed, nullptr);
    if (lookup_reporting)
      report_line("  taken from the executed path %s (in the working directory)", executed);
  } else if (lookup_reporting) {
    report_line("  taken from the executed path %s", executed);
  }
  if (realpath(executed, kept.resolved) == nullptr) {
    if (lookup_reporting) report_line("  which cannot be resolved: %e: none", errno);
    return nullptr;
  }
  if (lookup_reporting) report_line("  resolves to %s", kept.resolved);
  return kept.resolved;
}

// The location TVK_EXEC_PREFIX gives: the value followed by the wrapper's
// name, whatever lies there.  It is the caller's choice of installation, so
// it never gives way to the executed path: a bare name is looked up along
// PATH, and a path that cannot be resolved is taken as it stands.
const char *from_exec_prefix(const char *exec_prefix) {
  const char *located = kept.wrapper_path = concat(exec_prefix, kWrapperName, nullptr);
  if (lookup_reporting) report_own_path(located, true);
  if (lbasename(located) == located) {
    const char *found = kept.found_wrapper = locate_program(located);
    if (found != nullptr && lbasename(found) != found) {
      located = found;
      if (lookup_reporting) report_line("  found along PATH as %s", located);
    }
  }
  if (realpath(located, kept.resolved) == nullptr) {
    if (lookup_reporting) report_line("  cannot be resolved (%e): taken as it stands", errno);
    return located;
  }
  if (lookup_reporting) report_line("  resolves to %s", kept.resolved);
  return kept.resolved;
}

// Where the wrapper lies, from its first argument, found along PATH and
// resolved once for both directories.  Only a regular file is evidence: a
// bare name that the PATH search does not find, a path that cannot be
// resolved (missing, through a file, looping, refused) or that names a
// directory says nothing of where the wrapper lies, and the path the kernel
// executed takes its place.  Null: no location, the configured directories
// stand.
const char *from_first_argument(const char *first_argument) {
  if (lookup_reporting) report_own_path(first_argument, false);
  if (first_argument == nullptr) return nullptr;

  const char *located = first_argument;
  if (lbasename(first_argument) == first_argument) {
    // A candidate that the search found always holds a '/'.
    kept.found_wrapper = locate_program(first_argument);
    if (kept.found_wrapper == nullptr || lbasename(kept.found_wrapper) == kept.found_wrapper) {
      if (lookup_reporting) {
        const char *path = getenv("PATH");
        if (path == nullptr)
          report_line("  PATH is unset: no location from this name");
        else
          report_line("  not found along PATH=%s: no location from this name", path);
      }
      return from_executed_path();
    }
    located = kept.found_wrapper;
    if (lookup_reporting) report_line("  found along PATH as %s", located);
  }
  if (realpath(located, kept.resolved) == nullptr) {
    if (lookup_reporting) report_line("  cannot be resolved: %e", errno);
    return from_executed_path();
  }
  struct stat info;
  if (stat(kept.resolved, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (lookup_reporting) report_line("  resolves to %s, not a regular file", kept.resolved);
    return from_executed_path();
  }
  if (lookup_reporting) report_line("  resolves to %s", kept.resolved);
  return kept.resolved;
}

char *find_reported(path_prefix *list, const char *name, int mode) {
  if (!lookup_reporting) return find_a_file(list, name, mode);
  return find_a_file_reporting(list, name, mode, report_candidate, &mode);
}

struct InstallDirectories {
  const char *lib;
  const char *libexec;
};

// The installation's lib and libexec directories, computed from where the
// wrapper lies, or the configured ones.
InstallDirectories install_directories(const char *first_argument) {
  const char *exec_prefix = getenv("TVK_EXEC_PREFIX");
  const char *location =
      exec_prefix != nullptr ? from_exec_prefix(exec_prefix) : from_first_argument(first_argument);
  if (location != nullptr) {
    kept.lib_dir = make_relative_prefix_ignore_links(location, TVK_BIN_DIR, TVK_LIB_DIR);
    kept.libexec_dir = make_relative_prefix_ignore_links(location, TVK_BIN_DIR, TVK_LIBEXEC_DIR);
    // From one location both are formed or neither is; only memory running
    // out can tell them apart, and the two must never come from different
    // installations.
    if ((kept.lib_dir == nullptr) != (kept.libexec_dir == nullptr))
      xmalloc_failed(strlen(location) + sizeof TVK_LIBEXEC_DIR);
  }
  if (lookup_reporting) {
    report_directory("lib", kept.lib_dir, TVK_LIB_DIR, location);
    report_directory("libexec", kept.libexec_dir, TVK_LIBEXEC_DIR, location);
  }
  return {kept.lib_dir != nullptr ? kept.lib_dir : TVK_LIB_DIR,
          kept.libexec_dir != nullptr ? kept.libexec_dir : TVK_LIBEXEC_DIR};
}

// The install list.  The target's own bin directory lies four levels above the lib
// directory's version directory (TVK_VERSION_TO_TOOLS).  The fixed parts are
// joined at compile time.  Each text is one entry: an installation directory
// may hold ':'.
void fill_install_list(InstallDirectories dirs) {
  kept.install_texts[0] =
      concat(dirs.lib, TVK_TARGET "/" TVK_VERSION_DIR "/" TVK_VERSION_TO_TOOLS, nullptr);
  kept.install_texts[1] = concat(dirs.libexec, TVK_TARGET "/" TVK_VERSION_DIR "/", nullptr);
  add_prefix(&install_list, kept.install_texts[0]);
  add_prefix(&install_list, kept.install_texts[1]);
}

// The -B directory heads the install list.  Returns it (with a
// trailing '/' added to a text of two bytes or more), or null when there is
// none.  Sets *usage when "-B" is the last argument.
const char *take_option_directory(int &argc, char **argv, bool *usage) {
  const char *option_dir = take_option(argc, argv, usage);
  if (option_dir == nullptr) return nullptr;
  size_t length = strlen(option_dir);
  if (length >= 2 && option_dir[length - 1] != '/')
    option_dir = kept.option_dir = concat(option_dir, "/", nullptr);
  add_prefix_begin(&install_list, option_dir);
  if (lookup_reporting) report_option_directory(option_dir);
  return option_dir;
}

// A file found without '/' (from a short -B directory) lies in the working
// directory; "./" keeps it there: the tool's loader would seek a bare
// plugin name along its own search path, and the exec a bare tool name
// along PATH.  The result is kept until the wrapper ends.
char *with_slash(char *found) {
  return lbasename(found) == found ? concat("./", found, nullptr) : found;
}

// The plugin, readable, in the installation.
const char *find_plugin() {
  if (lookup_reporting) report_line("plugin %s, readable, in the installation:", kPluginName);
  kept.found_plugin = find_reported(&install_list, kPluginName, R_OK);
  kept.plugin = kept.found_plugin != nullptr ? with_slash(kept.found_plugin) : nullptr;
  return kept.plugin;
}

// The tool in the installation, else the target-prefixed tool along
// PATH.  The PATH list serves only this second lookup, so it is built here,
// in the usual installation never; the option directory heads it as it
// heads the install list.  Returns null with *missing naming the file
// sought last.
const char *find_tool(const char *option_dir, const char **missing) {
  if (lookup_reporting) report_line("tool %s, executable, in the installation:", kToolName);
  kept.found_tool = find_reported(&install_list, kToolName, X_OK);
  if (kept.found_tool != nullptr) return kept.tool = with_slash(kept.found_tool);

  prefix_from_env("PATH", &path_list);
  if (option_dir != nullptr) add_prefix_begin(&path_list, option_dir);
  kept.prefixed_tool = concat(TVK_TARGET, "-", kToolName, nullptr);
  if (lookup_reporting) {
    const char *path = getenv("PATH");
    if (path != nullptr)
      report_line("tool %s, executable, along PATH=%s:", kept.prefixed_tool, path);
    else
      report_line("tool %s, executable, along PATH (unset):", kept.prefixed_tool);
  }
  *missing = kept.prefixed_tool;
  kept.found_tool = find_reported(&path_list, kept.prefixed_tool, X_OK);
  return kept.tool = kept.found_tool != nullptr ? with_slash(kept.found_tool) : nullptr;
}

// The tool's argument vector: the tool, "--plugin", the plugin, then the caller's
// arguments.  For ar a first argument without '-' gets one; a response file
// ("@file") is ar's own syntax and passes unchanged.  argc + 4 slots: the
// one or two after the arguments are null.
char **tool_arguments(int argc, char **argv) {
  if (kDashBeforeFirstArgument && argc > 1 && argv[1][0] != '-' && argv[1][0] != '@')
    argv[1] = kept.first_argument = concat("-", argv[1], nullptr);

  int caller_arguments = argc > 1 ? argc - 1 : 0;
  int slots = argc + 4;
  char **tool_argv = kept.tool_argv =
      static_cast<char **>(xmalloc(static_cast<size_t>(slots) * sizeof(char *)));
  tool_argv[0] = kept.tool;
  tool_argv[1] = const_cast<char *>("--plugin");
  tool_argv[2] = kept.plugin;
  for (int i = 0; i < caller_arguments; ++i) tool_argv[3 + i] = argv[1 + i];
  tool_argv[3 + caller_arguments] = nullptr;
  if (4 + caller_arguments < slots) tool_argv[4 + caller_arguments] = nullptr;
  return tool_argv;
}

// The wrapper's status for the tool's wait status; a tool that did not end
// normally is named on standard error with its signal.
int exit_status_of(const char *tool, int status) {
  if (WIFSIGNALED(status)) {
    int signal_number = WTERMSIG(status);
    fprintf(stderr, "%s terminated with signal %d [%s]%s\n", tool, signal_number,
            strsignal(signal_number), WCOREDUMP(status) ? ", core dumped" : "");
    return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;
}

// Runs the tool and returns the wrapper's status.
int run_tool(char **tool_argv) {
  kept.run_name = concat("tvk-", kept.tool, nullptr);
  // The tool's status must reach us even when our caller ignores SIGCHLD
  // (the tool would be reaped unseen); the tool inherits the default too.
  signal(SIGCHLD, SIG_DFL);
  if (lookup_reporting) report_command(tool_argv);
  // The tool path holds a '/', so the search asked for here never looks
  // along PATH; it runs a tool without a program header through /bin/sh.
  int status = 0, err_number = 0;
  const char *failure = pex_one(PEX_FINAL_STAGE | PEX_PATH_SEARCH, kept.tool, tool_argv,
                                kept.run_name, nullptr, nullptr, &status, &err_number);
  if (failure != nullptr) {
    if (lookup_reporting) report_line("start failed: %s: %e", failure, err_number);
    fprintf(stderr, "Error running %s: %s\n", kept.tool, failure);
    return 1;
  }
  if (lookup_reporting) {
    char raw[16];
    snprintf(raw, sizeof raw, "0x%04x", static_cast<unsigned>(status));
    report_line("tool ended: raw wait status %s", raw);
  }
  return exit_status_of(kept.tool, status);
}

// After a failed lookup, a person at a terminal learns how to see where the
// wrapper looked; build systems and scripts, which read a pipe or a file,
// get the message alone.
void hint_at_the_report() {
  if (!lookup_reporting && isatty(2))
    fputs("hint: run with TVK_DEBUG=1 to see where " TVK_WRAPPER_NAME " looked\n", stderr);
}

}  // namespace

int main(int argc, char **argv) {
  lookup_report_start(getenv("TVK_DEBUG"), kWrapperName);
  fill_install_list(install_directories(argv[0]));

  bool usage = false;
  const char *option_dir = take_option_directory(argc, argv, &usage);
  if (usage) {
    fputs(kUsage, stderr);
    return 1;
  }

  // Without a first element the messages name the wrapper itself.  Linux
  // hands a program started with an empty vector "" as its first element.
  const char *self = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : kWrapperName;
  if (find_plugin() == nullptr) {
    fprintf(stderr, "%s: Cannot find plugin '%s'\n", self, kPluginName);
    hint_at_the_report();
    return 1;
  }
  const char *missing = nullptr;
  if (find_tool(option_dir, &missing) == nullptr) {
    fprintf(stderr, "%s: Cannot find binary '%s'\n", self, missing);
    hint_at_the_report();
    return 1;
  }
  return run_tool(tool_arguments(argc, argv));
}
