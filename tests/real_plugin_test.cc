// The wrappers with a real linker plugin: LLVM's LLVMgold.so stands in for
// the compiler's plugin, copies of the host's ar, nm and ranlib for the
// target's tools, and clang writes bitcode objects with -flto.  Copies of the
// tools do not find the system's plugin directory on their own, so each check
// first shows that the tool alone cannot read the objects.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/installation.h"
#include "tests/support/test_support.h"

namespace {

using tvk_test::Exited0;
using tvk_test::Installation;
using tvk_test::kTarget;
using Args = std::vector<std::string>;
using tvk_test::LlvmPlugin;
using tvk_test::ProgramResult;
using tvk_test::ReadFile;
using tvk_test::RealPath;
using tvk_test::TempDir;
using tvk_test::Which;
using tvk_test::WriteFile;

// Scripts that hand the plain tools the plugin themselves: the reference
// that a build through the wrappers must equal.
void WriteReferenceTools(const std::string &dir, const std::string &tools,
                         const std::string &plugin) {
  tvk_test::MakeDirs(dir);
  for (const char *tool : {"ar", "nm", "ranlib"})
    WriteFile(dir + "/" + tool,
              "#!/bin/sh\nexec " + tools + "/" + tool + " --plugin " + plugin + " \"$@\"\n", 0755);
}

class RealPluginTest : public tvk_test::RealToolsFixture {
 protected:
  // The bitcode objects of the project, compiled once for the whole suite.
  static void SetUpTestSuite() {
    objects_ = new TempDir;
    const std::string clang = Which("clang");
    if (clang.empty() || LlvmPlugin().empty()) return;
    for (const char *name : {"arith", "words", "main"}) {
      std::string source = std::string(TVK_LTO_PROJECT) + "/" + name + ".c";
      std::string object = *objects_ / (name + std::string(".o"));
      ProgramResult r = tvk_test::RunProgram(
          clang, {clang, "-O2", "-flto", "-c", source, "-o", object}, {"PATH=/usr/bin:/bin"});
      if (!Exited0(r)) compile_errors_ += r.err;
    }
  }
  static void TearDownTestSuite() {
    delete objects_;
    objects_ = nullptr;
  }

  void SetUp() override {
    clang_ = Which("clang");
    plugin_ = LlvmPlugin();
    if (clang_.empty() || plugin_.empty())
      SKIP_REAL_BUILD("clang and LLVM's linker plugin (llvm-*-linker-tools) are needed");
    for (const char *tool : {"ar", "nm", "ranlib"}) {
      std::string host = Which(tool);
      if (host.empty()) GTEST_SKIP() << "the host's " << tool << " cannot be run by this user";
      tvk_test::CopyExecutable(RealPath(host), install_.tool_dir() + "/" + tool);
    }
    remove((install_.plugin_dir() + "/libzorvat.so").c_str());
    ASSERT_EQ(symlink(plugin_.c_str(), (install_.plugin_dir() + "/libzorvat.so").c_str()), 0);
    ASSERT_EQ(compile_errors_, "");
    for (const char *name : {"arith.o", "words.o", "main.o"})
      WriteFile(work_ + "/" + name, ReadFile(*objects_ / name), 0644);
  }

  using ToolPath = std::function<std::string(const char *)>;

  // Builds the project twice with build: into real_root_/NAME-reference with
  // the plain tools handed the plugin by scripts, then into
  // real_root_/NAME-wrapped through the wrappers (tool gives the path of
  // "ar", "nm" or "ranlib"); the program of each build must run.  Returns
  // the two build folders, the reference first.
  std::array<std::string, 2> BuildBothWays(
      const std::string &name,
      const std::function<void(const std::string &dir, const ToolPath &tool)> &build) {
    const std::string reference = real_root_ + "/reference";
    WriteReferenceTools(reference, install_.tool_dir(), plugin_);
    const std::array<std::string, 2> dirs = {real_root_ + "/" + name + "-reference",
                                             real_root_ + "/" + name + "-wrapped"};
    for (int through_wrappers = 0; through_wrappers < 2; ++through_wrappers) {
      tvk_test::MakeDirs(dirs[through_wrappers]);
      build(dirs[through_wrappers], [&](const char *tool) {
        return through_wrappers ? Wrapper(tool) : reference + "/" + tool;
      });
      EXPECT_EQ(Ok(dirs[through_wrappers] + "/report", {}), "5 small large\n");
    }
    return dirs;
  }

  // The moved tree with its tools' folder empty: the target's tools are
  // reached by name along PATH, through the folder of links, whose path
  // this returns ("" when the tree could not be made).
  std::string TreeOfLinksAlone() {
    if (!InstallMovedTree(plugin_, [&](const char *tool) { return Tool(tool); })) return "";
    for (const char *tool : {"ar", "nm", "ranlib"})
      if (remove((moved_.tool_dir() + "/" + tool).c_str()) != 0) return "";
    return moved_.prefix + "/" TVK_LAYOUT_TOOL_LINKS;
  }

  std::string Tool(const std::string &tool) const { return install_.tool_dir() + "/" + tool; }
  std::string Wrapper(const std::string &tool) const { return install_.wrapper(tool); }
  // The archive index as the tool with the plugin lists it.
  std::string Index(const std::string &archive) {
    return Ok(Tool("nm"), {"--plugin", plugin_, "--print-armap", archive});
  }

  static inline TempDir *objects_ = nullptr;
  static inline std::string compile_errors_;
  Installation install_{real_root_ + "/inst", false};
  std::string clang_, plugin_;
};

TEST_F(RealPluginTest, ToolAloneCannotReadBitcodeTheWrapperCan) {
  ProgramResult alone = Run(Tool("nm"), {"arith.o"});
  EXPECT_FALSE(Exited0(alone));
  EXPECT_NE(alone.err.find("file format not recognized"), std::string::npos) << alone.err;

  std::string listed = Ok(Wrapper("nm"), {"arith.o", "words.o"});
  EXPECT_EQ(listed, Ok(Tool("nm"), {"--plugin", plugin_, "arith.o", "words.o"}));
  EXPECT_NE(listed.find("T arith_add"), std::string::npos) << listed;
  EXPECT_NE(listed.find("U arith_square"), std::string::npos) << listed;
}

TEST_F(RealPluginTest, ArchivesGetTheirIndexOnlyThroughTheWrappers) {
  // Without the plugin the tool writes an archive with no index.
  Ok(Tool("ar"), {"rcs", "plain.a", "arith.o", "words.o"});
  EXPECT_EQ(Index("plain.a").find("Archive index:"), std::string::npos);

  Ok(Wrapper("ar"), {"rcs", "wrapped.a", "arith.o", "words.o"});
  Ok(Tool("ar"), {"--plugin", plugin_, "rcs", "direct.a", "arith.o", "words.o"});
  EXPECT_EQ(ReadFile(work_ + "/wrapped.a"), ReadFile(work_ + "/direct.a"));
  std::string index = Index("wrapped.a");
  EXPECT_NE(index.find("arith_add in arith.o"), std::string::npos) << index;
  EXPECT_NE(index.find("words_verdict in words.o"), std::string::npos) << index;

  Ok(Wrapper("ranlib"), {"plain.a"});
  EXPECT_EQ(Index("plain.a"), index);
  EXPECT_EQ(ReadFile(work_ + "/plain.a"), ReadFile(work_ + "/wrapped.a"));
}

// The check of a build's archives reads bitcode members through the
// plugin: an archive that mixes them with a plain object is whole when the
// wrapper made it, and the plain tool's, indexed for the plain object
// alone, misses the bitcode member's symbols.
TEST_F(RealPluginTest, ArchiveCheckReadsArchivesThatMixBitcodeAndPlainObjects) {
  const std::string script_dir = install_.prefix + "/" TVK_LAYOUT_CMAKE_SCRIPT;
  const std::string check = script_dir.substr(0, script_dir.rfind('/')) + "/tvk-check-archives";
  tvk_test::MakeDirs(check.substr(0, check.rfind('/')));
  tvk_test::CopyExecutable(PROJECT_BINARY_DIR "/package/tvk-check-archives", check);
  WriteFile(work_ + "/plain.c", "int plain_function(void) { return 1; }\n", 0644);
  Ok(clang_, {"-O2", "-c", "plain.c", "-o", "plain.o"});
  Ok(Wrapper("ar"), {"rcs", "wrapped.a", "arith.o", "plain.o"});
  Ok(Tool("ar"), {"rcs", "plain-tool.a", "arith.o", "plain.o"});
  ProgramResult r = Run(check, {"wrapped.a", "plain-tool.a"});
  EXPECT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, 1) << r.err;
  EXPECT_NE(r.out.find("wrapped.a: ok\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("plain-tool.a: index misses 2 symbols of 1 members: arith_add (in "
                       "arith.o), arith_square (in arith.o)\n"),
            std::string::npos)
      << r.out;
}

TEST_F(RealPluginTest, ProgramLinksFromTheIndexedArchive) {
  if (Which("ld.gold").empty()) SKIP_REAL_BUILD("the gold linker is needed");
  Ok(Wrapper("ar"), {"rcs", "libcalc.a", "arith.o", "words.o"});
  Ok(Tool("ar"), {"rcs", "libplain.a", "arith.o", "words.o"});
  Ok(clang_, {"-flto", "-fuse-ld=gold", "-o", "report", "main.o", "libcalc.a"});
  EXPECT_EQ(Ok(work_ + "/report", {}), "5 small large\n");

  // gold refuses an archive without an index.
  ProgramResult r =
      Run(clang_, {"-flto", "-fuse-ld=gold", "-o", "nothing", "main.o", "libplain.a"});
  EXPECT_FALSE(Exited0(r));
  EXPECT_NE(r.err.find("no archive symbol table"), std::string::npos) << r.err;
}

std::vector<std::string> Archives(const std::string &dir) {
  std::vector<std::string> names;
  for (const std::string &name : tvk_test::DirEntries(dir))
    if (name.size() > 2 && name.compare(name.size() - 2, 2, ".a") == 0) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(RealPluginTest, CMakeProjectBuildsThroughTheWrappers) {
  std::vector<std::string> generators = {"Unix Makefiles"};
  if (!Which("ninja").empty()) generators.push_back("Ninja");
  for (const std::string &generator : generators) {
    SCOPED_TRACE(generator);
    std::string name = generator;
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    auto build = BuildBothWays(name, [&](const std::string &dir, const ToolPath &tool) {
      Ok(CMAKE_COMMAND,
         {"-S", TVK_LTO_PROJECT, "-B", dir, "-G", generator, "-DCMAKE_C_COMPILER=" + clang_,
          "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_AR=" + tool("ar"),
          "-DCMAKE_RANLIB=" + tool("ranlib"), "-DCMAKE_NM=" + tool("nm"),
          "-DCMAKE_C_COMPILER_AR=" + tool("ar"), "-DCMAKE_C_COMPILER_RANLIB=" + tool("ranlib")});
      Ok(CMAKE_COMMAND, {"--build", dir});
    });
    std::vector<std::string> archives = Archives(build[1]);
    EXPECT_EQ(archives, (std::vector<std::string>{"libarith.a", "libwords.a"}));
    EXPECT_EQ(Archives(build[0]), archives);
    for (const std::string &archive : archives) {
      EXPECT_EQ(ReadFile(build[1] + "/" + archive), ReadFile(build[0] + "/" + archive)) << archive;
      EXPECT_NE(Index(build[1] + "/" + archive).find("Archive index:"), std::string::npos);
    }
  }
}

TEST_F(RealPluginTest, MakefileBuildsThroughTheWrappers) {
  if (Which("ld.gold").empty()) SKIP_REAL_BUILD("the gold linker is needed");
  if (Which("make").empty()) SKIP_REAL_BUILD("make is needed");
  auto build = BuildBothWays("make", [&](const std::string &dir, const ToolPath &tool) {
    Ok(Which("make"),
       {"-j4", "-f", std::string(TVK_LTO_PROJECT) + "/Makefile",
        std::string("SRC=") + TVK_LTO_PROJECT, "AR=" + tool("ar"), "RANLIB=" + tool("ranlib"),
        "NM=" + tool("nm"), "report", "symbols.txt"},
       dir);
  });
  for (const char *file : {"libarith.a", "libwords.a", "symbols.txt"})
    EXPECT_EQ(ReadFile(build[1] + "/" + file), ReadFile(build[0] + "/" + file)) << file;
  EXPECT_NE(ReadFile(build[1] + "/symbols.txt").find("T arith_add"), std::string::npos);
}

// The wrapped build names the wrappers with the native file a moved tree
// carries (relative to itself), beside a file of its own for the compiler.
TEST_F(RealPluginTest, MesonProjectBuildsThroughTheWrappers) {
  if (Which("meson").empty() || Which("ninja").empty())
    SKIP_REAL_BUILD("Meson and Ninja are needed");
  if (Which("ld.gold").empty()) SKIP_REAL_BUILD("the gold linker is needed");
  SKIP_UNLESS_BUILD_TREE_WRITABLE(PROJECT_BINARY_DIR);
  ASSERT_TRUE(InstallMovedTree(plugin_, [&](const char *tool) { return Tool(tool); }));
  const std::string script = moved_.prefix + "/" TVK_LAYOUT_CMAKE_SCRIPT;
  const std::string shipped = script.substr(0, script.rfind('/')) + "/tvk-native.ini";
  auto build = BuildBothWays("meson", [&](const std::string &dir, const ToolPath &tool) {
    const std::string native = dir + ".ini";
    const bool wrapped = tool("ar") == Wrapper("ar");
    std::string binaries = "[binaries]\nc = '" + clang_ + "'\n";
    if (!wrapped)
      binaries += "ar = '" + tool("ar") + "'\nnm = '" + tool("nm") + "'\nranlib = '" +
                  tool("ranlib") + "'\n";
    WriteFile(native, binaries + "\n[built-in options]\nc_link_args = ['-fuse-ld=gold']\n");
    auto setup = [&](const std::string &wrappers) {
      Args args = {"setup", dir, TVK_LTO_PROJECT, "-Db_lto=true", "--buildtype=release"};
      if (!wrappers.empty()) args.insert(args.end(), {"--native-file", wrappers});
      args.insert(args.end(), {"--native-file", native});
      return Run(Which("meson"), args);
    };
    ProgramResult set_up = setup(wrapped ? shipped : "");
    if (wrapped && !Exited0(set_up) && set_up.out.find("@DIRNAME@/") != std::string::npos) {
      // A Meson that predates @DIRNAME@ (Debian 12's 1.0) takes it as it
      // stands: the file's own directory written in its place, as the
      // README says to do there.
      const std::string substituted = real_root_ + "/tvk-native.ini";
      std::string text = ReadFile(shipped);
      for (size_t at; (at = text.find("@DIRNAME@")) != std::string::npos;)
        text.replace(at, 9, shipped.substr(0, shipped.rfind('/')));
      WriteFile(substituted, text, 0644);
      tvk_test::RunProgram("/bin/rm", {"rm", "-rf", dir}, {});
      set_up = setup(substituted);
    }
    ASSERT_TRUE(Exited0(set_up)) << set_up.out << set_up.err;
    ProgramResult compiled = Run(Which("meson"), {"compile", "-C", dir, "-v"}, "", {"TVK_DEBUG=1"});
    EXPECT_TRUE(Exited0(compiled)) << compiled.out << compiled.err;
    if (wrapped) {
      // The moved tree's wrappers ran, found from the shipped file.
      EXPECT_NE((compiled.out + compiled.err).find("tvk-ar: running: '" + moved_.found_lib_dir()),
                std::string::npos)
          << compiled.out << compiled.err;
    }
  });
  for (const char *archive : {"libarith.a", "libwords.a"}) {
    EXPECT_EQ(ReadFile(build[1] + "/" + archive), ReadFile(build[0] + "/" + archive)) << archive;
    EXPECT_NE(Index(build[1] + "/" + archive).find("Archive index:"), std::string::npos) << archive;
  }
  // The shipped file names each of the three wrappers, so that whatever
  // Meson runs of them (nm for a shared library's symbols) is the tree's.
  const std::string text = ReadFile(shipped);
  const std::string dir = shipped.substr(0, shipped.rfind('/'));
  for (const char *tool : {"ar", "nm", "ranlib"}) {
    SCOPED_TRACE(tool);
    const std::string key = std::string("\n") + tool + " = '@DIRNAME@/";
    size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << text;
    size_t start = at + key.size(), end = text.find('\'', start);
    EXPECT_EQ(RealPath(dir + "/" + text.substr(start, end - start)),
              RealPath(moved_.wrapper(tool)));
  }
}

// libtool takes NM as it is given and lists the objects of a shared library
// with it to pick the exports (GNU nm writes BSD output by default, so no -B
// is wanted: for the wrapper, -B would name a directory).
TEST_F(RealPluginTest, LibtoolLibrariesBuildThroughTheWrappers) {
  for (const char *program : {"autoreconf", "automake", "libtoolize", "make"})
    if (Which(program).empty())
      SKIP_REAL_BUILD(program << " is needed (autoconf, automake, libtool, make)");
  if (Which("ld.gold").empty()) SKIP_REAL_BUILD("the gold linker is needed");
  const std::string source = real_root_ + "/autotools";
  tvk_test::MakeDirs(source);
  for (const char *file : {"configure.ac", "Makefile.am", "arith.c", "words.c", "main.c"})
    WriteFile(source + "/" + file, ReadFile(std::string(TVK_LTO_PROJECT) + "/" + file), 0644);
  Ok(Which("autoreconf"), {"-i"}, source);
  auto build = BuildBothWays("libtool", [&](const std::string &dir, const ToolPath &tool) {
    Ok(source + "/configure",
       {"CC=" + clang_, "CFLAGS=-O2 -flto", "LDFLAGS=-fuse-ld=gold", "AR=" + tool("ar"),
        "RANLIB=" + tool("ranlib"), "NM=" + tool("nm")},
       dir);
    Ok(Which("make"), {}, dir);
  });
  const std::string &wrapped = build[1];
  EXPECT_NE(ReadFile(wrapped + "/libtool").find("\nNM=\"" + Wrapper("nm") + "\"\n"),
            std::string::npos);
  EXPECT_EQ(ReadFile(wrapped + "/.libs/libcalc.a"), ReadFile(build[0] + "/.libs/libcalc.a"));
  EXPECT_NE(Index(wrapped + "/.libs/libcalc.a").find("arith_add in arith.o"), std::string::npos);
  // The exports come from the bitcode objects, read through the wrapper.
  EXPECT_EQ(ReadFile(wrapped + "/.libs/libexported.exp"), "arith_add\narith_square\n");
  std::string exported = Ok(Which("nm"), {"-D", "--defined-only", ".libs/libexported.so"}, wrapped);
  EXPECT_NE(exported.find(" T arith_add\n"), std::string::npos) << exported;
  EXPECT_EQ(exported.find("words_verdict"), std::string::npos) << exported;
}

// The configure-time check runs the compiler command the build uses, a
// launcher in CC included; checks again a plugin replaced by a copy that
// kept the time stamp; and takes any directory name as it stands.
TEST_F(RealPluginTest, ConfigureCheckTakesTheWholeCommandAndTheFilesContent) {
  SKIP_UNLESS_BUILD_TREE_WRITABLE(PROJECT_BINARY_DIR);
  ASSERT_TRUE(InstallMovedTree(plugin_, [&](const char *tool) { return Tool(tool); }));
  const std::string script = moved_.prefix + "/" TVK_LAYOUT_CMAKE_SCRIPT;
  const std::string placed = moved_.plugin_dir() + "/libzorvat.so";
  remove(placed.c_str());
  tvk_test::CopyExecutable(plugin_, placed);
  // A source directory whose name could end a bracket of CMake code.
  const std::string source = real_root_ + "/src]]x";
  tvk_test::MakeDirs(source);
  for (const char *file : {"CMakeLists.txt", "arith.c", "words.c", "main.c"})
    WriteFile(source + "/" + file, ReadFile(std::string(TVK_LTO_PROJECT) + "/" + file), 0644);
  const std::string launcher = real_root_ + "/launcher";
  WriteFile(launcher, "#!/bin/sh\necho \"$@\" >> " + real_root_ + "/launched\nexec \"$@\"\n", 0755);
  const std::string build = real_root_ + "/launched-build";
  auto configure = [&] {
    return Run(CMAKE_COMMAND,
               {"-S", source, "-B", build, "-DCMAKE_PROJECT_INCLUDE_BEFORE=" + script}, "",
               {"CC=" + launcher + " " + clang_});
  };
  ProgramResult first = configure();
  EXPECT_TRUE(Exited0(first)) << first.out << first.err;
  EXPECT_NE(ReadFile(real_root_ + "/launched").find(clang_ + " -flto"), std::string::npos);

  // A launcher set as CMake's own setting is in the check's command too.
  const std::string set_launcher = real_root_ + "/set-launcher";
  WriteFile(set_launcher,
            "#!/bin/sh\necho \"$@\" >> " + real_root_ + "/launched-by-setting\nexec \"$@\"\n",
            0755);
  ProgramResult by_setting = Run(
      CMAKE_COMMAND,
      {"-S", source, "-B", real_root_ + "/launcher-setting", "-DCMAKE_C_COMPILER=" + clang_,
       "-DCMAKE_C_COMPILER_LAUNCHER=" + set_launcher, "-DCMAKE_PROJECT_INCLUDE_BEFORE=" + script});
  EXPECT_TRUE(Exited0(by_setting)) << by_setting.out << by_setting.err;
  EXPECT_NE(ReadFile(real_root_ + "/launched-by-setting").find(clang_ + " -flto"),
            std::string::npos);

  // A broken plugin copied in with its time stamp kept is checked again.
  struct stat before;
  ASSERT_EQ(stat(placed.c_str(), &before), 0);
  WriteFile(placed, "not a plugin\n", 0755);
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, placed.c_str(), times, 0), 0);
  ProgramResult again = configure();
  EXPECT_FALSE(Exited0(again));
  EXPECT_NE(again.err.find("did not index"), std::string::npos) << again.err;

  // A project of C and C++: each language's compiler is checked, and a
  // compiler whose objects the plugin cannot read stops the configure,
  // whichever language it compiles.
  remove(placed.c_str());
  tvk_test::CopyExecutable(plugin_, placed);
  const std::string clang_cxx = Which("clang++"), gcc = Which("gcc"), gxx = Which("g++");
  if (clang_cxx.empty() || gcc.empty() || gxx.empty())
    SKIP_REAL_BUILD("clang++, gcc and g++ are needed for a project of two languages");
  const std::string mixed = real_root_ + "/mixed";
  tvk_test::MakeDirs(mixed);
  WriteFile(mixed + "/CMakeLists.txt",
            "cmake_minimum_required(VERSION 3.25)\nproject(mixed LANGUAGES C CXX)\n"
            "set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)\nadd_library(m STATIC m.c n.cc)\n",
            0644);
  WriteFile(mixed + "/m.c", "int m_function(void) { return 1; }\n", 0644);
  WriteFile(mixed + "/n.cc", "int n_function() { return 2; }\n", 0644);
  struct Case {
    std::string cc, cxx;
    bool works;
  };
  const Case cases[] = {{clang_, clang_cxx, true}, {clang_, gxx, false}, {gcc, clang_cxx, false}};
  int built = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cc + " and " + c.cxx);
    const std::string mixed_build = real_root_ + "/mixed-" + std::to_string(built++);
    ProgramResult r =
        Run(CMAKE_COMMAND,
            {"-S", mixed, "-B", mixed_build, "-DCMAKE_C_COMPILER=" + c.cc,
             "-DCMAKE_CXX_COMPILER=" + c.cxx, "-DCMAKE_PROJECT_INCLUDE_BEFORE=" + script});
    EXPECT_EQ(Exited0(r), c.works) << r.out << r.err;
    // The compiler the plugin cannot read, GCC's, is the one named.
    const std::string unreadable = c.cc == gcc ? gcc : gxx;
    if (!c.works) {
      EXPECT_NE(r.err.find("did not index an object of " + unreadable), std::string::npos) << r.err;
    }
  }
}

// The installation's folder of links named like the target's tools, first
// on PATH, with the tree's own tool folder empty: builds that call the
// target's tools by name (autotools with --host, a makefile's
// $(CROSS_COMPILE)ar) reach the target's real tools further along PATH
// through the wrappers, with the moved tree's plugin.  libtool calls
// TARGET-nm -B, which the tool must receive.
TEST_F(RealPluginTest, FolderOfLinksServesBuildsThatCallTheTargetsTools) {
  for (const char *program : {"autoreconf", "automake", "libtoolize", "make"})
    if (Which(program).empty())
      SKIP_REAL_BUILD(program << " is needed (autoconf, automake, libtool, make)");
  if (Which("ld.gold").empty()) SKIP_REAL_BUILD("the gold linker is needed");
  for (const char *tool : {"ar", "nm", "ranlib"})
    if (Which(kTarget + "-" + tool).empty())
      SKIP_REAL_BUILD("the target's binary utilities (binutils-" << kTarget << ") are needed");
  SKIP_UNLESS_BUILD_TREE_WRITABLE(PROJECT_BINARY_DIR);
  const std::string links = TreeOfLinksAlone();
  ASSERT_FALSE(links.empty());
  // The lookup report on standard error only where the archive steps run:
  // configure reads what the tools print.  Traced to a file (trace), the
  // report leaves configure's probes alone.
  auto run = [&](const Args &argv, const std::string &dir, bool report = false,
                 const std::string &trace = "") {
    Args with_env = {"PATH=" + links + ":/usr/bin:/bin", "HOME=" + real_root_};
    if (report) with_env.push_back("TVK_DEBUG=1");
    if (!trace.empty()) with_env.push_back("TVK_DEBUG=" + trace);
    for (const std::string &e : tvk_test::SanitizerEnv()) with_env.push_back(e);
    ProgramResult r = tvk_test::RunProgram(argv[0], argv, with_env, "", dir);
    EXPECT_TRUE(Exited0(r)) << argv[0] << " failed: " << r.out << r.err;
    return r.out + r.err;
  };
  // Every archive step ran the target's real tool with the moved tree's plugin.
  auto ran_real_tools = [&](const std::string &output) {
    for (const char *tool : {"ar", "ranlib"}) {
      const std::string real = Which(kTarget + "-" + tool);
      EXPECT_NE(output.find("running: '" + real + "' '--plugin' '" + moved_.found_plugin() + "'"),
                std::string::npos)
          << tool << ":\n"
          << output;
    }
  };

  const std::string make_dir = real_root_ + "/cross-compile";
  tvk_test::MakeDirs(make_dir);
  std::string made = run({Which("make"), "-f", std::string(TVK_LTO_PROJECT) + "/Makefile",
                          std::string("SRC=") + TVK_LTO_PROJECT, "CROSS_COMPILE=" + kTarget + "-",
                          "AR=$(CROSS_COMPILE)ar", "RANLIB=$(CROSS_COMPILE)ranlib",
                          "NM=$(CROSS_COMPILE)nm", "report", "symbols.txt"},
                         make_dir, true);
  ran_real_tools(made);
  EXPECT_EQ(Ok(make_dir + "/report", {}), "5 small large\n");
  EXPECT_NE(ReadFile(make_dir + "/symbols.txt").find("T arith_add"), std::string::npos);

  const std::string source = real_root_ + "/host-source", build = real_root_ + "/host-build";
  tvk_test::MakeDirs(source);
  tvk_test::MakeDirs(build);
  for (const char *file : {"configure.ac", "Makefile.am", "arith.c", "words.c", "main.c"})
    WriteFile(source + "/" + file, ReadFile(std::string(TVK_LTO_PROJECT) + "/" + file), 0644);
  run({Which("autoreconf"), "-i"}, source);
  const std::string trace = real_root_ + "/configure-trace.txt";
  std::string configured =
      run({source + "/configure", "--build=x86_64-pc-linux-gnu", "--host=" + kTarget,
           "CC=" + clang_, "CFLAGS=-O2 -flto", "LDFLAGS=-fuse-ld=gold"},
          build, false, trace);
  // libtool's probe of nm -B ran through the wrapper, traced.
  EXPECT_NE(ReadFile(trace).find("tvk-nm: running: '" + Which(kTarget + "-nm") + "' '--plugin'"),
            std::string::npos);
  EXPECT_NE(ReadFile(build + "/libtool").find("\nNM=\"" + links + "/" + kTarget + "-nm -B\"\n"),
            std::string::npos)
      << configured;
  ran_real_tools(run({Which("make"), "check"}, build, true));
  EXPECT_NE(Index(build + "/.libs/libcalc.a").find("arith_add in arith.o"), std::string::npos);
  EXPECT_EQ(ReadFile(build + "/.libs/libexported.exp"), "arith_add\narith_square\n");
}

// A CMake toolchain file for the target, with interprocedural optimisation:
// CMake archives such code with CMAKE_<LANG>_COMPILER_AR and _RANLIB, not
// CMAKE_AR, so the file names those too, either by the target's tools'
// names (the folder of links) or by including the installed script.  Every
// archive step runs the target's real tools through the wrappers.
TEST_F(RealPluginTest, ToolchainFileWithInterproceduralOptimisation) {
  for (const char *tool : {"ar", "nm", "ranlib"})
    if (Which(kTarget + "-" + tool).empty())
      SKIP_REAL_BUILD("the target's binary utilities (binutils-" << kTarget << ") are needed");
  SKIP_UNLESS_BUILD_TREE_WRITABLE(PROJECT_BINARY_DIR);
  const std::string links = TreeOfLinksAlone();
  ASSERT_FALSE(links.empty());
  const std::string by_name = "set(TVK_TOOLS " + links +
                              ")\n"
                              "set(CMAKE_AR ${TVK_TOOLS}/" +
                              kTarget +
                              "-ar)\n"
                              "set(CMAKE_RANLIB ${TVK_TOOLS}/" +
                              kTarget +
                              "-ranlib)\n"
                              "set(CMAKE_NM ${TVK_TOOLS}/" +
                              kTarget +
                              "-nm)\n"
                              "foreach(lang C CXX)\n"
                              "  set(CMAKE_${lang}_COMPILER_AR ${CMAKE_AR})\n"
                              "  set(CMAKE_${lang}_COMPILER_RANLIB ${CMAKE_RANLIB})\n"
                              "endforeach()\n";
  const std::string included = "include(" + moved_.prefix + "/" TVK_LAYOUT_CMAKE_SCRIPT ")\n";
  for (const std::string &naming : {by_name, included}) {
    SCOPED_TRACE(naming);
    const std::string build = real_root_ + "/toolchain-" + std::to_string(naming.size());
    const std::string toolchain = build + ".cmake";
    WriteFile(toolchain, "set(CMAKE_C_COMPILER " + clang_ + ")\n" + naming, 0644);
    const std::string trace = build + "-trace.txt";
    const Args env = {"PATH=" + links + ":/usr/bin:/bin", "TVK_DEBUG=" + trace};
    ProgramResult r =
        Run(CMAKE_COMMAND,
            {"-S", TVK_LTO_PROJECT, "-B", build, "-DCMAKE_TOOLCHAIN_FILE=" + toolchain,
             "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON"},
            "", env);
    ASSERT_TRUE(Exited0(r)) << r.out << r.err;
    r = Run(CMAKE_COMMAND, {"--build", build}, "", env);
    ASSERT_TRUE(Exited0(r)) << r.out << r.err;
    EXPECT_NE(ReadFile(trace).find("running: '" + Which(kTarget + "-ar") + "' '--plugin'"),
              std::string::npos);
    for (const char *archive : {"libarith.a", "libwords.a"})
      EXPECT_NE(Index(build + "/" + archive).find("Archive index:"), std::string::npos) << archive;
    EXPECT_EQ(Ok(build + "/report", {}), "5 small large\n");
  }
}

TEST_F(RealPluginTest, InstalledCMakeScriptPointsABuildAtTheWrappers) {
  SKIP_UNLESS_BUILD_TREE_WRITABLE(PROJECT_BINARY_DIR);
  ASSERT_TRUE(InstallMovedTree(plugin_, [&](const char *tool) { return Tool(tool); }));

  const std::string build = real_root_ + "/one-line";
  Ok(CMAKE_COMMAND,
     {"-S", TVK_LTO_PROJECT, "-B", build, "-DCMAKE_C_COMPILER=" + clang_,
      "-DCMAKE_BUILD_TYPE=Release",
      "-DCMAKE_PROJECT_INCLUDE_BEFORE=" + moved_.prefix + "/" TVK_LAYOUT_CMAKE_SCRIPT});
  // The lookup report shows that the wrappers ran, and from where.
  ProgramResult r = Run(CMAKE_COMMAND, {"--build", build, "--verbose"}, "", {"TVK_DEBUG=1"});
  ASSERT_TRUE(Exited0(r)) << r.out << r.err;
  std::string output = r.out + r.err;
  EXPECT_NE(output.find("tvk-ar: running: '" + moved_.found_lib_dir()), std::string::npos)
      << output;
  for (const char *archive : {"libarith.a", "libwords.a"})
    EXPECT_NE(Index(build + "/" + archive).find("Archive index:"), std::string::npos) << archive;
  EXPECT_EQ(Ok(build + "/report", {}), "5 small large\n");
}

// The check that the plugin works does the job itself: it passes with
// LLVM's plugin and catches each kind of broken one, through the installed
// script and at configure time, where ar alone would exit 0 with an archive
// that has no index.
TEST_F(RealPluginTest, PluginCheckCatchesEveryBrokenPlugin) {
  SKIP_UNLESS_BUILD_TREE_WRITABLE(PROJECT_BINARY_DIR);
  ASSERT_TRUE(InstallMovedTree(plugin_, [&](const char *tool) { return Tool(tool); }));
  const std::string script = moved_.prefix + "/" TVK_LAYOUT_CMAKE_SCRIPT;
  const std::string check = script.substr(0, script.rfind('/')) + "/tvk-check-plugin";

  // A plugin that loads a library this host lacks.
  const std::string broken = real_root_ + "/broken";
  tvk_test::MakeDirs(broken);
  WriteFile(broken + "/gone.c", "int gone_function(void) { return 1; }\n", 0644);
  WriteFile(broken + "/plugin.c",
            "int gone_function(void);\nint onload(void) { return gone_function(); }\n", 0644);
  Ok(Which("cc"), {"-shared", "-fPIC", "-o", broken + "/libgone.so", broken + "/gone.c"});
  Ok(Which("cc"), {"-shared", "-fPIC", "-o", broken + "/plugin.so", broken + "/plugin.c",
                   "-L" + broken, "-lgone"});
  ASSERT_EQ(remove((broken + "/libgone.so").c_str()), 0);
  WriteFile(real_root_ + "/text.so", "not a plugin\n", 0644);

  struct Case {
    const char *what;
    std::string plugin;
    bool works;
  };
  const Case cases[] = {
      {"LLVM's plugin", plugin_, true},
      {"a text file", real_root_ + "/text.so", false},
      {"another compiler's plugin (the demo's stand-in)", TVK_PLUGIN, false},
      {"a plugin whose own library is missing", broken + "/plugin.so", false},
  };
  const std::string placed = moved_.plugin_dir() + "/libzorvat.so";
  // Each run of the check leaves its scratch directory behind nowhere.
  const std::string scratch = real_root_ + "/check-scratch";
  tvk_test::MakeDirs(scratch);
  auto run_check = [&](const Args &command) {
    Args args = {check};
    args.insert(args.end(), command.begin(), command.end());
    ProgramResult r = Run("/bin/sh", args, "", {"TMPDIR=" + scratch});
    EXPECT_EQ(tvk_test::DirEntries(scratch), std::vector<std::string>{}) << "left behind";
    return r;
  };
  int configured = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    remove(placed.c_str());
    ASSERT_EQ(symlink(c.plugin.c_str(), placed.c_str()), 0);

    ProgramResult r = run_check({clang_, "-flto"});
    ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
    EXPECT_EQ(WEXITSTATUS(r.status), c.works ? 0 : 1) << r.out << r.err;
    const std::string first_line = r.out.substr(0, r.out.find('\n'));
    EXPECT_NE(first_line.find("the plugin " + moved_.found_plugin()), std::string::npos) << r.out;
    if (!c.works) {
      EXPECT_NE(first_line.find("ldd "), std::string::npos) << r.out;
    }

    const std::string build = real_root_ + "/configured-" + std::to_string(configured++);
    ProgramResult cmake =
        Run(CMAKE_COMMAND, {"-S", TVK_LTO_PROJECT, "-B", build, "-DCMAKE_C_COMPILER=" + clang_,
                            "-DCMAKE_PROJECT_INCLUDE_BEFORE=" + script});
    EXPECT_EQ(Exited0(cmake), c.works) << cmake.out << cmake.err;
    if (!c.works) {
      EXPECT_NE(cmake.err.find("did not index"), std::string::npos) << cmake.err;
    }
  }

  // Without link-time optimisation the compiler makes a plain object, which
  // any ar indexes: whatever the plugin (a text file here), the check cannot
  // tell, and says so.  A compiler that fails is no verdict on the plugin.
  remove(placed.c_str());
  ASSERT_EQ(symlink((real_root_ + "/text.so").c_str(), placed.c_str()), 0);
  for (const Args &command : {Args{clang_, "-O2"}, Args{clang_}}) {
    std::string shown;
    for (const std::string &word : command) shown += (shown.empty() ? "" : " ") + word;
    SCOPED_TRACE(shown);
    ProgramResult plain = run_check(command);
    EXPECT_TRUE(WIFEXITED(plain.status) && WEXITSTATUS(plain.status) == 2)
        << plain.out << plain.err;
    EXPECT_NE(plain.out.find("cannot check: " + shown + " made a plain object"), std::string::npos)
        << plain.out;
  }
  ProgramResult failing = run_check({clang_, "-flto", "-no-such-flag"});
  EXPECT_TRUE(WIFEXITED(failing.status) && WEXITSTATUS(failing.status) == 2) << failing.out;
  EXPECT_NE(failing.out.find("cannot check: the compiler failed"), std::string::npos)
      << failing.out;

  // LLVM's plugin again.  A C++ compiler's object works as a C compiler's
  // does: the function keeps its plain name.
  remove(placed.c_str());
  ASSERT_EQ(symlink(plugin_.c_str(), placed.c_str()), 0);
  const std::string clang_cxx = Which("clang++");
  if (!clang_cxx.empty()) {
    ProgramResult cxx = run_check({clang_cxx, "-flto"});
    EXPECT_TRUE(WIFEXITED(cxx.status) && WEXITSTATUS(cxx.status) == 0) << cxx.out << cxx.err;
  }
  // Only the archive's index counts: an nm that lists the function among
  // the member's symbols, but shows no index, is no proof.
  const std::string nm = moved_.tool_dir() + "/nm";
  const std::string real_nm = nm + ".real";
  ASSERT_EQ(rename(nm.c_str(), real_nm.c_str()), 0);
  WriteFile(nm, "#!/bin/sh\nprintf 'probe.o:\\n0000000000000000 T tvk_plugin_check_function\\n'\n",
            0755);
  ProgramResult listed_only = run_check({clang_, "-flto"});
  EXPECT_TRUE(WIFEXITED(listed_only.status) && WEXITSTATUS(listed_only.status) == 1)
      << listed_only.out << listed_only.err;
  ASSERT_EQ(rename(real_nm.c_str(), nm.c_str()), 0);

  // A check that passed is not repeated: a reconfigure passes even with the
  // script made to fail.
  const std::string build = real_root_ + "/configured-again";
  const Args configure = {"-S",
                          TVK_LTO_PROJECT,
                          "-B",
                          build,
                          "-DCMAKE_C_COMPILER=" + clang_,
                          "-DCMAKE_PROJECT_INCLUDE_BEFORE=" + script};
  Ok(CMAKE_COMMAND, configure);
  // The check is known by the file the plugin's link leads to: a link
  // switched to another file is checked again.
  EXPECT_NE(ReadFile(build + "/CMakeCache.txt")
                .find("TVK_PLUGIN_CHECKED:INTERNAL=" + RealPath(plugin_) + ";"),
            std::string::npos);
  WriteFile(check, "#!/bin/sh\necho the check ran again\nexit 1\n", 0755);
  Ok(CMAKE_COMMAND, configure);
}

}  // namespace
