#include "driver/loop_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "driver/kept.h"
#include "driver/wrapper_mark.h"
#include "filefind/path_names.h"
#include "support/libc_compat.h"
#include "tvk_settings.h"

namespace {

// More of the plugin's --plugin options than this mean a loop.
constexpr int kMostPluginOptions = 3;

// The kernel keeps the first 15 bytes of the name a program was executed by.
constexpr size_t kProcessNameLength = 15;

// "/proc/PID/leaf", written without the C library's formatting.
struct ProcPath {
  char text[48];
  ProcPath(pid_t pid, const char *leaf) {
    char digits[24];
    size_t n = 0;
    for (unsigned long rest = static_cast<unsigned long>(pid); n == 0 || rest != 0; rest /= 10)
      digits[n++] = static_cast<char>('0' + rest % 10);
    char *at = text;
    for (const char *p = "/proc/"; *p != '\0'; ++p) *at++ = *p;
    while (n > 0) *at++ = digits[--n];
    *at++ = '/';
    size_t leaf_length = strlen(leaf);
    memcpy(at, leaf, leaf_length + 1);
  }
};

// What /proc/PID/stat says of a process: the name it was executed by and its
// parent.  read is false when the file cannot be read (error says why, 0
// when it reads as something else).
struct ProcessStat {
  bool read;
  char name[kProcessNameLength + 1];
  pid_t parent;
  int error;
};

ProcessStat read_process_stat(pid_t pid) {
  ProcessStat stat_of = {false, {}, 0, 0};
  int fd = open(ProcPath(pid, "stat").text, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    stat_of.error = errno;
    return stat_of;
  }
  char line[512];
  ssize_t got = read(fd, line, sizeof line);
  if (got < 0) stat_of.error = errno;
  close(fd);
  if (got <= 0) return stat_of;
  // "PID (NAME) STATE PARENT ...": the name may hold anything, ')' too, so
  // it ends at the last ')'.  Parsed by hand: the C library's string
  // functions would be looked up at run time for this alone.
  // The kernel's names are at most 64 bytes long (a thread's).
  constexpr ptrdiff_t kLongestName = 64;
  const char *end = line + got, *open_paren = nullptr, *close_paren = nullptr;
  for (const char *at = line; at < end && open_paren == nullptr; ++at)
    if (*at == '(') open_paren = at;
  if (open_paren == nullptr) return stat_of;
  const char *name_end = end - open_paren > kLongestName + 2 ? open_paren + kLongestName + 2 : end;
  for (const char *at = open_paren + 1; at < name_end; ++at)
    if (*at == ')') close_paren = at;
  if (close_paren == nullptr || end - close_paren < 5 || close_paren[1] != ' ' ||
      close_paren[3] != ' ')
    return stat_of;
  size_t name_length = static_cast<size_t>(close_paren - open_paren - 1);
  if (name_length > kProcessNameLength) name_length = kProcessNameLength;
  memcpy(stat_of.name, open_paren + 1, name_length);
  stat_of.name[name_length] = '\0';
  long parent = 0;
  const char *digit = close_paren + 4;
  for (; digit < end && *digit >= '0' && *digit <= '9' && parent <= INT_MAX; ++digit)
    parent = parent * 10 + (*digit - '0');
  if (digit == close_paren + 4 || parent > INT_MAX) return stat_of;
  stat_of.parent = static_cast<pid_t>(parent);
  stat_of.read = true;
  return stat_of;
}

// Whether a process name is the kernel's cut of first followed by second.
bool is_name_of(std::string_view name, std::string_view first, std::string_view second) {
  if (name.size() > kProcessNameLength) return false;
  const size_t full = first.size() + second.size();
  if (name.size() != (full < kProcessNameLength ? full : kProcessNameLength)) return false;
  if (name.size() <= first.size()) return name == first.substr(0, name.size());
  return name.substr(0, first.size()) == first &&
         name.substr(first.size()) == second.substr(0, name.size() - first.size());
}

// Whether a process of this name may run a wrapper: one of the names
// wrappers are installed by, or the one this wrapper was started by.  Only
// then is the file it runs read.
bool may_run_a_wrapper(std::string_view name, const char *executed) {
  for (std::string_view tool : {"ar", "nm", "ranlib"})
    if (is_name_of(name, "tvk-", tool) || is_name_of(name, TVK_TARGET "-", tool)) return true;
  return executed != nullptr && is_name_of(name, lbasename(executed), "");
}

bool runs_same_file(pid_t pid, const RunningProgram &self) {
  struct stat info;
  return self.known && stat(ProcPath(pid, "exe").text, &info) == 0 &&
         is_running_program(self, info.st_dev, info.st_ino);
}

// The file process pid runs, for the message, or null.
const char *program_of(pid_t pid) {
  char buffer[PATH_MAX];
  ssize_t length = readlink(ProcPath(pid, "exe").text, buffer, sizeof buffer - 1);
  if (length <= 0) return nullptr;
  buffer[length] = '\0';
  return keep(strdup(buffer));
}

Loop ancestor_loop(pid_t pid, int generations) {
  return {Loop::ancestor, pid, generations, program_of(pid), 0};
}

// The plugin's --plugin options among the caller's arguments.
int plugin_options_naming(int argc, char **argv, const char *plugin_name) {
  constexpr std::string_view kGlued = "--plugin=";
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    const char *file = nullptr;
    if (strcmp(argv[i], "--plugin") == 0) {
      if (i + 1 < argc) file = argv[++i];
    } else if (strncmp(argv[i], kGlued.data(), kGlued.size()) == 0) {
      file = argv[i] + kGlued.size();
    }
    if (file != nullptr && strcmp(lbasename(file), plugin_name) == 0) ++count;
  }
  return count;
}

void report_no_loop(const LookupReport &report, const ProcessStat &parent_stat) {
  report.line_made([&](ReportLine &line) {
    if (parent_stat.read) {
      line.add("loop guard: neither the parent nor the grandparent runs a wrapper");
      return;
    }
    line.add("loop guard: /proc tells nothing of the parent");
    if (parent_stat.error != 0) line.format(" (%e)", parent_stat.error);
    line.add(": the --plugin options alone guard");
  });
}

}  // namespace

RunningProgram read_running_program() {
  struct stat info;
  if (stat("/proc/self/exe", &info) == 0) return {true, info.st_dev, info.st_ino};
  const char *executed = executed_path();
  if (executed != nullptr && executed[0] != '\0' && stat(executed, &info) == 0)
    return {true, info.st_dev, info.st_ino};
  return {false, 0, 0};
}

bool is_running_program(const RunningProgram &self, dev_t device, ino_t inode) {
  return self.known && device == self.device && inode == self.inode;
}

Loop find_loop(int argc, char **argv, const RunningProgram &self, const char *executed,
               const char *plugin_name, const LookupReport &report) {
  if (int count = plugin_options_naming(argc, argv, plugin_name); count > kMostPluginOptions)
    return {Loop::plugin_options, 0, 0, nullptr, count};

  const pid_t parent = getppid();
  const ProcessStat parent_stat =
      parent > 0 ? read_process_stat(parent) : ProcessStat{false, {}, 0, 0};
  if (parent_stat.read) {
    if (may_run_a_wrapper(parent_stat.name, executed) && is_a_wrapper(ProcPath(parent, "exe").text))
      return ancestor_loop(parent, 1);
    if (parent_stat.parent > 0 && runs_same_file(parent_stat.parent, self))
      return ancestor_loop(parent_stat.parent, 2);
  }
  report_no_loop(report, parent_stat);
  return {Loop::none, 0, 0, nullptr, 0};
}

int stopped_in_a_loop(const char *self_name, const Loop &loop, const char *plugin_name) {
  if (loop.kind == Loop::plugin_options) {
    fprintf(stderr,
            "%s: stopped: called with %d '--plugin' options naming %s, one more at each start "
            "of a wrapper: its tool leads back to a wrapper\n",
            self_name, loop.plugin_option_count, plugin_name);
  } else {
    fprintf(stderr,
            "%s: stopped: process %d, its %s, runs the wrapper %s: this wrapper was started by "
            "its own tool, which leads back to a wrapper\n",
            self_name, static_cast<int>(loop.pid), loop.generations == 1 ? "parent" : "grandparent",
            loop.program != nullptr ? loop.program : "(unreadable)");
  }
  return 1;
}
