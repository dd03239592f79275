// The main program of tvk-ar, tvk-nm and tvk-ranlib: finds the compiler's
// plugin and the real tool in the installation (or the target-prefixed tool
// along PATH), runs the tool with "--plugin <plugin>" before the caller's
// arguments, and ends with the tool's status.
//
// Built once per tool with TVK_WRAPPER_NAME, TVK_TOOL_NAME and
// TVK_DASH_BEFORE_FIRST_ARGUMENT (1 for ar: a first argument without '-' gets one).
//
// Each step takes what it needs and returns what it found; the wrapper frees
// nothing, and what it obtains is kept reachable until it ends (kept.h).
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "driver/file_lookup.h"
#include "driver/install_directories.h"
#include "driver/kept.h"
#include "driver/lookup_report.h"
#include "driver/loop_guard.h"
#include "driver/own_location.h"
#include "driver/run_tool.h"
#include "driver/wrapper_inputs.h"
#include "driver/wrapper_mark.h"
#include "filefind/path_names.h"
#include "filefind/search_list.h"
#include "support/concat.h"
#include "support/libc_compat.h"
#include "support/xmalloc.h"
#include "tvk_settings.h"

// The mark that tells any wrapper from a tool (driver/wrapper_mark.h).
TVK_WRAPPER_MARK_ASM;

namespace {

constexpr char kWrapperName[] = TVK_WRAPPER_NAME;
constexpr char kToolName[] = TVK_TOOL_NAME;
// ar takes its first argument without a leading '-' as options.
constexpr bool kDashBeforeFirstArgument = TVK_DASH_BEFORE_FIRST_ARGUMENT;
constexpr char kPluginName[] = "libzorvat.so";
constexpr char kUsage[] = "Usage: tvk-ar [-B prefix] ar arguments ...\n";

// The install list.  The target's own bin directory lies four levels above
// the lib directory's version directory (TVK_VERSION_TO_TOOLS).  The fixed
// parts are joined at compile time.  Each text is one entry: an
// installation directory may hold ':'.
void fill_install_list(path_prefix *list, const InstallDirectories &dirs) {
  add_prefix(list, keep(concat(dirs.lib, TVK_TARGET "/" TVK_VERSION_DIR "/" TVK_VERSION_TO_TOOLS,
                               nullptr)));
  add_prefix(list, keep(concat(dirs.libexec, TVK_TARGET "/" TVK_VERSION_DIR "/", nullptr)));
}

// Removes the first "-B dir" or "-Bdir" from argv (from element 0 on) and
// returns the directory as given, or null when there is none.  Sets *usage
// when "-B" is the last element.
const char *remove_option_b(int &argc, char **argv, bool *usage) {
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
    memmove(static_cast<void *>(&argv[i]), static_cast<const void *>(&argv[i + removed]),
            static_cast<size_t>(argc - i - removed + 1) * sizeof *argv);
    argc -= removed;
    return dir;
  }
  return nullptr;
}

// The -B text as the directory both searches begin with: a '/' is added to
// a text of two bytes or more that lacks one.
const char *as_option_directory(const char *text) {
  size_t length = strlen(text);
  return length >= 2 && text[length - 1] != '/' ? keep(concat(text, "/", nullptr)) : text;
}

// The tool in the installation, else the target-prefixed tool along PATH.
// The PATH list serves only this second lookup, so it is built here, in the
// usual installation never; the option directory heads it as it heads the
// install list.  Null, with *missing naming the file sought last, when
// neither is found.
const char *find_tool(path_prefix *install_list, const char *option_dir, const char *path_variable,
                      const RunningProgram &self, const char **missing,
                      const LookupReport &report) {
  const char *tool = look_up_tool(install_list, kToolName, self, report);
  if (tool != nullptr) return tool;

  static path_prefix path_list;
  if (path_variable != nullptr) prefix_from_string(path_variable, &path_list);
  if (option_dir != nullptr) add_prefix_begin(&path_list, option_dir);
  *missing = keep(concat(TVK_TARGET, "-", kToolName, nullptr));
  return look_up_tool_along_path(&path_list, *missing, path_variable, self, report);
}

// Called by the target-prefixed name of a tool (a link such as
// hppa-linux-gnu-nm, which build systems call in the target's tool's
// place), the wrapper takes no option of its own: every argument, -B
// included, is the tool's.
bool called_as_target_tool(int argc, char **argv) {
  if (argc < 1 || argv[0] == nullptr) return false;
  const char *name = lbasename(argv[0]);
  constexpr size_t kTargetLength = sizeof TVK_TARGET - 1;
  if (strncmp(name, TVK_TARGET "-", kTargetLength + 1) != 0) return false;
  const char *tool = name + kTargetLength + 1;
  return strcmp(tool, "ar") == 0 || strcmp(tool, "nm") == 0 || strcmp(tool, "ranlib") == 0;
}

// The tool's argument vector: the tool, "--plugin", the plugin, then the
// caller's arguments.  For ar a first argument without '-' gets one; a
// response file ("@file") is ar's own syntax and passes unchanged.
// argc + 4 slots: the one or two after the arguments are null.
char **tool_arguments(const char *tool, const char *plugin, int argc, char **argv) {
  if (kDashBeforeFirstArgument && argc > 1 && argv[1][0] != '-' && argv[1][0] != '@')
    argv[1] = keep(concat("-", argv[1], nullptr));

  int caller_arguments = argc > 1 ? argc - 1 : 0;
  int slots = argc + 4;
  char **tool_argv =
      keep(static_cast<char **>(xmalloc(static_cast<size_t>(slots) * sizeof(char *))));
  tool_argv[0] = const_cast<char *>(tool);
  tool_argv[1] = const_cast<char *>("--plugin");
  tool_argv[2] = const_cast<char *>(plugin);
  for (int i = 0; i < caller_arguments; ++i) tool_argv[3 + i] = argv[1 + i];
  tool_argv[3 + caller_arguments] = nullptr;
  if (4 + caller_arguments < slots) tool_argv[4 + caller_arguments] = nullptr;
  return tool_argv;
}

// The name messages give the wrapper: its first element, or its own name
// without one (Linux hands a program started with an empty vector "").
const char *name_for_messages(int argc, char **argv) {
  return argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : kWrapperName;
}

}  // namespace

int main(int argc, char **argv) {
  note_initial_arguments(argc, argv);
  const WrapperInputs inputs = read_wrapper_inputs();
  const LookupReport report(inputs.debug, kWrapperName, argc, argv);
  const RunningProgram running = read_running_program();
  if (const Loop loop = find_loop(argc, argv, running, executed_path(), kPluginName, report);
      loop.kind != Loop::none)
    return stopped_in_a_loop(name_for_messages(argc, argv), loop, kPluginName);
  const char *own_path =
      find_own_location(argc > 0 ? argv[0] : nullptr, inputs, kWrapperName, report);
  const InstallDirectories directories =
      install_directories(own_path, TVK_BIN_DIR, TVK_LIB_DIR, TVK_LIBEXEC_DIR, report);
  static path_prefix install_list;
  fill_install_list(&install_list, directories);

  bool usage = false;
  const char *option_text =
      called_as_target_tool(argc, argv) ? nullptr : remove_option_b(argc, argv, &usage);
  if (usage) {
    fputs(kUsage, stderr);
    return 1;
  }
  const char *option_dir = option_text != nullptr ? as_option_directory(option_text) : nullptr;
  if (option_dir != nullptr) add_option_directory(&install_list, option_dir, report);

  // Read after the -B option is gone: it may have been the first element.
  const char *self = name_for_messages(argc, argv);
  const char *plugin = look_up(&install_list, "plugin", kPluginName, R_OK, report);
  if (plugin == nullptr)
    return lookup_failed(self, "%s: Cannot find plugin '%s'\n", kPluginName, report);
  const char *missing = nullptr;
  const char *tool = find_tool(&install_list, option_dir, inputs.path, running, &missing, report);
  if (tool == nullptr) return lookup_failed(self, "%s: Cannot find binary '%s'\n", missing, report);
  return run_tool(tool, tool_arguments(tool, plugin, argc, argv), report);
}
