#include "driver/file_lookup.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/kept.h"
#include "filefind/path_names.h"
#include "support/concat.h"
#include "support/libc_compat_internal.h"

namespace {

// What lies on the way to a missing candidate: the first directory of its
// path that does not exist, or the file that stands where a directory must
// (is_file); path is null when every directory on the way is there (the
// candidate itself is missing) or when that cannot be told.
struct MissingOnTheWay {
  const char *path;
  bool is_file;
};

MissingOnTheWay missing_on_the_way(const char *candidate) {
  size_t length = strlen(candidate);
  // Best effort, as the report is: without memory, nothing is told.
  char *prefix = static_cast<char *>(malloc(length + 1));
  if (prefix == nullptr) return {nullptr, false};
  for (size_t end = 1; end < length; ++end) {
    if (candidate[end] != '/' || candidate[end - 1] == '/') continue;
    memcpy(prefix, candidate, end);
    prefix[end] = '\0';
    struct stat info;
    if (stat(prefix, &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      return {keep(prefix), true};
    }
    if (errno != ENOENT) break;
    return {keep(prefix), false};
  }
  free(prefix);
  return {nullptr, false};
}

// The file this process runs: the kernel's link to it, or where /proc is
// missing, the path it executed.  Known is false when neither can be read.
struct FileIdentity {
  bool known;
  dev_t device;
  ino_t inode;
};

FileIdentity running_program() {
  struct stat info;
  if (stat("/proc/self/exe", &info) == 0) return {true, info.st_dev, info.st_ino};
  const char *executed = executed_path();
  if (executed != nullptr && stat(executed, &info) == 0) return {true, info.st_dev, info.st_ino};
  return {false, 0, 0};
}

// Read once, when the first tool candidate is found.
bool is_running_program(const char *candidate) {
  static bool read = false;
  static FileIdentity self;
  if (!read) {
    self = running_program();
    read = true;
  }
  struct stat info;
  return self.known && stat(candidate, &info) == 0 && info.st_dev == self.device &&
         info.st_ino == self.inode;
}

// A file found without '/' (from a short -B directory) lies in the working
// directory; "./" keeps it there: the tool's loader would seek a bare
// plugin name along its own search path, and the exec a bare tool name
// along PATH.
const char *with_slash(char *found) {
  keep(found);
  return found == nullptr || lbasename(found) != found ? found : keep(concat("./", found, nullptr));
}

// One lookup as the report and the search for a tool see it: the access
// mode sought; for a tool, whether the candidate found is the running
// program; and how many candidates were tried, which is how many entries
// of the list were passed.
struct Lookup {
  int mode;
  bool pass_over_self;
  bool found_self;
  int tried;
  const LookupReport *report;
};

// A candidate's line: its verdict, the error that decided it, and for a
// missing one what is missing on the way.
void write_candidate(ReportLine &line, const char *candidate, enum find_file_verdict verdict,
                     int error_number, int mode) {
  switch (verdict) {
    case FIND_FILE_FOUND:
      line.format("  %s: found", candidate);
      break;
    case FIND_FILE_MISSING: {
      const MissingOnTheWay missing = missing_on_the_way(candidate);
      if (missing.path == nullptr)
        line.format("  %s: missing", candidate);
      else
        line.format(missing.is_file ? "  %s: missing (%s is not a directory)"
                                    : "  %s: missing (no directory %s)",
                    candidate, missing.path);
      break;
    }
    case FIND_FILE_UNREACHABLE:
      line.format("  %s: cannot be examined: %e", candidate, error_number);
      break;
    case FIND_FILE_DIRECTORY:
      line.format("  %s: not a regular file (a directory)", candidate);
      break;
    case FIND_FILE_REFUSED:
      line.format(mode == X_OK ? "  %s: not executable (%e)" : "  %s: not readable (%e)", candidate,
                  error_number);
      break;
  }
}

// Each candidate as it is judged; data points to the Lookup.
void judged(void *data, const char *candidate, enum find_file_verdict verdict, int error_number) {
  Lookup &lookup = *static_cast<Lookup *>(data);
  ++lookup.tried;
  if (verdict == FIND_FILE_FOUND && lookup.pass_over_self && is_running_program(candidate)) {
    lookup.found_self = true;
    lookup.report->line("  %s: this wrapper itself (the same file), passed over", candidate);
    return;
  }
  lookup.report->line_made([&](ReportLine &line) {
    write_candidate(line, candidate, verdict, error_number, lookup.mode);
  });
}

// The tool along list, passing over the running program.
const char *tool_along(path_prefix *list, const char *name, const LookupReport &report) {
  path_prefix rest = *list;
  for (;;) {
    Lookup lookup = {X_OK, true, false, 0, &report};
    char *found = find_a_file_reporting(&rest, name, X_OK, judged, &lookup);
    if (found == nullptr || !lookup.found_self) return with_slash(found);
    free(found);
    // The name is relative, so each candidate came from one entry: the
    // search goes on from the entry behind the one that led to the wrapper.
    for (int i = 0; i < lookup.tried && rest.entries != nullptr; ++i)
      rest.entries = rest.entries->next;
  }
}

}  // namespace

const char *look_up(path_prefix *list, const char *what, const char *name, int mode,
                    const LookupReport &report) {
  report.line(mode == X_OK ? "%s %s, executable, in the installation:"
                           : "%s %s, readable, in the installation:",
              what, name);
  Lookup lookup = {mode, false, false, 0, &report};
  return with_slash(find_a_file_reporting(list, name, mode, judged, &lookup));
}

const char *look_up_tool(path_prefix *list, const char *name, const LookupReport &report) {
  report.line("tool %s, executable, in the installation:", name);
  return tool_along(list, name, report);
}

const char *look_up_tool_along_path(path_prefix *list, const char *name, const char *path_variable,
                                    const LookupReport &report) {
  if (path_variable != nullptr)
    report.line("tool %s, executable, along PATH=%s:", name, path_variable);
  else
    report.line("tool %s, executable, along PATH (unset):", name);
  return tool_along(list, name, report);
}

void add_option_directory(path_prefix *list, const char *directory, const LookupReport &report) {
  add_prefix_begin(list, directory);
  report.line_made([&](ReportLine &line) {
    line.add("-B directory: ");
    line.add_shell_word(directory);
    line.add(", searched first");
  });
}

int lookup_failed(const char *self, const char *message, const char *name,
                  const LookupReport &report) {
  fprintf(stderr, message, self, name);
  report.hint_when_off();
  return 1;
}
