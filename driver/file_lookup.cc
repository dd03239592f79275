#include "driver/file_lookup.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/kept.h"
#include "driver/wrapper_mark.h"
#include "filefind/path_names.h"
#include "support/concat.h"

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

// A file found without '/' (from a short -B directory) lies in the working
// directory; "./" keeps it there: the tool's loader would seek a bare
// plugin name along its own search path, and the exec a bare tool name
// along PATH.
const char *with_slash(char *found) {
  keep(found);
  return found == nullptr || lbasename(found) != found ? found : keep(concat("./", found, nullptr));
}

// One lookup as the report and the judgement of a candidate see it: the
// access mode sought, and for a tool the running program, which is passed
// over with every other wrapper (null for the plugin: nothing is).
struct Lookup {
  int mode;
  const RunningProgram *running;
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
      else if (missing.is_file)
        line.format("  %s: missing (%s is not a directory)", candidate, missing.path);
      else
        line.format("  %s: missing (no directory %s)", candidate, missing.path);
      break;
    }
    case FIND_FILE_UNREACHABLE:
      line.format("  %s: cannot be examined: %e", candidate, error_number);
      break;
    case FIND_FILE_DIRECTORY:
      line.format("  %s: not a regular file (a directory)", candidate);
      break;
    case FIND_FILE_REFUSED:
      if (mode == X_OK)
        line.format("  %s: not executable (%e)", candidate, error_number);
      else
        line.format("  %s: not readable (%e)", candidate, error_number);
      break;
  }
}

// Whether a tool candidate that was found is a wrapper, which is never
// taken for the tool: the running program's own file (whatever links lead
// to it, readable or not), or any file that carries the wrappers' mark (a
// wrapper of another tree, or this one through another mount).
bool is_passed_over(const char *candidate, const struct stat *info, const RunningProgram &self,
                    const LookupReport &report) {
  if (info != nullptr && is_running_program(self, info->st_dev, info->st_ino)) {
    report.line("  %s: this wrapper itself (the same file), passed over", candidate);
    return true;
  }
  if ((info == nullptr || S_ISREG(info->st_mode)) && is_a_wrapper(candidate)) {
    report.line("  %s: a wrapper (of another tree, or another copy), passed over", candidate);
    return true;
  }
  return false;
}

// Each candidate as it is judged; data points to the Lookup.  A tool
// candidate that is a wrapper is refused, and the search goes on.
bool judged(void *data, const char *candidate, enum find_file_verdict verdict, int error_number,
            const struct stat *info) {
  const Lookup &lookup = *static_cast<const Lookup *>(data);
  if (verdict == FIND_FILE_FOUND && lookup.running != nullptr &&
      is_passed_over(candidate, info, *lookup.running, *lookup.report))
    return false;
  lookup.report->line_made([&](ReportLine &line) {
    write_candidate(line, candidate, verdict, error_number, lookup.mode);
  });
  return true;
}

}  // namespace

const char *look_up(path_prefix *list, const char *what, const char *name, int mode,
                    const LookupReport &report) {
  if (mode == X_OK)
    report.line("%s %s, executable, in the installation:", what, name);
  else
    report.line("%s %s, readable, in the installation:", what, name);
  Lookup lookup = {mode, nullptr, &report};
  return with_slash(find_a_file_reporting(list, name, mode, judged, &lookup));
}

const char *look_up_tool(path_prefix *list, const char *name, const RunningProgram &self,
                         const LookupReport &report) {
  report.line("tool %s, executable, in the installation:", name);
  Lookup lookup = {X_OK, &self, &report};
  return with_slash(find_a_file_reporting(list, name, X_OK, judged, &lookup));
}

const char *look_up_tool_along_path(path_prefix *list, const char *name, const char *path_variable,
                                    const RunningProgram &self, const LookupReport &report) {
  // Quoted: an empty last entry and the line's own ':' stay apart.
  if (path_variable != nullptr)
    report.line("tool %s, executable, along PATH=%w:", name, path_variable);
  else
    report.line("tool %s, executable, along PATH (unset):", name);
  Lookup lookup = {X_OK, &self, &report};
  return with_slash(find_a_file_reporting(list, name, X_OK, judged, &lookup));
}

void add_option_directory(path_prefix *list, const char *directory, const LookupReport &report) {
  add_prefix_begin(list, directory);
  report.line("-B directory: %w, searched first", directory);
}

int lookup_failed(const char *self, const char *message, const char *name,
                  const LookupReport &report) {
  fprintf(stderr, message, self, name);
  report.hint_when_off();
  return 1;
}
