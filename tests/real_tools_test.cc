// The wrappers in front of real binary utilities: the host's ar, nm and
// ranlib, and the target's own when its binutils are installed.
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/installation.h"
#include "tests/support/test_support.h"

namespace {

using tvk_test::Installation;
using tvk_test::kTarget;
using tvk_test::ProgramResult;
using Args = std::vector<std::string>;
using tvk_test::ReadFile;
using tvk_test::RealPath;
using tvk_test::TempDir;
using tvk_test::Which;
using tvk_test::WriteFile;

using RealToolsTest = tvk_test::RealToolsFixture;

TEST_F(RealToolsTest, HostToolsBehindTheWrappers) {
  Installation install(real_root_ + "/inst", false);
  for (const char *tool : {"ar", "nm", "ranlib"}) {
    std::string host = Which(tool);
    if (host.empty()) GTEST_SKIP() << "the host's " << tool << " cannot be run by this user";
    symlink(host.c_str(), (install.tool_dir() + "/" + tool).c_str());
  }
  WriteFile(work_ + "/sample.o", ReadFile(TVK_SAMPLE_OBJECT), 0644);
  const std::string plugin = install.found_plugin();

  Ok(install.wrapper("ar"), {"rcs", "wrapped.a", "sample.o"});
  Ok(Which("ar"), {"--plugin", plugin, "rcs", "direct.a", "sample.o"});
  std::string wrapped = ReadFile(work_ + "/wrapped.a");
  EXPECT_FALSE(wrapped.empty());
  EXPECT_EQ(wrapped, ReadFile(work_ + "/direct.a"));  // byte for byte

  EXPECT_EQ(Ok(install.wrapper("ar"), {"t", "wrapped.a"}), "sample.o\n");
  std::string symbols = Ok(install.wrapper("nm"), {"wrapped.a"});
  EXPECT_NE(symbols.find(" T sample_add\n"), std::string::npos) << symbols;
  EXPECT_EQ(symbols, Ok(Which("nm"), {"--plugin", plugin, "wrapped.a"}));

  // An archive made without an index gets one from tvk-ranlib.
  Ok(Which("ar"), {"qS", "unindexed.a", "sample.o"});
  EXPECT_EQ(Ok(Which("nm"), {"--print-armap", "unindexed.a"}).find("Archive index:"),
            std::string::npos);
  Ok(install.wrapper("ranlib"), {"unindexed.a"});
  EXPECT_NE(Ok(Which("nm"), {"--print-armap", "unindexed.a"}).find("Archive index:"),
            std::string::npos);
}

// TVK_DEBUG naming a file traces a whole parallel build without changing
// it: every archive step's report is one whole block in the file (headed by
// its process and command line, ended by the tool's status), and what the
// build prints and makes is byte for byte what it is untraced.
TEST_F(RealToolsTest, ParallelBuildTracedToAFileIsUnchanged) {
  if (Which("make").empty()) SKIP_REAL_BUILD("make is needed");
  Installation install(real_root_ + "/inst", false);
  for (const char *tool : {"ar", "nm", "ranlib"}) {
    std::string host = Which(tool);
    if (host.empty()) GTEST_SKIP() << "the host's " << tool << " cannot be run by this user";
    symlink(host.c_str(), (install.tool_dir() + "/" + tool).c_str());
  }
  constexpr int kSteps = 30;  // each makes an archive and lists it: 60 archive steps
  std::string makefile = "all:";
  for (int i = 0; i < kSteps; ++i) makefile += " lib" + std::to_string(i) + ".list";
  makefile +=
      "\n%.list: sample.o\n\t$(AR) rcs $*.a sample.o\n\t$(AR) tv $*.a > $@\n"
      "\t$(NM) $*.a\n";
  const std::string trace = real_root_ + "/trace.txt";
  struct Build {
    std::string dir;
    ProgramResult result;
  };
  auto build = [&](const std::string &name, const Args &env) {
    const std::string dir = real_root_ + "/" + name;
    tvk_test::MakeDirs(dir);
    WriteFile(dir + "/Makefile", makefile, 0644);
    WriteFile(dir + "/sample.o", ReadFile(TVK_SAMPLE_OBJECT), 0644);
    Args make_env = {"AR=" + install.wrapper("ar"), "NM=" + install.wrapper("nm")};
    make_env.insert(make_env.end(), env.begin(), env.end());
    return Build{dir, Run(Which("make"), {"-s", "-j8", "--output-sync=target"}, dir, make_env)};
  };
  const Build plain = build("plain", {});
  const Build traced = build("traced", {"TVK_DEBUG=" + trace});
  ASSERT_EQ(plain.result.status, 0) << plain.result.err;
  ASSERT_EQ(traced.result.status, 0) << traced.result.err;
  EXPECT_EQ(traced.result.err, plain.result.err);
  // The jobs end in any order: the same lines, each target's whole.
  auto sorted_lines = [](const std::string &out) {
    std::vector<std::string> lines = tvk_test::Lines(out);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_FALSE(plain.result.out.empty());
  EXPECT_EQ(sorted_lines(traced.result.out), sorted_lines(plain.result.out));
  for (int i = 0; i < kSteps; ++i) {
    const std::string lib = "/lib" + std::to_string(i);
    EXPECT_EQ(ReadFile(traced.dir + lib + ".a"), ReadFile(plain.dir + lib + ".a"));
    EXPECT_EQ(ReadFile(traced.dir + lib + ".list"), ReadFile(plain.dir + lib + ".list"));
  }
  // Each block: its header, then its own lines, the last the tool's end.
  const std::string text = ReadFile(trace);
  int blocks = 0;
  std::string in_block;  // the wrapper whose block is open
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a block ends within a line";
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::string name = line.substr(0, line.find(": "));
    if (line.find(": process ") == name.size()) {
      EXPECT_EQ(in_block, "") << "a block began inside another:\n" << line;
      in_block = name;
      ++blocks;
      const std::string tool = name.size() > 4 ? name.substr(4) : name;
      std::string program = "'";
      program += install.wrapper(tool);
      program += "' ";
      EXPECT_NE(line.find(program), std::string::npos) << line;
      continue;
    }
    EXPECT_EQ(name, in_block) << "a line outside its block:\n" << line;
    if (line == name + ": tool ended: raw wait status 0x0000") in_block.clear();
  }
  EXPECT_EQ(in_block, "");
  EXPECT_EQ(blocks, 3 * kSteps);
}

// A file the report cannot go to is said once on standard error, and the
// run goes on as without the report.
TEST_F(RealToolsTest, ReportFileThatCannotBeOpenedIsSaidOnce) {
  Installation install(real_root_ + "/inst");
  const std::string missing = real_root_ + "/no-such-dir/trace.txt";
  ProgramResult r = Run(install.wrapper("nm"), {"x.o"}, "", {"TVK_DEBUG=" + missing});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "tvk-nm: TVK_DEBUG names " + missing +
                       ", which cannot be opened: No such file or directory; no report\n");
}

TEST_F(RealToolsTest, TargetToolsFoundAlongPath) {
  const std::string assembler = Which(kTarget + "-as");
  if (assembler.empty() || Which(kTarget + "-ar").empty())
    SKIP_REAL_BUILD("the target's binary utilities (binutils-" << kTarget << ") are not installed");

  // No tools in the installation: the wrappers take the target-prefixed ones from PATH.
  Installation install(real_root_ + "/inst", false);
  WriteFile(work_ + "/cross.s",
            "\t.text\n\t.globl cross_symbol\n\t.type cross_symbol, @function\n"
            "cross_symbol:\n\tbv %r0(%r2)\n\tnop\n"
            "\t.data\n\t.globl cross_data\ncross_data:\n\t.word 42\n");
  Ok(assembler, {"-o", "cross.o", "cross.s"});

  Ok(install.wrapper("ar"), {"rcs", "cross.a", "cross.o"});
  Ok(Which(kTarget + "-ar"), {"--plugin", install.found_plugin(), "rcs", "direct.a", "cross.o"});
  EXPECT_EQ(ReadFile(work_ + "/cross.a"), ReadFile(work_ + "/direct.a"));
  EXPECT_EQ(Ok(install.wrapper("nm"), {"cross.a"}),
            "\ncross.o:\n00000000 D cross_data\n"
            "00000000 T cross_symbol\n");
  Ok(install.wrapper("ranlib"), {"cross.a"});
  EXPECT_NE(Ok(install.wrapper("nm"), {"--print-armap", "cross.a"}).find("cross_symbol in cross.o"),
            std::string::npos);
}

TEST_F(RealToolsTest, InstalledTreeStillWorksAfterItWasMoved) {
  SKIP_UNLESS_BUILD_TREE_WRITABLE(PROJECT_BINARY_DIR);
  // Plugin and tools are what the compiler's packages bring: the probe stands in.
  ASSERT_TRUE(InstallMovedTree(TVK_PLUGIN, [](const char *) { return TVK_PROBE; }));
  // The install lays out the whole tree, empty directories included: the
  // first search entry passes through the lib version directory.
  for (const std::string &dir :
       {moved_.lib_version_dir(), moved_.plugin_dir(), moved_.tool_dir()}) {
    struct stat info;
    ASSERT_EQ(stat(dir.c_str(), &info), 0) << dir;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << dir;
  }

  for (const char *tool : {"ar", "nm", "ranlib"}) {
    SCOPED_TRACE(tool);
    const std::string record = real_root_ + "/record";
    remove(record.c_str());
    ProgramResult r = Run(moved_.wrapper(tool), {"x"}, "", {"PROBE_RECORD=" + record});
    EXPECT_EQ(r.status, 0) << r.err;
    // The tool's own name (its first argument) lies in the moved tree.
    std::string recorded = ReadFile(record);
    EXPECT_EQ(recorded.find("argv\t"), recorded.find("argv\t" + moved_.found_lib_dir()))
        << recorded;
    EXPECT_NE(recorded.find("argv\t"), std::string::npos);
  }
}

TEST_F(RealToolsTest, InstalledCMakeScriptChecksTheWrappersAtConfigureTime) {
  SKIP_UNLESS_BUILD_TREE_WRITABLE(PROJECT_BINARY_DIR);
  ASSERT_TRUE(InstallMovedTree(TVK_PLUGIN, [](const char *) { return TVK_PROBE; }));
  const std::string project = real_root_ + "/project";
  tvk_test::MakeDirs(project);
  WriteFile(project + "/CMakeLists.txt", "cmake_minimum_required(VERSION 3.25)\nproject(p NONE)\n");
  const std::string generator = Which("ninja").empty() ? "Unix Makefiles" : "Ninja";
  auto configure = [&](const std::string &build) {
    return Run(CMAKE_COMMAND,
               {"-S", project, "-B", build, "-G", generator,
                "-DCMAKE_PROJECT_INCLUDE_BEFORE=" + moved_.prefix + "/" TVK_LAYOUT_CMAKE_SCRIPT});
  };

  ProgramResult found = configure(real_root_ + "/found");
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_NE(ReadFile(real_root_ + "/found/CMakeCache.txt")
                .find("CMAKE_AR:FILEPATH=" + moved_.wrapper("ar") + "\n"),
            std::string::npos);

  // Without the plugin the configure step stops, with the end of the report
  // and where the plugin goes.
  ASSERT_EQ(remove((moved_.plugin_dir() + "/libzorvat.so").c_str()), 0);
  ProgramResult missing = configure(real_root_ + "/missing");
  EXPECT_NE(missing.status, 0);
  // CMake folds long message lines; the texts checked are short enough.
  for (const std::string &text : {std::string("Cannot find plugin 'libzorvat.so'"),
                                  std::string("tvk-ar: plugin libzorvat.so"),
                                  moved_.plugin_dir_as_found() + "/libzorvat.so: missing"})
    EXPECT_NE(missing.err.find(text), std::string::npos) << text << "\n" << missing.err;
  // And that is the only error: nothing of CMake's own follows it.
  size_t errors = 0;
  for (size_t at = 0; (at = missing.err.find("CMake Error", at)) != std::string::npos; ++at)
    ++errors;
  EXPECT_EQ(errors, 1u) << missing.err;
}

// tvk-check-plugin --path says what a build that calls the target's tools
// by name would run: this tree's wrappers, another tree's, a plain tool, or
// nothing.
TEST_F(RealToolsTest, PluginCheckSaysWhichToolPathLeadsTo) {
  SKIP_UNLESS_BUILD_TREE_WRITABLE(PROJECT_BINARY_DIR);
  ASSERT_TRUE(InstallMovedTree(TVK_PLUGIN, [](const char *) { return TVK_PROBE; }));
  const std::string other = real_root_ + "/other";
  ASSERT_EQ(Run("/bin/cp", {"-a", moved_.prefix, other}).status, 0);
  const std::string script_dir = moved_.prefix + "/" TVK_LAYOUT_CMAKE_SCRIPT;
  const std::string check = script_dir.substr(0, script_dir.rfind('/')) + "/tvk-check-plugin";
  const std::string links = moved_.prefix + "/" TVK_LAYOUT_TOOL_LINKS;
  const std::string plain = real_root_ + "/plain", nothing = real_root_ + "/nothing";
  tvk_test::MakeDirs(plain);
  tvk_test::MakeDirs(nothing);
  for (const char *tool : {"ar", "nm", "ranlib"})
    tvk_test::CopyExecutable(TVK_PROBE, plain + "/" + kTarget + "-" + tool);
  // What the script runs, and nothing named like the target's tools.
  const std::string utilities = real_root_ + "/utilities";
  tvk_test::MakeDirs(utilities);
  for (const char *utility : {"dirname", "readlink", "grep"})
    symlink(Which(utility).c_str(), (utilities + "/" + utility).c_str());
  const std::string ar = kTarget + "-ar";
  struct Case {
    std::string path;
    std::string first_line;
    int status;
  };
  const Case cases[] = {
      {links, "tvk-check-plugin: " + ar + ": " + links + "/" + ar + ", this tree's wrapper\n", 0},
      {other + "/" TVK_LAYOUT_TOOL_LINKS ":" + links,
       "tvk-check-plugin: " + ar + ": " + other + "/" TVK_LAYOUT_TOOL_LINKS "/" + ar +
           ", the wrapper of another tree (" + other + "/" TVK_LAYOUT_BIN "/tvk-ar); put " + links +
           " before it on PATH\n",
       1},
      {plain + ":" + links,
       "tvk-check-plugin: " + ar + ": " + plain + "/" + ar +
           ", a plain tool, not a wrapper: it reads bitcode only through a plugin folder of its "
           "own; put " +
           links + " before it on PATH\n",
       1},
      {nothing,
       "tvk-check-plugin: " + ar + ": not found along PATH; put " + links + " first on it\n", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    ProgramResult r = tvk_test::RunProgram("/bin/sh", {"sh", check, "--path"},
                                           {"PATH=" + c.path + ":" + utilities}, "", work_);
    EXPECT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, c.status) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.first_line) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  }
}

// The configure check wherever the tree lies: a path with '=' passes; one
// that CMake cannot put in a build rule stops the configure step, naming the
// character.
TEST_F(RealToolsTest, InstalledCMakeScriptAtAnyPath) {
  SKIP_UNLESS_BUILD_TREE_WRITABLE(PROJECT_BINARY_DIR);
  ASSERT_TRUE(InstallMovedTree(TVK_PLUGIN, [](const char *) { return TVK_PROBE; }));
  const std::string project = real_root_ + "/project";
  tvk_test::MakeDirs(project);
  WriteFile(project + "/CMakeLists.txt",
            "cmake_minimum_required(VERSION 3.25)\nproject(p C)\n"
            "file(WRITE ${CMAKE_BINARY_DIR}/x.c \"int x(void) { return 1; }\\n\")\n"
            "add_library(x STATIC ${CMAKE_BINARY_DIR}/x.c)\n");
  const std::string generator = Which("ninja").empty() ? "Unix Makefiles" : "Ninja";
  struct Case {
    std::string folder;
    const char *refused;  // the character named, or null: the build works
  };
  const Case cases[] = {
      {"ver=12", nullptr}, {"a;b", ";"}, {"a$b", "$"}, {"a${x}b", "$"}, {"a\"b", "\""}};
  std::string at = moved_.prefix;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string parent = real_root_ + "/" + c.folder;
    tvk_test::MakeDirs(parent);
    const std::string tree = parent + "/tree";
    ASSERT_EQ(rename(at.c_str(), tree.c_str()), 0);
    at = tree;
    const std::string build = real_root_ + "/build-" + std::to_string(&c - cases);
    ProgramResult r = Run(CMAKE_COMMAND,
                          {"-S", project, "-B", build, "-G", generator,
                           "-DCMAKE_PROJECT_INCLUDE_BEFORE=" + tree + "/" TVK_LAYOUT_CMAKE_SCRIPT});
    if (c.refused == nullptr) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Run(CMAKE_COMMAND, {"--build", build}).status, 0);
      continue;
    }
    EXPECT_NE(r.status, 0) << r.out;
    // CMake 3.26 and later take a ';' in the option itself for a list
    // separator, and stop before the script is read.
    if (std::string(c.refused) == ";" &&
        r.err.find("could not find requested file") != std::string::npos)
      continue;
    EXPECT_NE(r.err.find(std::string("holds '") + c.refused + "'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("move the installation"), std::string::npos) << r.err;
  }
}

// The installed check of a build's archives, through the moved tree's
// wrappers in front of the host's tools: each archive's verdict, the
// summary, and the status.
TEST_F(RealToolsTest, ArchiveCheckTellsWholeArchivesFromBrokenOnes) {
  SKIP_UNLESS_BUILD_TREE_WRITABLE(PROJECT_BINARY_DIR);
  for (const char *tool : {"ar", "nm", "ranlib"})
    if (Which(tool).empty()) GTEST_SKIP() << "the host's " << tool << " cannot be run by this user";
  ASSERT_TRUE(InstallMovedTree(TVK_PLUGIN, [](const char *tool) { return Which(tool); }));
  const std::string check = moved_.prefix + "/" TVK_LAYOUT_CMAKE_SCRIPT;
  const std::string script = check.substr(0, check.rfind('/')) + "/tvk-check-archives";
  const std::string dir = work_ + "/build";
  tvk_test::MakeDirs(dir + "/sub");
  tvk_test::MakeDirs(work_ + "/empty");
  const std::string sample = ReadFile(TVK_SAMPLE_OBJECT);
  WriteFile(dir + "/sample.o", sample, 0644);
  WriteFile(dir + "/other.o", ReadFile(TVK_SAMPLE_OBJECT), 0644);
  const std::string ar = Which("ar");
  auto in_dir = [&](const Args &args) {
    ProgramResult r = Run(ar, args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
  };
  in_dir({"rcs", "good.a", "sample.o"});
  in_dir({"qcS", "noindex.a", "sample.o"});
  in_dir({"rcs", "--thin", "sub/thin.a", "sample.o"});
  // An indexed archive with a member appended behind the index's back, as
  // a tool that cannot read a member leaves it.
  std::string partial = ReadFile(dir + "/good.a");
  const std::string member = "late.o/";
  char header[61];
  snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", member.c_str(), "0", "0", "0",
           "644", sample.size());
  partial += header + sample + (sample.size() % 2 ? "\n" : "");
  WriteFile(dir + "/partial.a", partial, 0644);
  WriteFile(dir + "/sub/garbage.a", "not an archive\n", 0644);

  struct Case {
    Args arguments;
    std::string output;
    int status;
  };
  const std::string summary = "tvk-check-archives: ";
  const Case cases[] = {
      {{dir + "/good.a", dir + "/sub/thin.a"},
       dir + "/good.a: ok\n" + dir + "/sub/thin.a: ok\n" + summary +
           "2 archives: 2 whole, 0 not whole, 0 could not be read\n",
       0},
      {{dir + "/noindex.a"},
       dir + "/noindex.a: no index\n" + summary +
           "1 archives: 0 whole, 1 not whole, 0 could not be read\n",
       1},
      {{dir + "/partial.a"},
       dir +
           "/partial.a: index misses 3 symbols of 1 members: sample_add (in late.o), "
           "sample_answer (in late.o), sample_counter (in late.o)\n" +
           summary + "1 archives: 0 whole, 1 not whole, 0 could not be read\n",
       1},
      {{dir + "/sub"},
       dir + "/sub/garbage.a: cannot tell: not an archive\n" + dir + "/sub/thin.a: ok\n" + summary +
           "2 archives: 1 whole, 0 not whole, 1 could not be read\n",
       2},
      {{work_ + "/empty"}, summary + "no archive (*.a) found in: " + work_ + "/empty\n", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    ProgramResult r = Run(script, c.arguments);
    EXPECT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, c.status) << r.err;
    EXPECT_EQ(r.out, c.output) << r.err;
  }
  // A whole directory: every archive, broken ones among them, sorted.
  ProgramResult all = Run(script, {dir});
  EXPECT_EQ(WEXITSTATUS(all.status), 1);
  EXPECT_NE(all.out.find(summary + "5 archives: 2 whole, 2 not whole, 1 could not be read\n"),
            std::string::npos)
      << all.out;
}

TEST_F(RealToolsTest, DirectorySettingsAreNormalisedOrRefused) {
  struct Case {
    std::string value, expected;  // expected "" : the configure step fails
  };
  const Case cases[] = {
      {"/opt/tc/lib/tvk", "/opt/tc/lib/tvk/"},
      {"/opt/tc/lib/tvk/", "/opt/tc/lib/tvk/"},
      {"lib/tvk", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    const std::string build = real_root_ + "/configure";
    ProgramResult r = Run(CMAKE_COMMAND, {"-S", PROJECT_SOURCE_DIR, "-B", build,
                                          "-DTVK_BUILD_TESTS=OFF", "-DTVK_LIB_DIR=" + c.value});
    if (c.expected.empty()) {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find("TVK_LIB_DIR must be an absolute directory, not 'lib/tvk'"),
                std::string::npos)
          << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(ReadFile(build + "/generated/tvk_settings.h")
                    .find("#define TVK_LIB_DIR \"" + c.expected + "\""),
                std::string::npos);
    }
    tvk_test::RunProgram("/bin/rm", {"rm", "-rf", build}, {});
  }
}

}  // namespace
