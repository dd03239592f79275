// The main program of tvk-ar, tvk-nm and tvk-ranlib: finds the compiler's
// plugin and the real tool in the installation (or the target-prefixed tool
// along PATH), runs the tool with "--plugin <plugin>" before the caller's
// arguments, and ends with the tool's status.
//
// Built once per tool with TVK_WRAPPER_NAME, TVK_TOOL_NAME and
// TVK_ARGUMENT_RULE (1 for ar: a first argument without '-' gets one).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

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
  const char *exec_prefix = getenv("TVK_EXEC_PREFIX");
  kept.wrapper_path = exec_prefix != nullptr ? concat(exec_prefix, kWrapperName, nullptr) : argv[0];

  kept.lib_dir = make_relative_prefix(kept.wrapper_path, TVK_BIN_DIR, TVK_LIB_DIR);
  kept.libexec_dir = make_relative_prefix(kept.wrapper_path, TVK_BIN_DIR, TVK_LIBEXEC_DIR);
  const char *lib_dir = kept.lib_dir != nullptr ? kept.lib_dir : TVK_LIB_DIR;
  const char *libexec_dir = kept.libexec_dir != nullptr ? kept.libexec_dir : TVK_LIBEXEC_DIR;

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
  }

  // Without a first element the messages name the wrapper itself.
  const char *self = argc > 0 && argv[0] != nullptr ? argv[0] : kWrapperName;

  kept.plugin = find_a_file(&install_list, kPluginName, R_OK);
  if (kept.plugin == nullptr) {
    fprintf(stderr, "%s: Cannot find plugin '%s'\n", self, kPluginName);
    return 1;
  }

  kept.tool = find_a_file(&install_list, kToolName, X_OK);
  if (kept.tool == nullptr) {
    // The PATH list serves only this second lookup, so it is built here, in
    // the usual installation never; the option directory heads it as it
    // heads the install list.
    prefix_from_env("PATH", &path_list);
    if (option_dir != nullptr) add_prefix_begin(&path_list, option_dir);
    kept.prefixed_tool = concat(TVK_TARGET, "-", kToolName, nullptr);
    kept.tool = find_a_file(&path_list, kept.prefixed_tool, X_OK);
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
  // The file found is run as it stands: a path without '/' (from a short -B
  // directory) names the file in the working directory, not one along PATH.
  int status = 0, err_number = 0;
  const char *failure = pex_one(PEX_FINAL_STAGE, kept.tool, kept.tool_argv, kept.run_name, nullptr,
                                nullptr, &status, &err_number);
  if (failure != nullptr) {
    fprintf(stderr, "Error running %s: %s\n", kept.tool, failure);
    return 1;
  }
  return report_status(kept.tool, status);
}
