// Helpers shared by the tests: scratch directories, files, forked children,
// privilege dropping and descriptor listings.
#ifndef TVK_TESTS_SUPPORT_TEST_SUPPORT_H
#define TVK_TESTS_SUPPORT_TEST_SUPPORT_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/types.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tvk_test {

// Owns the texts of a null-terminated argument or environment vector.  A
// copy owns texts of its own: its vector never points into the original.
class Argv {
 public:
  Argv(std::initializer_list<std::string> texts) : texts_(texts) { Point(); }
  explicit Argv(std::vector<std::string> texts) : texts_(std::move(texts)) { Point(); }
  Argv(const Argv &other) : texts_(other.texts_) { Point(); }
  Argv &operator=(const Argv &other) {
    if (this != &other) {
      texts_ = other.texts_;
      Point();
    }
    return *this;
  }
  // A moved vector keeps its strings where they are: the pointers stay valid.
  Argv(Argv &&) = default;
  Argv &operator=(Argv &&) = default;

  char *const *get() { return pointers_.data(); }

 private:
  void Point() {
    pointers_.clear();
    for (std::string &t : texts_) pointers_.push_back(t.data());
    pointers_.push_back(nullptr);
  }

  std::vector<std::string> texts_;
  std::vector<char *> pointers_;
};

// A fresh directory below /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string &path, const std::string &content, mode_t mode = 0644);
std::string ReadFile(const std::string &path);
// Everything left to read on stream.
std::string ReadAll(FILE *stream);
void MakeDirs(const std::string &path, mode_t mode = 0755);
// text cut at each newline (a last line without one included).
std::vector<std::string> Lines(const std::string &text);
// The names in dir, without "." and "..", in directory order.
std::vector<std::string> DirEntries(const std::string &dir);

// Kills and reaps every child of this process (a subreaper's adopted
// orphans among them) until none is left; returns their process ids.
std::vector<pid_t> EndChildren();

// Runs body in a forked child that ends with body's result; returns the raw
// wait status.  Checks inside body report by printing and returning non-zero.
int RunInChild(const std::function<int()> &body);

// Lowers this process's descriptor limit so that exactly one more
// descriptor can be opened: too few for a pipe.  Meant for forked children;
// false when the limit cannot be set.
bool LeaveRoomForOneDescriptor();

// Turns the calling process into the unprivileged user "nobody" (65534).
// Meant for forked children; aborts when it cannot.  Tests that need it
// start with SKIP_UNLESS_PRIVILEGES_CAN_BE_DROPPED().
void DropPrivileges();
bool CanDropPrivileges();
constexpr uid_t kNobody = 65534;

// fork as the kernel's clone makes it, with no pthread_atfork handler run,
// as vfork and another thread's raw clone make children: a stand-in for
// vfork in a seam, safe where the caller holds a lock that such a handler
// takes.
pid_t ForkWithoutHandlers();

// Installs a seccomp filter in the calling process (and its future
// children) that answers the system call number with -error_number; every
// other call goes through.  Meant for forked children; false when it cannot.
bool RefuseSystemCall(long number, int error_number);

// Gives the calling process a mount namespace of its own, as root, or
// else as root of a new user namespace that maps the caller's ids; mounts
// then stay private to it.  Meant for forked children; false when neither
// can be made here.
bool EnterPrivateMountNamespace();

// In a private mount namespace: replaces /proc with an empty tmpfs, with
// only the files given (paths below /proc, and their content).
bool ReplaceProc(const std::vector<std::pair<std::string, std::string>> &files);

// Descriptors open in this process, from /proc/self/fd.
std::set<int> OpenDescriptors();

// What a program run by RunProgram left behind.
struct ProgramResult {
  int status;  // raw wait status
  std::string out, err;
};

// Whether the program ended with status 0.
bool Exited0(const ProgramResult &result);

// Runs path with the given argument vector (element 0 included) and exactly
// the given environment, feeding it input; captures its standard output and
// error.  cwd, when not empty, is its working directory; in_child runs in the
// child just before the exec.
ProgramResult RunProgram(const std::string &path, const std::vector<std::string> &argv,
                         const std::vector<std::string> &env, const std::string &input = "",
                         const std::string &cwd = "",
                         const std::function<void()> &in_child = nullptr);

// The sanitizer settings of this process, and the C library allocator's
// MALLOC_PERTURB_, as environment entries, so that programs the tests start
// keep them.
std::vector<std::string> SanitizerEnv();

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value);  // value null: unset
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_, old_value_;
  bool had_value_;
};

// Changes the working directory for the life of the object; aborts when
// it cannot.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string &dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd &) = delete;
  ScopedCwd &operator=(const ScopedCwd &) = delete;

 private:
  char *old_;
};

// Installs a do-nothing SIGALRM handler (without SA_RESTART, so blocking
// calls return EINTR) and an interval timer that fires every interval_us.
// The destructor disarms the timer, drops a SIGALRM that is still pending
// by ignoring the signal, and only then puts the caller's handler and timer
// back: a signal generated before the disarm cannot reach the default action
// and end the process.  A failing assertion leaves through the same path.
class ScopedIntervalAlarm {
 public:
  explicit ScopedIntervalAlarm(long interval_us);
  ~ScopedIntervalAlarm();
  ScopedIntervalAlarm(const ScopedIntervalAlarm &) = delete;
  ScopedIntervalAlarm &operator=(const ScopedIntervalAlarm &) = delete;

 private:
  struct sigaction old_action_;
  struct itimerval old_timer_;
};

// Whether a real build that cannot run here must fail its case instead of
// skipping it: where TVK_REQUIRE_REAL_BUILDS is set to a non-empty value, or
// CI is set (CI services set CI=true), so that no run in CI passes that
// built nothing for real.
inline bool RealBuildsRequired() {
  const char *value = getenv("TVK_REQUIRE_REAL_BUILDS");
  if (value != nullptr && value[0] != '\0') return true;
  // CI services set CI=true.
  const char *ci = getenv("CI");
  return ci != nullptr && ci[0] != '\0' && strcmp(ci, "false") != 0 && strcmp(ci, "0") != 0;
}

}  // namespace tvk_test

// A real build (CMake, make, Meson, libtool, Bazel, the target's tools) that
// lacks what it needs: skipped by name, or failed where real builds are
// required.  A case that needs a sandbox that the host cannot make skips
// with GTEST_SKIP as before.
#define SKIP_REAL_BUILD(why)                                                    \
  do {                                                                          \
    std::ostringstream skip_reason;                                             \
    skip_reason << why;                                                         \
    if (tvk_test::RealBuildsRequired())                                         \
      GTEST_FAIL() << skip_reason.str() << " (real builds are required in CI)"; \
    GTEST_SKIP() << skip_reason.str();                                          \
  } while (0)

// Where the suite runs under a user-mode emulator (a cross build's tests run
// through qemu; CMake sets TVK_UNDER_EMULATOR for them), a case that the
// emulator cannot run is skipped by name, saying why.
#define SKIP_UNDER_EMULATOR(why)                                    \
  do {                                                              \
    if (getenv("TVK_UNDER_EMULATOR") != nullptr)                    \
      GTEST_SKIP() << "the emulator cannot run this case: " << why; \
  } while (0)

// For checks inside RunInChild bodies: report the failed condition and make
// the child end with status 1.
#define CHILD_CHECK(cond)                                                            \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      fprintf(stderr, "%s:%d: child check failed: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                                      \
    }                                                                                \
  } while (0)

// Only root can become another user; without it, the test is skipped by name.
#define SKIP_UNLESS_PRIVILEGES_CAN_BE_DROPPED()                            \
  do {                                                                     \
    if (!tvk_test::CanDropPrivileges())                                    \
      GTEST_SKIP() << "needs root to run a check as an unprivileged user"; \
  } while (0)

#endif
