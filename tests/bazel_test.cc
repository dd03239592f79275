// Bazel builds the LTO project with the toolchain that an installed, then
// moved, tree carries (share/tvk/bazel): in Bazel's local sandbox, on a real
// remote-execution worker (Bazel's own, compiled from Debian's
// bazel-bootstrap-source), and from a shared disk cache.  Each archive step
// is also replayed from its declared inputs alone.  LLVM's linker plugin
// stands in for the compiler's plugin and copies of the host's ar, nm and
// ranlib for the target's tools; clang writes bitcode and gold links.
// Skipped by name where any of these is missing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/installation.h"
#include "tests/support/test_support.h"

namespace {

using Args = std::vector<std::string>;
using tvk_test::Exited0;
using tvk_test::Layout;
using tvk_test::LlvmPlugin;
using tvk_test::ProgramResult;
using tvk_test::ReadFile;
using tvk_test::RealPath;
using tvk_test::Which;
using tvk_test::WriteFile;

// One step of Bazel's execution log.
struct Spawn {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::pair<std::string, std::string>> inputs, outputs;  // path, SHA-256
  std::string runner;
  bool cache_hit = false;

  bool IsArchiveStep() const {
    return !args.empty() && args[0].size() >= 7 && args[0].ends_with("/tvk-ar");
  }
};

// Bazel's execution log is a sequence of JSON objects, one after another.
std::vector<Spawn> ReadExecutionLog(const std::string &file) {
  std::istringstream log(ReadFile(file));
  std::vector<Spawn> spawns;
  auto text = [](const nlohmann::json &entry, const char *key) {
    auto found = entry.find(key);
    return found != entry.end() && found->is_string() ? found->get<std::string>() : "";
  };
  auto files = [&](const nlohmann::json &entry, const char *key) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const nlohmann::json &f : entry.value(key, nlohmann::json::array()))
      out.emplace_back(text(f, "path"), text(f.value("digest", nlohmann::json::object()), "hash"));
    return out;
  };
  while (log >> std::ws, !log.eof()) {
    nlohmann::json entry;
    log >> entry;
    Spawn spawn;
    for (const nlohmann::json &a : entry.value("commandArgs", nlohmann::json::array()))
      spawn.args.push_back(a.get<std::string>());
    for (const nlohmann::json &e : entry.value("environmentVariables", nlohmann::json::array()))
      spawn.env.emplace_back(text(e, "name"), text(e, "value"));
    spawn.inputs = files(entry, "inputs");
    spawn.outputs = files(entry, "actualOutputs");
    spawn.runner = text(entry, "runner");
    spawn.cache_hit = entry.value("remoteCacheHit", false);
    spawns.push_back(spawn);
  }
  return spawns;
}

std::vector<Spawn> ArchiveSteps(const std::vector<Spawn> &spawns) {
  std::vector<Spawn> steps;
  for (const Spawn &s : spawns)
    if (s.IsArchiveStep()) steps.push_back(s);
  return steps;
}

class BazelTest : public tvk_test::RealToolsFixture {
 protected:
  void SetUp() override {
    bazel_ = Which("bazel");
    clang_ = Which("clang");
    plugin_ = LlvmPlugin();
    if (bazel_.empty()) SKIP_REAL_BUILD("Bazel (bazel-bootstrap) is needed");
    if (clang_.empty() || plugin_.empty())
      SKIP_REAL_BUILD("clang and LLVM's linker plugin (llvm-*-linker-tools) are needed");
    if (Which("ld.gold").empty()) SKIP_REAL_BUILD("the gold linker is needed");
    for (const char *tool : {"ar", "nm", "ranlib"})
      if (Which(tool).empty()) GTEST_SKIP() << "the host's " << tool << " cannot be run here";
    SKIP_UNLESS_BUILD_TREE_WRITABLE(PROJECT_BINARY_DIR);
    ASSERT_TRUE(InstallMovedTree(plugin_, [](const char *tool) { return RealPath(Which(tool)); }));
    empty_dir_ = real_root_ + "/empty";
    tvk_test::MakeDirs(empty_dir_);
  }
  // Bazel leaves read-only files behind; the scratch tree must stay removable.
  void TearDown() override {
    tvk_test::RunProgram("/bin/chmod", {"chmod", "-R", "u+w", real_root_}, {});
  }

  // A workspace of the project whose repository @tvk is the tree at prefix,
  // with the installation's build file or the one given.
  std::string Workspace(const std::string &prefix, const std::string &build_file = "") {
    const std::string workspace = real_root_ + "/workspace";
    tvk_test::MakeDirs(workspace);
    for (const char *file : {"arith.c", "words.c", "main.c", "BUILD.bazel"})
      WriteFile(workspace + "/" + file, ReadFile(std::string(TVK_LTO_PROJECT) + "/" + file), 0644);
    WriteFile(
        workspace + "/WORKSPACE",
        "new_local_repository(\n    name = \"tvk\",\n    path = \"" + prefix +
            "\",\n    build_file = \"" +
            (build_file.empty() ? prefix + "/" TVK_LAYOUT_BAZEL_DIR "/BUILD.tvk" : build_file) +
            "\",\n)\n");
    return workspace;
  }

  // Builds //:report in batch mode, its output base real_root_/base, the two
  // rule repositories Bazel would download given locally, and the client's
  // PATH as given.
  ProgramResult Build(const std::string &workspace, const std::string &base, const Args &options,
                      const std::string &client_path = "/usr/bin:/bin") {
    Args argv = {bazel_,
                 "--batch",
                 "--output_user_root=" + real_root_ + "/bazel-root",
                 "--output_base=" + real_root_ + "/" + base,
                 "build",
                 "--nosandbox_debug",
                 "--crosstool_top=@tvk//:toolchain",
                 "--cpu=k8",
                 "--override_repository=rules_cc=" TVK_BAZEL_REPOSITORIES "/rules_cc",
                 "--override_repository=rules_java=" TVK_BAZEL_REPOSITORIES "/rules_java",
                 "--define=TVK_CC=" + clang_,
                 "--copt=-O2",
                 "--copt=-flto",
                 "--linkopt=-flto",
                 "--linkopt=-fuse-ld=gold"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("//:report");
    Args env = {"PATH=" + client_path, "HOME=" + real_root_};
    for (const std::string &e : tvk_test::SanitizerEnv()) env.push_back(e);
    return tvk_test::RunProgram(bazel_, argv, env, "", workspace);
  }

  // The archive's symbol index as the host's nm with the plugin lists it.
  std::string Index(const std::string &archive) {
    return Ok(Which("nm"), {"--plugin", plugin_, "--print-armap", archive});
  }

  // The archives and the program of the last build in workspace are sound:
  // both archives indexed, the program runs.
  void ExpectSoundBuild(const std::string &workspace) {
    EXPECT_EQ(Ok(workspace + "/bazel-bin/report", {}), "5 small large\n");
    for (const char *archive : {"libarith.a", "libwords.a"})
      EXPECT_NE(Index(workspace + "/bazel-bin/" + archive).find("Archive index:"),
                std::string::npos)
          << archive;
  }

  std::string bazel_, clang_, plugin_, empty_dir_;
};

// In Bazel's sandbox the archive actions run tvk-ar through links Bazel made
// to the installed tree.
TEST_F(BazelTest, BuildsInItsSandboxWithTheInstalledToolchain) {
  const std::string workspace = Workspace(moved_.prefix);
  ProgramResult wrapped =
      Build(workspace, "bazel-base", {"--spawn_strategy=sandboxed", "--action_env=TVK_DEBUG=1"});
  ASSERT_TRUE(Exited0(wrapped)) << wrapped.err;
  ExpectSoundBuild(workspace);
  // Pointed at external/tvk/bin/ in the sandbox, the wrapper resolves the
  // links Bazel made to the installed tree.
  EXPECT_NE(
      wrapped.err.find("tvk-ar: own location: TVK_EXEC_PREFIX gives external/tvk/" TVK_LAYOUT_BIN
                       "/tvk-ar\n"),
      std::string::npos)
      << wrapped.err;
  EXPECT_NE(wrapped.err.find("tvk-ar: running: '" + moved_.found_lib_dir()), std::string::npos)
      << wrapped.err;

  // The target's plain ar as the archiver: no index, and gold refuses it.
  ProgramResult plain =
      Build(workspace, "bazel-base",
            {"--spawn_strategy=sandboxed", "--define=TVK_AR=" TVK_LAYOUT_TOOLS "/ar"});
  EXPECT_FALSE(Exited0(plain));
  EXPECT_NE(plain.err.find("no archive symbol table"), std::string::npos) << plain.err;
  EXPECT_EQ(Index(workspace + "/bazel-bin/libarith.a").find("Archive index:"), std::string::npos);
}

// The tree one folder deeper in its repository, as a repository that holds
// more than the installation would have it: the archiver's path then holds
// more than one '/', and the archive steps' TVK_EXEC_PREFIX is its whole
// directory.
TEST_F(BazelTest, ToolchainOfATreeDeeperInItsRepository) {
  const std::string nested = real_root_ + "/nested";
  tvk_test::MakeDirs(nested);
  ASSERT_EQ(symlink(moved_.prefix.c_str(), (nested + "/deeper").c_str()), 0);
  std::string build = ReadFile(moved_.prefix + "/" TVK_LAYOUT_BAZEL_DIR "/BUILD.tvk");
  int moved_paths = 0;
  for (const std::string &entry : tvk_test::DirEntries(moved_.prefix)) {
    for (const std::string quote : {"\"", "\":"}) {
      const std::string from = quote + entry + "/", to = quote + "deeper/" + entry + "/";
      for (size_t at = 0; (at = build.find(from, at)) != std::string::npos; at += to.size()) {
        build.replace(at, from.size(), to);
        ++moved_paths;
      }
    }
  }
  ASSERT_GT(moved_paths, 10) << build;
  WriteFile(nested + "/BUILD.nested", build, 0644);
  const std::string workspace = Workspace(nested, nested + "/BUILD.nested");
  ProgramResult r =
      Build(workspace, "bazel-nested", {"--spawn_strategy=sandboxed", "--action_env=TVK_DEBUG=1"});
  ASSERT_TRUE(Exited0(r)) << r.err;
  ExpectSoundBuild(workspace);
  EXPECT_NE(
      r.err.find("tvk-ar: own location: TVK_EXEC_PREFIX gives external/tvk/deeper/" TVK_LAYOUT_BIN
                 "/tvk-ar\n"),
      std::string::npos)
      << r.err;
}

// Each archive step of a build, replayed from the execution log: its
// declared inputs copied as plain files into a fresh root, run under
// bubblewrap with that root and the system's libraries alone, no /proc, an
// empty PATH and a clear environment.  It must write the archive the log
// records, byte for byte.
TEST_F(BazelTest, ArchiveStepRunsFromItsDeclaredInputsAlone) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' runtime needs /proc";
#endif
  const std::string bwrap = Which("bwrap");
  if (bwrap.empty()) GTEST_SKIP() << "bubblewrap (bwrap) is needed";
  if (!Exited0(tvk_test::RunProgram(
          bwrap, {"bwrap", "--ro-bind", "/", "/", "--unshare-all", "/bin/true"}, {})))
    GTEST_SKIP() << "bubblewrap cannot make a sandbox for this user here";
  const std::string workspace = Workspace(moved_.prefix);
  const std::string log = real_root_ + "/execution.json";
  ProgramResult built = Build(workspace, "bazel-base",
                              {"--spawn_strategy=sandboxed", "--execution_log_json_file=" + log});
  ASSERT_TRUE(Exited0(built)) << built.err;
  const std::vector<Spawn> steps = ArchiveSteps(ReadExecutionLog(log));
  ASSERT_EQ(steps.size(), 2u) << ReadFile(log);
  const std::string execroot = real_root_ + "/bazel-base/execroot/__main__";

  // The system's libraries, at their own paths; /lib and /lib64 as they lie.
  Args libraries;
  for (const char *dir : {"/usr/lib", "/usr/lib64", "/lib", "/lib64"}) {
    struct stat info;
    if (lstat(dir, &info) != 0) continue;
    if (S_ISLNK(info.st_mode))
      libraries.insert(libraries.end(), {"--symlink", std::filesystem::read_symlink(dir), dir});
    else
      libraries.insert(libraries.end(), {"--ro-bind", dir, dir});
  }
  int replayed = 0;
  for (const Spawn &step : steps) {
    SCOPED_TRACE(step.outputs.empty() ? "no output" : step.outputs[0].first);
    // Of the installation, the step declares exactly what tvk-ar uses.
    std::set<std::string> from_tree;
    for (const auto &[path, hash] : step.inputs)
      if (path.rfind("external/tvk/", 0) == 0) from_tree.insert(path.substr(13));
    EXPECT_EQ(from_tree, (std::set<std::string>{TVK_LAYOUT_BIN "/tvk-ar", TVK_LAYOUT_KEEP,
                                                TVK_LAYOUT_PLUGIN_DIR "/libzorvat.so",
                                                TVK_LAYOUT_TOOLS "/ar"}));
    const std::string root = real_root_ + "/replay" + std::to_string(replayed++);
    for (const auto &[path, hash] : step.inputs) {
      std::filesystem::path to = root + "/" + path;
      std::filesystem::create_directories(to.parent_path());
      ASSERT_TRUE(std::filesystem::copy_file(execroot + "/" + path, to)) << path;
    }
    for (const auto &[path, hash] : step.outputs)
      std::filesystem::create_directories(std::filesystem::path(root + "/" + path).parent_path());
    Args argv = {"bwrap", "--unshare-all", "--die-with-parent", "--clearenv"};
    for (const auto &[name, value] : step.env)
      if (name != "PATH") argv.insert(argv.end(), {"--setenv", name, value});
    argv.insert(argv.end(), {"--setenv", "PATH", "", "--bind", root, "/exec", "--chdir", "/exec"});
    argv.insert(argv.end(), libraries.begin(), libraries.end());
    argv.insert(argv.end(), step.args.begin(), step.args.end());
    ProgramResult r = tvk_test::RunProgram(bwrap, argv, {});
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    ASSERT_TRUE(Exited0(r)) << r.err;
    ASSERT_FALSE(step.outputs.empty());
    const auto &[archive, hash] = step.outputs[0];
    ProgramResult sum =
        tvk_test::RunProgram("/usr/bin/sha256sum", {"sha256sum", root + "/" + archive}, {});
    EXPECT_EQ(sum.out.substr(0, sum.out.find(' ')), hash) << archive;
  }
}

// Two builds with one disk cache, each with its own output base, the tree
// moved between them and a different client PATH: the archive steps come
// from the cache, and the archives are byte-identical.
TEST_F(BazelTest, ArchiveStepsHitASharedCacheWhateverTheClientsPath) {
  const std::string cache = real_root_ + "/disk-cache";
  const std::string log = real_root_ + "/execution.json";
  const std::string first_path = real_root_ + "/path-one", second_path = real_root_ + "/path-two";
  tvk_test::MakeDirs(first_path);
  tvk_test::MakeDirs(second_path);
  std::string workspace = Workspace(moved_.prefix);
  ProgramResult first =
      Build(workspace, "base-one", {"--spawn_strategy=sandboxed", "--disk_cache=" + cache},
            first_path + ":/usr/bin:/bin");
  ASSERT_TRUE(Exited0(first)) << first.err;
  std::map<std::string, std::string> archives;
  for (const char *archive : {"libarith.a", "libwords.a"})
    archives[archive] = ReadFile(workspace + "/bazel-bin/" + archive);

  const std::string moved_again = real_root_ + "/moved-again";
  ASSERT_EQ(rename(moved_.prefix.c_str(), moved_again.c_str()), 0);
  workspace = Workspace(moved_again);
  ProgramResult second = Build(
      workspace, "base-two",
      {"--spawn_strategy=sandboxed", "--disk_cache=" + cache, "--execution_log_json_file=" + log},
      second_path + ":/usr/bin:/bin");
  ASSERT_TRUE(Exited0(second)) << second.err;
  const std::vector<Spawn> steps = ArchiveSteps(ReadExecutionLog(log));
  ASSERT_EQ(steps.size(), 2u) << ReadFile(log);
  for (const Spawn &step : steps)
    EXPECT_TRUE(step.cache_hit) << step.outputs[0].first << " was not taken from the cache";
  for (const auto &[archive, bytes] : archives)
    EXPECT_EQ(ReadFile(workspace + "/bazel-bin/" + archive), bytes) << archive;
  ExpectSoundBuild(workspace);
}

// A client's TVK_EXEC_PREFIX naming a decoy tree never reaches the archive
// steps: the decoy's ar never runs, and the archives are byte for byte those
// of a build without it.
TEST_F(BazelTest, ClientsExecPrefixNeverReachesTheArchiveSteps) {
  const std::string workspace = Workspace(moved_.prefix);
  ProgramResult plain = Build(workspace, "base-plain", {"--spawn_strategy=sandboxed"});
  ASSERT_TRUE(Exited0(plain)) << plain.err;
  std::map<std::string, std::string> archives;
  for (const char *archive : {"libarith.a", "libwords.a"})
    archives[archive] = ReadFile(workspace + "/bazel-bin/" + archive);

  // The decoy: a whole tree whose ar leaves a mark, then does the work.
  const tvk_test::Layout decoy{real_root_ + "/decoy"};
  for (const std::string &dir :
       {decoy.bin_dir(), decoy.lib_version_dir(), decoy.plugin_dir(), decoy.tool_dir()})
    tvk_test::MakeDirs(dir);
  tvk_test::CopyExecutable(moved_.wrapper("ar"), decoy.wrapper("ar"));
  tvk_test::CopyExecutable(plugin_, decoy.plugin_dir() + "/libzorvat.so");
  const std::string mark = real_root_ + "/decoy-ran";
  WriteFile(decoy.tool_dir() + "/ar",
            "#!/bin/sh\n: > '" + mark + "'\nexec " + RealPath(Which("ar")) + " \"$@\"\n", 0755);
  ProgramResult decoyed = Build(
      workspace, "base-decoyed",
      {"--spawn_strategy=sandboxed", "--action_env=TVK_EXEC_PREFIX=" + decoy.bin_dir() + "/"});
  ASSERT_TRUE(Exited0(decoyed)) << decoyed.err;
  EXPECT_NE(access(mark.c_str(), F_OK), 0) << "the decoy's ar ran";
  for (const auto &[archive, bytes] : archives)
    EXPECT_EQ(ReadFile(workspace + "/bazel-bin/" + archive), bytes) << archive;
}

// Sets the loopback interface of this process's network namespace up.
bool LoopbackUp() {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  struct ifreq request = {};
  strcpy(request.ifr_name, "lo");
  bool up = ioctl(s, SIOCGIFFLAGS, &request) == 0 &&
            (request.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &request) == 0);
  close(s);
  return up;
}

bool Listening(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  close(s);
  return connected;
}

// Bazel's remote worker, compiled once per build tree from the sources that
// bazel-bootstrap-source installs, against Bazel's own server jar.  Returns
// its class directory, or "" with why.
std::string CompiledWorker(std::string *why) {
  const std::string sources = "/usr/src/bazel-bootstrap/src/tools/remote/src/main/java";
  const std::string jar = "/usr/share/bazel/A-server.jar";
  const std::string javac = Which("javac");
  if (javac.empty() || Which("java").empty()) {
    *why = "a JDK (default-jdk-headless)";
    return "";
  }
  if (access(sources.c_str(), R_OK) != 0 || access(jar.c_str(), R_OK) != 0) {
    *why = "bazel-bootstrap-source";
    return "";
  }
  const std::string classes = PROJECT_BINARY_DIR "/tests/remote-worker";
  const std::string done = classes + "/compiled";
  if (access(done.c_str(), F_OK) == 0) return classes;
  Args argv = {"javac", "-nowarn", "-d", classes, "-cp", jar};
  for (const auto &entry : std::filesystem::recursive_directory_iterator(sources))
    if (entry.path().extension() == ".java") argv.push_back(entry.path());
  ProgramResult r = tvk_test::RunProgram(javac, argv, {"PATH=/usr/bin:/bin"});
  if (!Exited0(r)) {
    *why = "the remote worker to compile: " + r.err;
    return "";
  }
  WriteFile(done, "", 0644);
  return classes;
}

// A build on Bazel's remote worker, on loopback in a private network
// namespace (the worker listens on every interface): with a decoy
// target-prefixed ar first on the client's PATH, the archive steps run on
// the worker with the installation's own ar, found inside the worker's
// execution root, and the archives carry an index.
TEST_F(BazelTest, RemoteWorkerRunsTheArchiveStepsWithTheInstallationsOwnTool) {
  std::string why;
  const std::string classes = CompiledWorker(&why);
  if (classes.empty()) SKIP_REAL_BUILD("needs " << why);
  if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp())
    GTEST_SKIP() << "a private network namespace is needed (root)";
  constexpr int kPort = 8980;
  const std::string work_path = real_root_ + "/worker-work", cas = real_root_ + "/worker-cas";
  tvk_test::MakeDirs(work_path);
  tvk_test::MakeDirs(cas);
  const std::string worker_log = real_root_ + "/worker.log";

  const std::string java = Which("java"), class_path = classes + ":/usr/share/bazel/A-server.jar";
  const std::string listen = "--listen_port=" + std::to_string(kPort);
  const std::string work = "--work_path=" + work_path, cas_path = "--cas_path=" + cas;
  int log_fd = open(worker_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(log_fd, 0);
  pid_t worker = fork();
  if (worker == 0) {
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    execl(java.c_str(), "java", "-cp", class_path.c_str(),
          "com.google.devtools.build.remote.worker.RemoteWorker", listen.c_str(), work.c_str(),
          cas_path.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(log_fd);
  ASSERT_GT(worker, 0);
  // Stopped by its pid however the test ends.
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } stop{worker};
  while (!Listening(kPort)) {
    ASSERT_EQ(waitpid(worker, nullptr, WNOHANG), 0) << ReadFile(worker_log);
    usleep(50000);
  }

  const std::string decoy = real_root_ + "/decoy";
  tvk_test::MakeDirs(decoy);
  WriteFile(decoy + "/" + tvk_test::kTarget + "-ar", "#!/bin/sh\nexit 97\n", 0755);
  const std::string workspace = Workspace(moved_.prefix);
  const std::string log = real_root_ + "/execution.json";
  ProgramResult built = Build(
      workspace, "bazel-base",
      {"--remote_executor=grpc://127.0.0.1:" + std::to_string(kPort), "--spawn_strategy=remote",
       "--action_env=TVK_DEBUG=1", "--execution_log_json_file=" + log},
      decoy + ":/usr/bin:/bin");
  ASSERT_TRUE(Exited0(built)) << built.err << ReadFile(worker_log);
  ExpectSoundBuild(workspace);
  const std::vector<Spawn> steps = ArchiveSteps(ReadExecutionLog(log));
  ASSERT_EQ(steps.size(), 2u);
  for (const Spawn &step : steps) EXPECT_EQ(step.runner, "remote");
  // Every step's report: the tool found in the installation as the worker
  // laid it out, and run from there.
  const std::string tool_found = "/" TVK_LAYOUT_VERSION_TO_TOOLS "/ar: found\n";
  int found = 0, ran = 0;
  for (size_t at = 0;
       (at = built.err.find("tvk-ar:   " + work_path + "/", at)) != std::string::npos; ++at) {
    size_t end = built.err.find('\n', at);
    if (built.err.compare(end + 1 - tool_found.size(), tool_found.size(), tool_found) == 0) ++found;
  }
  for (size_t at = 0;
       (at = built.err.find("tvk-ar: running: '" + work_path + "/", at)) != std::string::npos; ++at)
    ++ran;
  EXPECT_EQ(found, 2) << built.err;
  EXPECT_EQ(ran, 2) << built.err;
}

}  // namespace
