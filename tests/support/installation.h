// A temporary installation of the three wrappers, for the end-to-end tests.
#ifndef TVK_TESTS_INSTALLATION_H
#define TVK_TESTS_INSTALLATION_H

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// LLVM's linker plugin of the LLVM version that the system's clang belongs
// to (/usr/bin/clang leads to /usr/lib/llvm-N/bin/clang), or "" when clang
// or that version's linker tools are missing.
inline std::string LlvmPlugin() {
  char *clang = realpath("/usr/bin/clang", nullptr);
  std::string plugin = clang != nullptr ? clang : "";
  free(clang);
  size_t bin = plugin.rfind("/bin/");
  if (bin == std::string::npos) return "";
  plugin = plugin.substr(0, bin) + "/lib/LLVMgold.so";
  return access(plugin.c_str(), R_OK) == 0 ? plugin : "";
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

// The fixture of the tests that run real tools and builds: a scratch tree,
// and programs run in its work directory with the standard PATH (never the
// caller's), HOME inside the scratch tree and the sanitizer settings.
class RealToolsFixture : public testing::Test {
 protected:
  using Args = std::vector<std::string>;

  RealToolsFixture() { MakeDirs(work_); }

  ProgramResult Run(const std::string &program, const Args &args, const std::string &cwd = "",
                    const Args &extra_env = {}) {
    Args argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    Args env = {"PATH=/usr/bin:/bin", "HOME=" + real_root_};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    for (const std::string &e : SanitizerEnv()) env.push_back(e);
    return RunProgram(program, argv, env, "", cwd.empty() ? work_ : cwd);
  }

  // Runs, expects success, and returns standard output.
  std::string Ok(const std::string &program, const Args &args, const std::string &cwd = "") {
    ProgramResult r = Run(program, args, cwd);
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
        << program << " failed: " << r.err;
    return r.out;
  }

  // Installs the build tree (cmake --install) at real_root_/installed and
  // moves it to real_root_/moved, then completes the moved tree as the
  // compiler's packages would: the plugin, a symbolic link to plugin, and
  // tool_source(tool) copied in as ar, nm and ranlib.  False, with the
  // failure reported, when the install or the move fails.
  bool InstallMovedTree(const std::string &plugin,
                        const std::function<std::string(const char *)> &tool_source) {
    const std::string first = real_root_ + "/installed";
    ProgramResult r = Run(CMAKE_COMMAND, {"--install", PROJECT_BINARY_DIR, "--prefix", first});
    if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) {
      ADD_FAILURE() << "cmake --install failed: " << r.out << r.err;
      return false;
    }
    if (rename(first.c_str(), moved_.prefix.c_str()) != 0) {
      ADD_FAILURE() << "cannot move " << first << " to " << moved_.prefix;
      return false;
    }
    for (const char *tool : {"ar", "nm", "ranlib"}) {
      struct stat info;
      if (stat(moved_.wrapper(tool).c_str(), &info) != 0) {
        ADD_FAILURE() << moved_.wrapper(tool) << " was not installed";
        return false;
      }
    }
    if (symlink(plugin.c_str(), (moved_.plugin_dir() + "/libzorvat.so").c_str()) != 0) {
      ADD_FAILURE() << "cannot place the plugin in " << moved_.plugin_dir();
      return false;
    }
    for (const char *tool : {"ar", "nm", "ranlib"})
      CopyExecutable(tool_source(tool), moved_.tool_dir() + "/" + tool);
    return true;
  }

  TempDir root_;
  const std::string real_root_ = RealPath(root_.path());
  const std::string work_ = real_root_ + "/work";
  const Layout moved_{real_root_ + "/moved"};  // the tree of InstallMovedTree
};

}  // namespace tvk_test

#endif
