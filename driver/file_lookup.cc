#include "driver/file_lookup.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "driver/kept.h"
#include "driver/lookup_report.h"
#include "filefind/path_names.h"
#include "support/concat.h"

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

// Judged candidates go to the report, with what is missing on the way to a
// missing one; data points to the access mode sought.
void hand_to_report(void *data, const char *candidate, enum find_file_verdict verdict,
                    int error_number) {
  if (!lookup_report_on()) return;
  MissingOnTheWay missing = {nullptr, false};
  if (verdict == FIND_FILE_MISSING) missing = missing_on_the_way(candidate);
  report_candidate(candidate, verdict, error_number, *static_cast<const int *>(data), missing);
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
  return with_slash(find_a_file_reporting(list, name, mode, hand_to_report, &mode));
}
