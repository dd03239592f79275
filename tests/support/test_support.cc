/*
 * Sets up scratch files, child processes and altered process state for tests, and undoes what its
 * scoped objects changed. Helpers such as WriteFile and MakeDirs abort when a step fails, while
 * those for namespaces, seccomp and the descriptor limit return false so that the caller can
 * decide. Those last changes, like dropped privileges, have no undo here, so they belong in a
 * forked child such as RunInChild's. EnterPrivateMountNamespace has to succeed before ReplaceProc,
 * or the mount would cover /proc for other processes too. RunProgram joins the pieces: a TempDir
 * holds the program's three streams as files, which ReadFile collects after the wait.
 */
#include "tests/support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tvk_test {

namespace {

// The processes whose parent is this process, from /proc.
std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return children;
  const pid_t self = getpid();
  while (dirent *entry = readdir(proc)) {
    pid_t pid = atoi(entry->d_name);
    // Names that are not numbers, such as "self" or "meminfo", come out of atoi as 0 and are
    // passed over.
    if (pid <= 0) continue;
    char path[64], stat[512] = "";
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE *file = fopen(path, "r");
    // A process may end and be reaped between readdir and fopen, so a missing stat file is no
    // error.
    if (file == nullptr) continue;
    size_t n = fread(stat, 1, sizeof stat - 1, file);
    fclose(file);
    stat[n] = '\0';
    // "pid (name) state ppid ...": the name may hold anything but ends at
    // the last ')'.
    const char *after_name = strrchr(stat, ')');
    char state;
    int parent;
    // With the stat text "12 (a) b) S 7 ...", scanning starts after the second ')' and gives state
    // 'S' and parent 7. An exited child that nobody has waited for still has its entry here, so it
    // is listed as well.
    if (after_name != nullptr && sscanf(after_name + 1, " %c %d", &state, &parent) == 2 &&
        parent == self)
      children.push_back(pid);
  }
  closedir(proc);
  return children;
}

}  // namespace

std::vector<pid_t> EndChildren() {
  std::vector<pid_t> ended;
  // Killing a child may orphan its own children onto a subreaper: repeat
  // until nothing is left.
  for (std::vector<pid_t> left = Children(); !left.empty(); left = Children()) {
    for (pid_t pid : left) kill(pid, SIGKILL);
    // Reaping starts only after the whole batch has been signalled. A killed child keeps its
    // process id until it is waited for, so the ids in left cannot pass to other processes
    // meanwhile.
    for (pid_t pid : left)
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    ended.insert(ended.end(), left.begin(), left.end());
  }
  return ended;
}

TempDir::TempDir() {
  // An array, not a pointer to a literal: mkdtemp writes the chosen name over the X's.
  char tmpl[] = "/tmp/tvk-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Children that dropped privileges may have left modes that hide entries.
  // A symbolic link is passed over: chmod would follow it to the file it
  // names, outside the directory (a tool or plugin of the system's).
  nftw(
      path_.c_str(),
      [](const char *p, const struct stat *, int type, struct FTW *) {
        if (type != FTW_SL && type != FTW_SLN) chmod(p, 0700);
        return 0;
      },
      16, FTW_PHYS);
  // FTW_DEPTH visits a directory after its contents, which remove needs because it deletes only
  // empty directories. FTW_PHYS makes it delete a link itself and not walk into what the link
  // names.
  nftw(
      path_.c_str(),
      [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

void WriteFile(const std::string &path, const std::string &content, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) abort();
  if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) abort();
  close(fd);
  // The mode given to open is reduced by the umask and ignored when the file already exists. With
  // umask 077, 0644 would create the file as 0600; chmod then sets the exact mode.
  chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as an empty string, so a caller cannot tell it from an empty
// file.
std::string ReadFile(const std::string &path) {
  std::string content;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(n));
  close(fd);
  return content;
}

std::string ReadAll(FILE *stream) {
  std::string text;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
  return text;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  // "a\n\nb" gives "a", "" and "b". "a\n" gives only "a", since start then equals the size, and an
  // empty text gives no lines.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void MakeDirs(const std::string &path, mode_t mode) {
  // For "/a/b" the search from index 1 skips the root slash and finds index 2, so "/a" is made
  // first; the next search finds nothing, and substr up to npos yields the whole path for the last
  // round. Directories that exist are accepted and keep their mode.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) abort();
    if (slash == std::string::npos) break;
  }
}

int RunInChild(const std::function<int()> &body) {
  // Text still buffered at the fork would be copied into the child and written twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    int result = body();
    // _exit skips the flushing of stdio, and also atexit handlers and static destructors, which
    // belong to the parent; the child's own output therefore has to be flushed by hand.
    fflush(nullptr);
    _exit(result);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

bool LeaveRoomForOneDescriptor() {
  // dup returns the lowest free number, so the numbers below it are all in use. With 0, 1 and 2
  // open it returns 3, and the limit becomes 4: only descriptor 3 can still be opened.
  int lowest_free = dup(0);
  close(lowest_free);
  struct rlimit limit = {static_cast<rlim_t>(lowest_free) + 1,
                         static_cast<rlim_t>(lowest_free) + 1};
  return lowest_free >= 0 && setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

void DropPrivileges() {
  // The order matters: once setuid has given up root, the process may no longer change its groups
  // or group id.
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) abort();
}

std::vector<std::string> DirEntries(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent *entry = readdir(d))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      names.push_back(entry->d_name);
  closedir(d);
  return names;
}

namespace {
// The file must exist already, and the text goes out in a single write, as the kernel requires for
// the uid and gid maps. close runs before written is looked at, so the descriptor is released
// either way.
bool WriteWhole(const std::string &path, const std::string &text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written;
}
}  // namespace

pid_t ForkWithoutHandlers() {
  // SIGCHLD as the only flag makes an ordinary child that waitpid can reap, and the null stack
  // lets it go on with its copy of the caller's. As with fork, the result is 0 in the child and -1
  // on failure.
  return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, nullptr, nullptr, 0));
}

bool RefuseSystemCall(long number, int error_number) {
  // Jump offsets count the instructions to skip. A matching architecture skips the first ALLOW;
  // any other is allowed at once, because call numbers differ between architectures. A matching
  // call number falls through to the ERRNO answer, and a different one skips it to the last ALLOW.
  struct sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error_number) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]),
                              program};
  // Without no_new_privs, the kernel accepts a filter only from a process with CAP_SYS_ADMIN, so
  // it is set first.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

bool EnterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    // The ids are read before the user namespace is entered, since until the maps are written they
    // would read as the overflow id. "deny" must come before gid_map, which an unprivileged
    // process may not write otherwise.
    const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !WriteWhole("/proc/self/setgroups", "deny") ||
        !WriteWhole("/proc/self/uid_map", "0 " + uid + " 1") ||
        !WriteWhole("/proc/self/gid_map", "0 " + gid + " 1"))
      return false;
  }
  // A new mount namespace can inherit shared propagation; making the whole tree private keeps
  // later mounts from reaching the original namespace.
  return mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool ReplaceProc(const std::vector<std::pair<std::string, std::string>> &files) {
  if (mount("tmpfs", "/proc", "tmpfs", 0, "mode=0755") != 0) return false;
  for (const auto &[path, content] : files) {
    MakeDirs(path.substr(0, path.rfind('/')));
    WriteFile(path, content);
    if (ReadFile(path) != content) return false;
  }
  return true;
}

bool CanDropPrivileges() {
  return geteuid() == 0;
}

std::set<int> OpenDescriptors() {
  std::set<int> fds;
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) abort();
  int own = dirfd(dir);
  while (struct dirent *entry = readdir(dir)) {
    // atoi would turn "." and ".." into 0 and report standard input as open even when it is
    // closed.
    if (entry->d_name[0] == '.') continue;
    int fd = atoi(entry->d_name);
    if (fd != own) fds.insert(fd);
  }
  closedir(dir);
  return fds;
}

bool Exited0(const ProgramResult &result) {
  return WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
}

// The streams are files, so no pipe can fill up and block the program while the parent waits. In
// the child, in_child runs after the redirection and the chdir, so its output is captured too, and
// a relative path is looked up from cwd. Status 126 means that the setup failed, 127 that execve
// did.
ProgramResult RunProgram(const std::string &path, const std::vector<std::string> &argv,
                         const std::vector<std::string> &env, const std::string &input,
                         const std::string &cwd, const std::function<void()> &in_child) {
  TempDir io;
  WriteFile(io / "in", input);
  std::vector<char *> args, envp;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  const std::string in = io / "in", out = io / "out", err = io / "err";

  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    int fds[] = {open(in.c_str(), O_RDONLY), open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                 open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
    for (int target = 0; target < 3; ++target) {
      if (fds[target] < 0 || dup2(fds[target], target) < 0) _exit(126);
      close(fds[target]);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (in_child) in_child();
    execve(path.c_str(), args.data(), envp.data());
    _exit(127);
  }
  ProgramResult result;
  while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

// RunProgram passes on nothing by itself, so callers add these entries to the environment they
// give it. Unset variables are left out.
std::vector<std::string> SanitizerEnv() {
  std::vector<std::string> env;
  for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "MALLOC_PERTURB_"})
    if (const char *value = getenv(name)) env.push_back(std::string(name) + "=" + value);
  return env;
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
  const char *old = getenv(name);
  had_value_ = old != nullptr;
  // The value is copied because the setenv or unsetenv below may invalidate what getenv returned.
  // had_value_ keeps a variable that was set but empty apart from one that was unset.
  if (had_value_) old_value_ = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_value_)
    setenv(name_.c_str(), old_value_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

// Given a null buffer, the C library allocates the path itself; the destructor frees it after
// changing back.
ScopedCwd::ScopedCwd(const std::string &dir) : old_(getcwd(nullptr, 0)) {
  if (old_ == nullptr || chdir(dir.c_str()) != 0) abort();
}

ScopedCwd::~ScopedCwd() {
  if (chdir(old_) != 0) abort();
  free(old_);
}

ScopedIntervalAlarm::ScopedIntervalAlarm(long interval_us) {
  struct sigaction action = {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  // The handler goes in before the timer starts, since a SIGALRM under the default action would
  // end the process.
  sigaction(SIGALRM, &action, &old_action_);
  // The first value is the repeat interval and the second the delay to the first signal. Both are
  // in the microsecond field, so interval_us must stay below 1000000; 1000 fires every
  // millisecond.
  struct itimerval every = {{0, interval_us}, {0, interval_us}};
  setitimer(ITIMER_REAL, &every, &old_timer_);
}

ScopedIntervalAlarm::~ScopedIntervalAlarm() {
  struct itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  // Setting SIG_IGN discards a pending SIGALRM; nothing new is generated now.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGALRM, &ignore, nullptr);
  sigaction(SIGALRM, &old_action_, nullptr);
  // The caller's timer comes back last, when its own handler is in place to receive the signal. It
  // resumes with the time it had left at construction.
  setitimer(ITIMER_REAL, &old_timer_, nullptr);
}

}  // namespace tvk_test
