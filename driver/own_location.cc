#include "driver/own_location.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "driver/kept.h"
#include "filefind/path_names.h"
#include "filefind/relative_prefix.h"
#include "support/concat.h"
#include "support/libc_compat_internal.h"
#include "support/xmalloc.h"

namespace {

bool is_bare(const char *path) {
  return lbasename(path) == path;
}

// path resolved into a new text, or null with *error.  The resolution
// works in a buffer of its own; should the C library still run out of memory
// in it, the wrapper ends with the out-of-memory report: taking the path
// unresolved would choose another installation, the one a link lies in.
const char *resolved(const char *path, int *error) {
  char buffer[PATH_MAX];
  if (realpath(path, buffer) == nullptr) {
    if (errno == ENOMEM) xmalloc_failed(sizeof buffer);
    *error = errno;
    return nullptr;
  }
  return keep(xstrdup(buffer));
}

bool is_regular_file(const char *path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// The path the kernel executed, in place of a path given that leads
// nowhere.  A name without '/' was found in the working directory by the
// kernel itself.
void take_executed_path(own_location &where) {
  const char *executed = executed_path();
  if (executed == nullptr || executed[0] == '\0') return;
  where.executed_bare = is_bare(executed);
  where.executed = where.executed_bare ? keep(concat("./", executed, nullptr)) : executed;
  where.executed_resolved = resolved(where.executed, &where.executed_error);
  if (where.executed_resolved != nullptr) {
    where.source = OWN_LOCATION_EXECUTED_PATH;
    where.path = where.executed_resolved;
  }
}

// A bare name looked up along PATH, as the install-relative computation
// does; a candidate found always holds a '/'.
const char *along_path(const char *name) {
  const char *found = keep(locate_program(name));
  return found != nullptr && !is_bare(found) ? found : nullptr;
}

}  // namespace

struct own_location find_own_location(const char *first_argument, const WrapperInputs &inputs,
                                      const char *wrapper_name) {
  const char *exec_prefix = inputs.exec_prefix;
  own_location where = {};
  where.from_exec_prefix = exec_prefix != nullptr;
  where.given =
      where.from_exec_prefix ? keep(concat(exec_prefix, wrapper_name, nullptr)) : first_argument;
  if (where.given == nullptr) return where;

  const char *candidate = where.given;
  if (is_bare(candidate)) {
    where.found_along_path = along_path(candidate);
    if (where.found_along_path != nullptr) candidate = where.found_along_path;
  }

  // The caller's choice of installation: whatever lies there.
  if (where.from_exec_prefix) {
    where.given_resolved = resolved(candidate, &where.given_error);
    where.source = OWN_LOCATION_GIVEN;
    where.path = where.given_resolved != nullptr ? where.given_resolved : candidate;
    return where;
  }

  // A first argument is evidence only when it leads to a regular file; a
  // file of a bare name in the working directory is none.
  if (is_bare(candidate))
    where.passed_over = inputs.path == nullptr ? OWN_LOCATION_NO_PATH : OWN_LOCATION_NOT_ALONG_PATH;
  else {
    where.given_resolved = resolved(candidate, &where.given_error);
    if (where.given_resolved == nullptr)
      where.passed_over = OWN_LOCATION_UNRESOLVED;
    else if (!is_regular_file(where.given_resolved))
      where.passed_over = OWN_LOCATION_NOT_A_FILE;
  }
  if (where.passed_over != OWN_LOCATION_KEPT) {
    take_executed_path(where);
    // Neither path resolves (a location deeper than PATH_MAX resolves to
    // nothing), but the first argument still leads to a regular file: it is
    // taken as it stands, as its relative form still finds the tree.
    if (where.path == nullptr && where.passed_over == OWN_LOCATION_UNRESOLVED &&
        is_regular_file(candidate)) {
      where.source = OWN_LOCATION_GIVEN_UNRESOLVED;
      where.path = candidate;
    }
    return where;
  }
  where.source = OWN_LOCATION_GIVEN;
  where.path = where.given_resolved;
  return where;
}
