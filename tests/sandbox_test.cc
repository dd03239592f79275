// The installed tree in a sandbox, as remote and hermetic build systems run
// tools (bubblewrap): only the tree, a work folder and the shared libraries
// the programs load are visible; the tree lies at another path than where it
// was staged; there is no /proc and PATH is empty.  Skipped by name where
// bubblewrap is missing or cannot make a sandbox here.
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/installation.h"
#include "tests/support/test_support.h"

namespace {

using tvk_test::Exited0;
using tvk_test::Installation;
using tvk_test::LlvmPlugin;
using tvk_test::ProgramResult;
using tvk_test::ReadFile;
using tvk_test::RealPath;
using tvk_test::Which;
using tvk_test::WriteFile;

constexpr char kTree[] = "/sandbox/tree";  // where the tree lies inside

class SandboxTest : public tvk_test::RealToolsFixture {
 protected:
  void SetUp() override {
    bwrap_ = Which("bwrap");
    if (bwrap_.empty()) GTEST_SKIP() << "bubblewrap (bwrap) is needed";
    if (!Exited0(RunBwrap({"--ro-bind", "/", "/", "--unshare-all", "/bin/true"})))
      GTEST_SKIP() << "bubblewrap cannot make a sandbox for this user here";
    for (const char *tool : {"ar", "nm", "ranlib", "ldd", "bash"})
      if (Which(tool).empty()) GTEST_SKIP() << tool << " is needed";
    for (const char *tool : {"ar", "nm", "ranlib"})
      tvk_test::CopyExecutable(RealPath(Which(tool)), install_.tool_dir() + "/" + tool);
  }

  // Makes plugin the tree's plugin (a symbolic link to a file that stays
  // where it lies, mounted at its own path inside).
  void UsePlugin(const std::string &plugin) {
    plugin_ = plugin;
    std::string placed = install_.plugin_dir() + "/libzorvat.so";
    remove(placed.c_str());
    ASSERT_EQ(symlink(plugin.c_str(), placed.c_str()), 0);
  }

  // Mounts for the shared libraries that the wrappers, the tools, the plugin
  // and bash (which starts a wrapper under a bare name) load: the dynamic
  // loader at its own path, every other library under its name in the C
  // library's directory, where the loader looks by default.
  std::vector<std::string> LibraryMounts() {
    std::vector<std::string> files = {install_.wrapper("ar"),      install_.wrapper("nm"),
                                      install_.tool_dir() + "/ar", install_.tool_dir() + "/nm",
                                      RealPath(plugin_),           Which("bash")};
    // A static program (the programs of a static build) loads nothing.
    ProgramResult listed;
    for (const std::string &file : files) {
      ProgramResult one = tvk_test::RunProgram(Which("ldd"), {"ldd", file}, {"PATH=/usr/bin:/bin"});
      if ((one.out + one.err).find("not a dynamic executable") != std::string::npos) continue;
      EXPECT_TRUE(Exited0(one)) << file << ": " << one.err;
      listed.out += one.out;
    }
    std::map<std::string, std::string> mounts;  // inside -> outside
    std::string libc_dir;
    std::vector<std::pair<std::string, std::string>> libraries;  // name, path
    for (size_t at = 0; at < listed.out.size();) {
      size_t end = listed.out.find('\n', at);
      std::string line = listed.out.substr(at, end - at);
      at = end == std::string::npos ? listed.out.size() : end + 1;
      char name[4096], path[4096];
      if (sscanf(line.c_str(), " %4095s => %4095s", name, path) == 2 && path[0] == '/') {
        libraries.emplace_back(name, path);
        if (std::string(name).rfind("libc.so", 0) == 0)
          libc_dir = std::string(path).substr(0, std::string(path).rfind('/'));
      } else if (sscanf(line.c_str(), " %4095s", path) == 1 && path[0] == '/' &&
                 line.find(':') == std::string::npos) {
        mounts[path] = path;  // the loader
      }
    }
    EXPECT_FALSE(libc_dir.empty()) << listed.out;
    for (const auto &[name, path] : libraries) mounts[libc_dir + "/" + name] = RealPath(path);
    std::vector<std::string> arguments;
    for (const auto &[inside, outside] : mounts)
      arguments.insert(arguments.end(), {"--ro-bind", outside, inside});
    return arguments;
  }

  // Runs command in the sandbox, in the work folder, with only env set.
  ProgramResult InSandbox(const Args &command, const Args &env = {}) {
    Args args = {"--unshare-all", "--die-with-parent", "--clearenv", "--setenv", "PATH", ""};
    for (const std::string &e : env) {
      size_t equals = e.find('=');
      args.insert(args.end(), {"--setenv", e.substr(0, equals), e.substr(equals + 1)});
    }
    args.insert(args.end(), {"--ro-bind", install_.prefix, kTree, "--bind", work_, "/work",
                             "--chdir", "/work", "--ro-bind", RealPath(plugin_), RealPath(plugin_),
                             "--ro-bind", Which("bash"), Which("bash")});
    for (const std::string &mount : LibraryMounts()) args.push_back(mount);
    args.insert(args.end(), command.begin(), command.end());
    return RunBwrap(args);
  }

  // bwrap ends as soon as it has the command's status; its process inside
  // the sandbox, killed as its parent ends, comes to this process (a
  // subreaper) to be reaped: wait for it.
  ProgramResult RunBwrap(const Args &args) {
    ProgramResult r = Run(bwrap_, args);
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    return r;
  }

  std::string bwrap_, plugin_;
  Installation install_{real_root_ + "/tree", false};
};

TEST_F(SandboxTest, StandInPluginArchivesAndListsWithNothingElseOfTheHost) {
  UsePlugin(TVK_PLUGIN);
  WriteFile(work_ + "/sample.o", ReadFile(TVK_SAMPLE_OBJECT), 0644);
  const std::string ar = std::string(kTree) + "/" TVK_LAYOUT_BIN "/tvk-ar";
  const std::string nm = std::string(kTree) + "/" TVK_LAYOUT_BIN "/tvk-nm";

  // What the programs find there: no /proc, an empty PATH, no tools outside
  // the tree.
  ProgramResult looked = InSandbox(
      {Which("bash"), "-c", "test ! -e /proc && test -z \"$PATH\" && test ! -e /usr/bin/ar"});
  ASSERT_TRUE(Exited0(looked)) << looked.err;

  ProgramResult archived = InSandbox({ar, "rcs", "lib.a", "sample.o"});
  ASSERT_TRUE(Exited0(archived)) << archived.err;
  Ok(Which("ar"), {"--plugin", TVK_PLUGIN, "rcs", "direct.a", "sample.o"});
  EXPECT_EQ(ReadFile(work_ + "/lib.a"), ReadFile(work_ + "/direct.a"));
  ProgramResult listed = InSandbox({ar, "t", "lib.a"});
  EXPECT_EQ(listed.out, "sample.o\n") << listed.err;

  // Started under a bare name with PATH empty and no /proc, the wrapper
  // takes its place from the path the kernel executed, with or without
  // getauxval in the C library.
  ProgramResult symbols =
      InSandbox({Which("bash"), "-c", "exec -a tvk-nm " + nm + " lib.a"}, {"TVK_DEBUG=1"});
  EXPECT_TRUE(Exited0(symbols)) << symbols.err;
  EXPECT_NE(symbols.out.find(" T sample_add\n"), std::string::npos) << symbols.out;
  EXPECT_NE(symbols.err.find("tvk-nm:   taken from the executed path " + nm + "\n"),
            std::string::npos)
      << symbols.err;
  EXPECT_NE(symbols.err.find("tvk-nm: running: '" + std::string(kTree) + "/" TVK_LAYOUT_BIN "/"),
            std::string::npos)
      << symbols.err;
}

TEST_F(SandboxTest, LlvmPluginIndexesBitcodeArchives) {
  const std::string clang = Which("clang");
  if (clang.empty() || LlvmPlugin().empty())
    SKIP_REAL_BUILD("clang and LLVM's linker plugin (llvm-*-linker-tools) are needed");
  UsePlugin(LlvmPlugin());
  for (const char *name : {"arith", "words"})
    Ok(clang, {"-O2", "-flto", "-c", std::string(TVK_LTO_PROJECT) + "/" + name + ".c", "-o",
               name + std::string(".o")});
  const std::string bin = std::string(kTree) + "/" TVK_LAYOUT_BIN "/";

  ProgramResult archived = InSandbox({bin + "tvk-ar", "rcs", "libcalc.a", "arith.o", "words.o"});
  ASSERT_TRUE(Exited0(archived)) << archived.err;
  // The tool says so, but still succeeds, when it cannot load the plugin.
  EXPECT_EQ(archived.err, "");
  std::string index = Ok(Which("nm"), {"--plugin", plugin_, "--print-armap", "libcalc.a"});
  EXPECT_NE(index.find("arith_add in arith.o"), std::string::npos) << index;
  EXPECT_NE(index.find("words_verdict in words.o"), std::string::npos) << index;

  ProgramResult symbols = InSandbox({bin + "tvk-nm", "libcalc.a"});
  EXPECT_TRUE(Exited0(symbols)) << symbols.err;
  EXPECT_EQ(symbols.err, "");
  EXPECT_NE(symbols.out.find("T arith_add"), std::string::npos) << symbols.out;
}

}  // namespace
