// The lookup report that TVK_DEBUG switches on: each case runs a wrapper
// twice, with the switch on and with it set but empty (off), and checks the
// report lines that matter, and that the report only adds lines: standard
// output, exit status and every other line of standard error are the same.
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/installation.h"
#include "tests/support/test_support.h"
#include "tests/support/wrapper_fixture.h"

namespace {

using tvk_test::Args;
using tvk_test::CopyExecutable;
using tvk_test::DriverTest;
using tvk_test::ExitStatus;
using tvk_test::kTarget;
using tvk_test::Lines;
using tvk_test::ProgramResult;
using tvk_test::WriteFile;

// The loop guard's line of every run a wrapper starts directly.
const std::string kNoLoop = "loop guard: neither the parent nor the grandparent runs a wrapper";

std::string Joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  return text;
}

class LookupReportTest : public DriverTest {
 protected:
  struct Runs {
    ProgramResult on, off;
    std::vector<std::string> report;  // the report lines of the run with the switch on
  };

  // Runs the wrapper with the switch on and off and checks that the report
  // only adds lines.
  Runs RunBoth(const std::string &tool, const Args &argv, const Args &env = {},
               const std::function<void()> &in_child = nullptr) {
    Args on_env = env, off_env = env;
    on_env.push_back("TVK_DEBUG=1");
    off_env.push_back("TVK_DEBUG=");
    Runs runs{Run(install_.wrapper(tool), argv, on_env, "", in_child),
              Run(install_.wrapper(tool), argv, off_env, "", in_child),
              {}};
    EXPECT_EQ(runs.on.out, runs.off.out);
    EXPECT_EQ(runs.on.status, runs.off.status);
    // Every line of the run without the report comes, in order, among the
    // lines with it; every other line is a report line.
    const std::string prefix = "tvk-" + tool + ": ";
    std::vector<std::string> off_lines = Lines(runs.off.err);
    size_t matched = 0;
    for (const std::string &line : Lines(runs.on.err)) {
      if (matched < off_lines.size() && line == off_lines[matched]) {
        ++matched;
      } else {
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << "not a report line: " << line;
        runs.report.push_back(line);
      }
    }
    EXPECT_EQ(matched, off_lines.size()) << "with the report:\n"
                                         << runs.on.err << "without:\n"
                                         << runs.off.err;
    return runs;
  }

  // Checks that expected lines appear in the report in this order.
  static void ExpectInOrder(const std::vector<std::string> &report,
                            const std::vector<std::string> &expected) {
    size_t at = 0;
    for (const std::string &line : expected) {
      while (at < report.size() && report[at] != line) ++at;
      EXPECT_LT(at, report.size()) << "missing or out of order: " << line << "\nreport:\n"
                                   << Joined(report);
      if (at == report.size()) return;
      ++at;
    }
  }

  std::string LibCandidate(const std::string &name) const { return install_.found_tool(name); }
};

// a, then b.
Args Cat(Args a, const Args &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(LookupReportTest, EveryStepAndCandidateWithItsVerdict) {
  // Each case gives the whole report, line for line.
  const std::string ar = install_.wrapper("ar");
  const std::string plugin = install_.found_plugin();
  const std::string tool = install_.found_tool("ar");
  const std::string path_dir = real_root_ + "/path", option_dir = real_root_ + "/extra";
  const std::string file = real_root_ + "/file";
  const std::string locked = real_root_ + "/locked", shared = real_root_ + "/shared";
  tvk_test::MakeDirs(path_dir);
  tvk_test::MakeDirs(option_dir);
  WriteFile(file, "", 0644);
  const std::string prefixed = kTarget + "-ar";
  const std::string version_dir = install_.found_lib_dir() + kTarget + "/" TVK_VERSION_DIR;

  // The parts most reports share.
  const Args resolved = {"  resolves to " + ar};
  const Args directories = {
      "lib directory: " + install_.found_lib_dir() + " (relative to the wrapper)",
      "libexec directory: " + install_.found_libexec_dir() + " (relative to the wrapper)"};
  const Args started = Cat({"own location: first argument " + ar}, Cat(resolved, directories));
  const std::string plugin_lookup = "plugin libzorvat.so, readable, in the installation:";
  const Args plugin_found = {plugin_lookup, "  " + LibCandidate("libzorvat.so") + ": missing",
                             "  " + plugin + ": found"};
  const std::string tool_lookup = "tool ar, executable, in the installation:";
  const Args tool_found = {tool_lookup, "  " + tool + ": found"};
  auto ran = [&](const std::string &tool_path, const std::string &arguments) {
    return Args{"running: '" + tool_path + "' '--plugin' '" + plugin + "' " + arguments,
                "tool ended: raw wait status 0x0000"};
  };
  const Args usual_end = Cat(plugin_found, Cat(tool_found, ran(tool, "'-t'")));
  const Args executed = {"  taken from the executed path " + ar, "  resolves to " + ar};
  const std::string link_dir = real_root_ + "/links";
  tvk_test::MakeDirs(link_dir);
  ASSERT_EQ(symlink(ar.c_str(), (link_dir + "/tvk-ar").c_str()), 0);
  ASSERT_EQ(symlink("loop", (real_root_ + "/loop").c_str()), 0);
  const std::string libexec_tool_candidate = install_.plugin_dir_as_found() + "/ar";

  struct Case {
    const char *what;
    std::function<void()> setup;
    Args argv, env;
    Args expected;              // "tvk-ar: " is put before each
    bool unprivileged = false;  // run as a user whom access checks can refuse
  };
  const Case cases[] = {
      {"plugin missing",
       [&] { remove((install_.plugin_dir() + "/libzorvat.so").c_str()); },
       {ar, "t"},
       {},
       Cat(started, {plugin_lookup, "  " + LibCandidate("libzorvat.so") + ": missing",
                     "  " + plugin + ": missing"})},
      {"plugin unreadable",
       // Unreadable by anyone but root; root runs the case as "nobody".
       [&] { chmod((install_.plugin_dir() + "/libzorvat.so").c_str(), 0000); },
       {ar, "t"},
       {},
       Cat(started, {plugin_lookup, "  " + LibCandidate("libzorvat.so") + ": missing",
                     "  " + plugin + ": not readable (Permission denied)"}),
       true},
      {"plugin a directory",
       [&] {
         remove((install_.plugin_dir() + "/libzorvat.so").c_str());
         tvk_test::MakeDirs(install_.plugin_dir() + "/libzorvat.so");
       },
       {ar, "t"},
       {},
       Cat(started, {plugin_lookup, "  " + LibCandidate("libzorvat.so") + ": missing",
                     "  " + plugin + ": not a regular file (a directory)"})},
      {"tool only along PATH",
       [&] {
         remove((install_.tool_dir() + "/ar").c_str());
         CopyExecutable(TVK_PROBE, path_dir + "/" + prefixed);
       },
       {ar, "t"},
       {"PATH=" + empty_ + ":" + path_dir},
       Cat(started,
           Cat(plugin_found,
               Cat({tool_lookup, "  " + tool + ": missing",
                    "  " + libexec_tool_candidate + ": missing",
                    "tool " + prefixed + ", executable, along PATH='" + empty_ + ":" + path_dir + "':",
                    "  " + empty_ + "/" + prefixed + ": missing",
                    "  " + path_dir + "/" + prefixed + ": found"},
                   ran(path_dir + "/" + prefixed, "'-t'"))))},
      {"tool not executable, PATH unset",
       [&] { chmod((install_.tool_dir() + "/ar").c_str(), 0644); },
       {ar, "t"},
       {"-PATH"},
       Cat(started, Cat(plugin_found, {tool_lookup, "  " + tool + ": not executable (Permission denied)",
                                       "  " + libexec_tool_candidate + ": missing",
                                       "tool " + prefixed + ", executable, along PATH (unset):"}))},
      {"-B given",
       [&] { CopyExecutable(TVK_PROBE, option_dir + "/ar"); },
       {ar, "-B", option_dir, "r c", "it's"},
       {},
       Cat(started,
           Cat({"-B directory: '" + option_dir + "/', searched first", plugin_lookup,
                "  " + option_dir + "/libzorvat.so: missing",
                "  " + LibCandidate("libzorvat.so") + ": missing", "  " + plugin + ": found",
                tool_lookup, "  " + option_dir + "/ar: found"},
               ran(option_dir + "/ar", "'-r c' 'it'\\''s'")))},
      {"-B behind an unsearchable directory: its candidates cannot be examined",
       // Searchable by no one but root; root runs the case as "nobody".
       [&] {
         tvk_test::MakeDirs(locked + "/inside");
         chmod(locked.c_str(), 0600);
         tvk_test::MakeDirs(shared);
         chmod(shared.c_str(), 0777);
       },
       {ar, "-B", locked + "/inside", "t"},
       {"PROBE_RECORD=" + shared + "/record"},  // where nobody may write it
       Cat(started,
           Cat({"-B directory: '" + locked + "/inside/', searched first", plugin_lookup,
                "  " + locked + "/inside/libzorvat.so: cannot be examined: Permission denied",
                "  " + LibCandidate("libzorvat.so") + ": missing", "  " + plugin + ": found",
                tool_lookup, "  " + locked + "/inside/ar: cannot be examined: Permission denied",
                "  " + tool + ": found"},
               ran(tool, "'-t'"))),
       true},
      {"-B naming a file: the candidates under it are missing",
       nullptr,
       {ar, "-B", file, "t"},
       {},
       Cat(started, Cat({"-B directory: '" + file + "/', searched first", plugin_lookup,
                         "  " + file + "/libzorvat.so: missing (" + file + " is not a directory)",
                         "  " + LibCandidate("libzorvat.so") + ": missing",
                         "  " + plugin + ": found", tool_lookup,
                         "  " + file + "/ar: missing (" + file + " is not a directory)",
                         "  " + tool + ": found"},
                        ran(tool, "'-t'")))},
      {"missing version directory",
       [&] {
         // Packagers drop empty directories; the first entry passes through it.
         rmdir(version_dir.c_str());
       },
       {ar, "t"},
       {},
       Cat(started, {plugin_lookup,
                     "  " + LibCandidate("libzorvat.so") + ": missing (no directory " +
                         version_dir + ")",
                     "  " + plugin + ": found", tool_lookup,
                     "  " + tool + ": missing (no directory " + version_dir + ")",
                     "  " + libexec_tool_candidate + ": missing",
                     "tool " + prefixed + ", executable, along PATH='" + empty_ + "':",
                     "  " + empty_ + "/" + prefixed + ": missing"})},
      {"TVK_EXEC_PREFIX given",
       nullptr,
       {"anything", "t"},
       {"TVK_EXEC_PREFIX=" + install_.bin_dir() + "/"},
       Cat({"own location: TVK_EXEC_PREFIX gives " + ar}, Cat(resolved, Cat(directories, usual_end)))},
      {"TVK_EXEC_PREFIX naming no file: taken as it stands",
       nullptr,
       {ar, "t"},
       {"TVK_EXEC_PREFIX=" + real_root_ + "/nowhere/"},
       {"own location: TVK_EXEC_PREFIX gives " + real_root_ + "/nowhere/tvk-ar",
        "  cannot be resolved (No such file or directory): taken as it stands",
        "lib directory: " + real_root_ + "/nowhere/../lib/tvk/ (relative to the wrapper)",
        "libexec directory: " + real_root_ + "/nowhere/../libexec/tvk/ (relative to the wrapper)",
        plugin_lookup,
        "  " + real_root_ + "/nowhere/../lib/tvk/" + kTarget + "/" TVK_VERSION_DIR
            "/../../../../" + kTarget + "/bin/libzorvat.so: missing (no directory " + real_root_ +
            "/nowhere)",
        "  " + real_root_ + "/nowhere/../libexec/tvk/" + kTarget + "/" TVK_VERSION_DIR
            "/libzorvat.so: missing (no directory " + real_root_ + "/nowhere)"}},
      {"started by bare name along PATH",
       nullptr,
       {"tvk-ar", "t"},
       {"PATH=" + empty_ + ":" + install_.bin_dir()},
       Cat({"own location: first argument tvk-ar", "  found along PATH as " + ar},
           Cat(resolved, Cat(directories, usual_end)))},
      {"bare name not found along PATH",
       nullptr,
       {"tvk-ar", "t"},
       {},
       Cat({"own location: first argument tvk-ar",
            "  not found along PATH='" + empty_ + "': no location from this name"},
           Cat(executed, Cat(directories, usual_end)))},
      {"bare name, PATH unset",
       nullptr,
       {"tvk-ar", "t"},
       {"-PATH"},
       Cat({"own location: first argument tvk-ar", "  PATH is unset: no location from this name"},
           Cat(executed, Cat(directories, usual_end)))},
      {"tool searched along an empty PATH: the working directory",
       [&] { remove((install_.tool_dir() + "/ar").c_str()); },
       {ar, "t"},
       {"PATH="},
       Cat(started, Cat(plugin_found, {tool_lookup, "  " + tool + ": missing",
                                       "  " + libexec_tool_candidate + ": missing",
                                       "tool " + prefixed + ", executable, along PATH='':",
                                       "  ./" + prefixed + ": missing"}))},
      {"empty TVK_EXEC_PREFIX: the bare name along PATH, to a link",
       nullptr,
       {"anything", "t"},
       {"TVK_EXEC_PREFIX=", "PATH=" + empty_ + ":" + link_dir},
       Cat({"own location: TVK_EXEC_PREFIX gives tvk-ar",
            "  found along PATH as " + link_dir + "/tvk-ar"},
           Cat(resolved, Cat(directories, usual_end)))},
      // A first argument that leads to no regular file gives way, and says why.
      {"first argument a directory",
       nullptr,
       {empty_, "t"},
       {},
       Cat({"own location: first argument " + empty_,
            "  resolves to " + empty_ + ", not a regular file"},
           Cat(executed, Cat(directories, usual_end)))},
      {"first argument through a file",
       nullptr,
       {file + "/tvk-ar", "t"},
       {},
       Cat({"own location: first argument " + file + "/tvk-ar",
            "  cannot be resolved: Not a directory"},
           Cat(executed, Cat(directories, usual_end)))},
      {"first argument a link that loops",
       nullptr,
       {real_root_ + "/loop", "t"},
       {},
       Cat({"own location: first argument " + real_root_ + "/loop",
            "  cannot be resolved: Too many levels of symbolic links"},
           Cat(executed, Cat(directories, usual_end)))},
      {"outside texts with line breaks, escapes and stray bytes",
       nullptr,
       {ar, "-B", "/nowhere\ntvk-ar: -B directory: none", "x.o\ntvk-ar: tool ended: 0",
        "\x1b[31mred\x1b[0m", "caf\xc3\xa9", "\xff\xc2\x9b"},
       {},
       Cat(started,
           Cat({"-B directory: $'/nowhere\\ntvk-ar: -B directory: none/', searched first",
                plugin_lookup,
                "  $'/nowhere\\ntvk-ar: -B directory: none/libzorvat.so': missing (no directory "
                "$'/nowhere\\ntvk-ar: -B directory: none')",
                "  " + LibCandidate("libzorvat.so") + ": missing", "  " + plugin + ": found",
                tool_lookup,
                "  $'/nowhere\\ntvk-ar: -B directory: none/ar': missing (no directory "
                "$'/nowhere\\ntvk-ar: -B directory: none')",
                "  " + tool + ": found"},
               ran(tool, "$'-x.o\\ntvk-ar: tool ended: 0' $'\\033[31mred\\033[0m' 'caf\xc3\xa9' "
                         "$'\\377\\302\\233'")))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    install_ = tvk_test::Installation(install_.prefix);  // staged afresh
    if (c.setup) c.setup();
    // Root passes every access check: it gives up its privileges for the
    // case; any other user is refused as it stands.
    bool drop = c.unprivileged && tvk_test::CanDropPrivileges();
    Runs runs = RunBoth("ar", c.argv, c.env,
                        drop ? std::function<void()>(tvk_test::DropPrivileges) : nullptr);
    Args expected = {"tvk-ar: " + kNoLoop};
    for (const std::string &line : c.expected) expected.push_back("tvk-ar: " + line);
    EXPECT_EQ(Joined(runs.report), Joined(expected));
  }
  chmod(locked.c_str(), 0755);  // so that the scratch tree can be removed
}

TEST_F(LookupReportTest, ConfiguredDirectoriesWhenTheWrapperLiesInTheConfiguredBinDirectory) {
  // A private mount namespace puts a wrapper into the configured bin
  // directory, and one into a directory below it, for the run alone.
  SKIP_UNLESS_PRIVILEGES_CAN_BE_DROPPED();
  std::string bin_dir = TVK_BIN_DIR;
  bin_dir.pop_back();
  if (access(bin_dir.c_str(), F_OK) != 0) GTEST_SKIP() << bin_dir << " does not exist here";
  const std::string stand_in = real_root_ + "/bin";
  tvk_test::MakeDirs(stand_in + "/below");
  CopyExecutable(install_.wrapper("ar"), stand_in + "/tvk-ar");
  CopyExecutable(install_.wrapper("ar"), stand_in + "/below/tvk-ar");
  auto mounted = [&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(stand_in.c_str(), bin_dir.c_str(), nullptr, MS_BIND, nullptr) != 0)
      _exit(77);
  };
  struct Case {
    std::string wrapper;
    Args expected;
  };
  const Case cases[] = {
      {TVK_BIN_DIR "tvk-ar",
       {"lib directory: " TVK_LIB_DIR
        " (configured: the wrapper lies in the configured bin directory " TVK_BIN_DIR ")",
        "libexec directory: " TVK_LIBEXEC_DIR
        " (configured: the wrapper lies in the configured bin directory " TVK_BIN_DIR ")"}},
      // The configured directory is only a prefix of the wrapper's.
      {TVK_BIN_DIR "below/tvk-ar",
       {"lib directory: " TVK_BIN_DIR "below/" TVK_LAYOUT_BIN_TO_LIB "/ (relative to the wrapper)",
        "libexec directory: " TVK_BIN_DIR "below/" TVK_LAYOUT_BIN_TO_LIBEXEC
        "/ (relative to the wrapper)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.wrapper);
    ProgramResult r = Run(c.wrapper, {c.wrapper, "t"}, {"TVK_DEBUG=1"}, "", mounted);
    if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 77)
      GTEST_SKIP() << "no private mount namespace here";
    Args expected = {kNoLoop, "own location: first argument " + c.wrapper,
                     "  resolves to " + c.wrapper};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    Args report;
    for (const std::string &line : Lines(r.err))
      if (line.rfind("tvk-ar: ", 0) == 0 && report.size() < expected.size())
        report.push_back(line.substr(8));
    EXPECT_EQ(report, expected) << r.err;
  }
}

// A candidate that is a wrapper is passed over with its reason: the
// running program's own link, another tree's wrapper.
TEST_F(LookupReportTest, WrappersPassedOverAreNamedWithTheReason) {
  const std::string links = real_root_ + "/links", far = real_root_ + "/far";
  tvk_test::MakeDirs(links);
  tvk_test::MakeDirs(far);
  const tvk_test::Installation other(real_root_ + "/other", false);
  const std::string own = links + "/" + kTarget + "-ar";
  symlink(install_.wrapper("ar").c_str(), own.c_str());
  CopyExecutable(TVK_PROBE, far + "/" + kTarget + "-ar");
  // The tree's own ar is the other tree's wrapper; PATH leads to this one's
  // own link before the real tool.
  ASSERT_EQ(remove(install_.found_tool("ar").c_str()), 0);
  ASSERT_EQ(symlink(other.wrapper("ar").c_str(), install_.found_tool("ar").c_str()), 0);
  Runs runs = RunBoth("ar", {install_.wrapper("ar"), "t"}, {"PATH=" + links + ":" + far});
  EXPECT_EQ(ExitStatus(runs.on), 0) << runs.on.err;
  ExpectInOrder(runs.report,
                {"tvk-ar:   " + install_.found_tool("ar") +
                     ": a wrapper (of another tree, or another copy), passed over",
                 "tvk-ar:   " + own + ": this wrapper itself (the same file), passed over",
                 "tvk-ar:   " + far + "/" + kTarget + "-ar: found"});
}

TEST_F(LookupReportTest, ShownTextsReadBackExactly) {
  // The own location shows TVK_EXEC_PREFIX and the name: the shown text,
  // read back by a POSIX shell, is exactly that text, and what a terminal or
  // log viewer would lay out by itself (controls, invisible format
  // characters, malformed UTF-8) is never written raw.
  const std::string bash = tvk_test::Which("bash");
  if (bash.empty()) GTEST_SKIP() << "bash reads the shown texts back";
  struct Case {
    const char *what;
    std::string text;
    bool ascii_only;  // nothing of text may be written raw
  };
  const Case cases[] = {
      {"plain word", "/opt/x-1.2/bin_+,=@%:", true},
      {"line break", "\n", true},
      {"what a line break is shown as", "$'\\n'", true},
      {"space", "a b/", true},
      {"quote", "it's/", true},
      {"quote and a control byte", "'\x01'", true},
      {"backslash", "a\\b/", true},
      {"printable UTF-8", "caf\xc3\xa9/", false},
      {"bidirectional controls",
       "\xe2\x80\xae\xe2\x81\xa6"
       "evil/",
       true},
      {"zero-width characters", "a\xe2\x80\x8b\xe2\x81\xa0\xef\xbb\xbf/", true},
      {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9/", true},
      {"surrogate", "\xed\xa0\x80/", true},
      {"bad continuation byte", "\xc3\x28/", true},
      {"truncated sequence", "\xe2\x82", true},
      {"C1 control", "\xc2\x9b/", true},
  };
  const std::string head = "tvk-ar: own location: TVK_EXEC_PREFIX gives ";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ProgramResult r =
        Run(install_.wrapper("ar"), {"tvk-ar", "t"}, {"TVK_DEBUG=1", "TVK_EXEC_PREFIX=" + c.text});
    size_t at = r.err.find(head);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string shown =
        r.err.substr(at + head.size(), r.err.find('\n', at) - at - head.size());
    if (c.ascii_only) {
      for (unsigned char byte : shown) EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << shown;
    }
    ProgramResult back = tvk_test::RunProgram(bash, {"bash", "-c", "printf %s " + shown}, {});
    EXPECT_EQ(back.out, c.text + "tvk-ar") << "shown as " << shown;
  }
}

TEST_F(LookupReportTest, RelocationVariableNamingTheConfiguredBinDirectory) {
  // Whatever lies there, the wrapper then sits in the configured bin
  // directory: the configured directories are used.
  ProgramResult r =
      Run(install_.wrapper("ar"), {"tvk-ar", "t"}, {"TVK_DEBUG=1", "TVK_EXEC_PREFIX=" TVK_BIN_DIR});
  const std::string why =
      " (configured: the wrapper lies in the configured bin directory " TVK_BIN_DIR ")";
  EXPECT_NE(r.err.find("tvk-ar: lib directory: " TVK_LIB_DIR + why + "\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tvk-ar: libexec directory: " TVK_LIBEXEC_DIR + why + "\n"),
            std::string::npos)
      << r.err;
}

TEST_F(LookupReportTest, ExecutedByABareNameInTheWorkingDirectory) {
  // The kernel found "tvk-ar" in the working directory itself; the report
  // says so and the installation is that directory's.
  const std::string ar = install_.wrapper("ar");
  Args env = {"TVK_DEBUG=1", "PATH=" + empty_, "PROBE_RECORD=" + record_};
  for (const std::string &e : tvk_test::SanitizerEnv()) env.push_back(e);
  ProgramResult r = tvk_test::RunProgram("tvk-ar", {"tvk-ar", "t"}, env, "", install_.bin_dir());
  EXPECT_EQ(ExitStatus(r), 0) << r.err;
  Args report;
  for (const std::string &line : Lines(r.err)) report.push_back(line);
  ExpectInOrder(
      report,
      {"tvk-ar: own location: first argument tvk-ar",
       "tvk-ar:   not found along PATH='" + empty_ + "': no location from this name",
       "tvk-ar:   taken from the executed path ./tvk-ar (in the working directory)",
       "tvk-ar:   resolves to " + ar,
       "tvk-ar: lib directory: " + install_.found_lib_dir() + " (relative to the wrapper)"});
}

TEST_F(LookupReportTest, ExecutedPathThatCannotBeResolvedGivesTheConfiguredDirectories) {
  // Started from a close-on-exec descriptor, the executed path is
  // /dev/fd/N, gone once the program runs; the bare name is on no PATH.
  int fd = open(install_.wrapper("ar").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Args env = {"TVK_DEBUG=1", "PATH=" + empty_, "PROBE_RECORD=" + record_};
  for (const std::string &e : tvk_test::SanitizerEnv()) env.push_back(e);
  tvk_test::Argv env_vector(env);
  ProgramResult r = tvk_test::RunProgram("/nonexistent", {"tvk-ar", "t"}, env, "", empty_, [&] {
    char *argv[] = {const_cast<char *>("tvk-ar"), const_cast<char *>("t"), nullptr};
    syscall(SYS_execveat, fd, "", argv, env_vector.get(), AT_EMPTY_PATH);
    _exit(126);
  });
  close(fd);
  ASSERT_NE(ExitStatus(r), 126) << "execveat is not available";
  const std::string executed =
      "tvk-ar:   taken from the executed path /dev/fd/" + std::to_string(fd);
  EXPECT_NE(r.err.find(executed + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tvk-ar:   which cannot be resolved: No such file or directory: none\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tvk-ar: lib directory: " TVK_LIB_DIR
                       " (configured: no relative directory could be formed)\n"),
            std::string::npos)
      << r.err;
  // The configured directories are the ones searched, each in its place.
  for (const std::string &candidate :
       {std::string(TVK_LIBEXEC_DIR) + kTarget + "/" TVK_VERSION_DIR "/libzorvat.so: ",
        std::string(TVK_LIB_DIR) + kTarget +
            "/" TVK_VERSION_DIR "/" TVK_LAYOUT_VERSION_TO_TOOLS "/libzorvat.so: "})
    EXPECT_NE(r.err.find("tvk-ar:   " + candidate), std::string::npos) << r.err;
}

TEST_F(LookupReportTest, SwitchedOffTheMessagesAreExactlyTodays) {
  remove((install_.plugin_dir() + "/libzorvat.so").c_str());
  for (const char *off : {"TVK_DEBUG=", "-TVK_DEBUG"}) {
    SCOPED_TRACE(off);
    Args env;
    if (std::string(off) != "-TVK_DEBUG") env.push_back(off);
    ProgramResult r = Run(install_.wrapper("nm"), {"my-nm", "x.o"}, env);
    EXPECT_EQ(ExitStatus(r), 1);
    EXPECT_EQ(r.err, "my-nm: Cannot find plugin 'libzorvat.so'\n");
  }
}

// Fills an argument vector with n bytes of arguments (terminators included).
void AppendFiller(Args &argv, size_t n) {
  while (n > 0) {
    size_t piece = std::min<size_t>(n, 100000);
    argv.push_back(std::string(piece - 1, 'a'));
    n -= piece;
  }
}

TEST_F(LookupReportTest, StartThatFailsNamesTheCallAndTheSystemsReason) {
  // With a 1 MiB stack limit the kernel takes 256 KiB of arguments.  Find the
  // most that still starts the wrapper: the tool's longer vector (its path,
  // "--plugin" and the plugin's path) is then too long.
  auto small_stack = [] {
    struct rlimit limit = {1 << 20, 1 << 20};
    setrlimit(RLIMIT_STACK, &limit);
  };
  // The search runs with the report off (a report of that many arguments is
  // slow to write) and, in its place, a variable of the same size.
  const std::string ar = install_.wrapper("ar");
  auto started = [&](size_t n) {
    Args argv = {ar, "t"};
    AppendFiller(argv, n);
    ProgramResult r = Run(ar, argv, {"TVK_DEBUX=1"}, "", small_stack);
    return !(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 127);
  };
  // The tool's vector is a few hundred bytes longer than the wrapper's, so
  // the search may stop 64 bytes short of the exact limit.
  size_t low = 128 * 1024, high = 384 * 1024;  // started(low), !started(high)
  ASSERT_TRUE(started(low));
  ASSERT_FALSE(started(high));
  while (high - low > 64) {
    size_t middle = (low + high) / 2;
    (started(middle) ? low : high) = middle;
  }
  Args argv = {ar, "t"};
  AppendFiller(argv, low);
  Runs runs = RunBoth("ar", argv, {}, small_stack);
  EXPECT_EQ(ExitStatus(runs.on), 1);
  EXPECT_EQ(runs.off.err, "Error running " + install_.found_tool("ar") + ": execvp\n");
  ExpectInOrder(runs.report, {"tvk-ar: start failed: execvp: Argument list too long"});
}

}  // namespace
