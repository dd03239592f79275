// A temporary installation of the three wrappers, for the end-to-end tests.
#ifndef TVK_TESTS_INSTALLATION_H
#define TVK_TESTS_INSTALLATION_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_support.h"
#include "tvk_layout.h"
#include "tvk_settings.h"

namespace tvk_test {

inline const std::string kTarget = TVK_TARGET;

// The full path of a program along the standard PATH, or "" when absent or
// not executable by this user.  Never the caller's PATH.
inline std::string Which(const std::string &name) {
  for (const char *dir : {"/usr/local/bin/", "/usr/bin/", "/bin/"}) {
    std::string path = dir + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// cmake --install writes its manifest into the build tree, so a user who
// cannot write there cannot install from it; such tests start with
// SKIP_UNLESS_BUILD_TREE_WRITABLE(build_dir).
#define SKIP_UNLESS_BUILD_TREE_WRITABLE(build_dir)                  \
  do {                                                              \
    if (access(build_dir, W_OK) != 0)                               \
      GTEST_SKIP() << "cmake --install writes into " << (build_dir) \
                   << ", which this user cannot write";             \
  } while (0)

inline void CopyExecutable(const std::string &from, const std::string &to) {
  WriteFile(to, ReadFile(from), 0755);
}

inline std::string RealPath(const std::string &path) {
  char *real = realpath(path.c_str(), nullptr);
  std::string text = real;
  free(real);
  return text;
}

// Paths of the installation tree below a prefix, in the build's layout
// (generated/tvk_layout.h).
struct Layout {
  std::string bin_dir() const { return prefix + "/" TVK_LAYOUT_BIN; }
  std::string wrapper(const std::string &tool) const { return bin_dir() + "/tvk-" + tool; }
  std::string lib_version_dir() const { return prefix + "/" TVK_LAYOUT_LIB_VERSION; }
  std::string plugin_dir() const { return prefix + "/" TVK_LAYOUT_PLUGIN_DIR; }
  std::string tool_dir() const { return prefix + "/" TVK_LAYOUT_TOOLS; }

  // The directories as a wrapper computes them from its own location.
  std::string found_lib_dir() const { return bin_dir() + "/" TVK_LAYOUT_BIN_TO_LIB "/"; }
  std::string found_libexec_dir() const { return bin_dir() + "/" TVK_LAYOUT_BIN_TO_LIBEXEC "/"; }
  std::string found_tool(const std::string &tool) const {
    return found_lib_dir() + kTarget + "/" TVK_VERSION_DIR "/" TVK_LAYOUT_VERSION_TO_TOOLS "/" +
           tool;
  }
  std::string plugin_dir_as_found() const {
    return found_libexec_dir() + kTarget + "/" TVK_VERSION_DIR;
  }
  std::string found_plugin() const { return plugin_dir_as_found() + "/libzorvat.so"; }

  std::string prefix;
};

// An installation staged by the script that the demo and the benchmark use
// too: the wrappers, the empty lib version directory, the stand-in plugin,
// and the probe as the target's ar, nm and ranlib unless the tools'
// directory is left empty.  Whatever was at the prefix before is removed.
struct Installation : Layout {
  // probe_tools false: the tools' directory is left empty.
  explicit Installation(const std::string &where, bool probe_tools = true) : Layout{where} {
    std::string tools = probe_tools ? std::string("TOOLS=copy:") + TVK_PROBE : "TOOLS=none";
    ProgramResult staged = RunProgram(
        "/bin/sh",
        {"sh", TVK_STAGE_SCRIPT, prefix, TVK_LAYOUT_BIN, TVK_LAYOUT_LIB_VERSION,
         TVK_LAYOUT_PLUGIN_DIR, TVK_LAYOUT_TOOLS, TVK_PLUGIN, TVK_AR, TVK_NM, TVK_RANLIB},
        {tools, "PATH=/usr/bin:/bin"});
    if (staged.status != 0) {
      fprintf(stderr, "staging %s failed: %s", prefix.c_str(), staged.err.c_str());
      abort();
    }
  }
};

}  // namespace tvk_test

#endif
