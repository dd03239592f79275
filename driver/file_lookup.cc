#include "driver/file_lookup.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/kept.h"
#include "driver/lookup_report.h"
#include "filefind/path_names.h"
#include "support/concat.h"
#include "support/libc_compat_internal.h"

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

namespace {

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

// One lookup as the report and the search for a tool see it: the access
// mode sought; for a tool, whether the candidate found is the running
// program; and how many candidates were tried, which is how many entries
// of the list were passed.
struct Lookup {
  int mode;
  bool pass_over_self;
  bool found_self;
  int tried;
};

// Judged candidates go to the report, with what is missing on the way to a
// missing one; data points to the Lookup.
void hand_to_report(void *data, const char *candidate, enum find_file_verdict verdict,
                    int error_number) {
  Lookup &lookup = *static_cast<Lookup *>(data);
  ++lookup.tried;
  if (verdict == FIND_FILE_FOUND && lookup.pass_over_self && is_running_program(candidate)) {
    lookup.found_self = true;
    report_passed_over_self(candidate);
    return;
  }
  if (!lookup_report_on()) return;
  MissingOnTheWay missing = {nullptr, false};
  if (verdict == FIND_FILE_MISSING) missing = missing_on_the_way(candidate);
  report_candidate(candidate, verdict, error_number, lookup.mode, missing);
}

// A file found without '/' (from a short -B directory) lies in the working
// directory; "./" keeps it there: the tool's loader would seek a bare
// plugin name along its own search path, and the exec a bare tool name
// along PATH.
const char *with_slash(char *found) {
  keep(found);
  return found == nullptr || lbasename(found) != found ? found : keep(concat("./", found, nullptr));
}

}  // namespace

const char *look_up(path_prefix *list, const char *name, int mode) {
  Lookup lookup = {mode, false, false, 0};
  return with_slash(find_a_file_reporting(list, name, mode, hand_to_report, &lookup));
}

const char *look_up_tool(path_prefix *list, const char *name) {
  path_prefix rest = *list;
  for (;;) {
    Lookup lookup = {X_OK, true, false, 0};
    char *found = find_a_file_reporting(&rest, name, X_OK, hand_to_report, &lookup);
    if (found == nullptr || !lookup.found_self) return with_slash(found);
    free(found);
    // The name is relative, so each candidate came from one entry: the
    // search goes on from the entry behind the one that led to the wrapper.
    for (int i = 0; i < lookup.tried && rest.entries != nullptr; ++i)
      rest.entries = rest.entries->next;
  }
}
