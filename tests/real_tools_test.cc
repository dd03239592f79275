// The wrappers in front of real binary utilities: the host's ar, nm and
// ranlib, and the target's own when its binutils are installed.
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/installation.h"
#include "tests/support/test_support.h"

namespace {

using tvk_test::Installation;
using tvk_test::kTarget;
using tvk_test::ProgramResult;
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
