#include "driver/own_location.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "driver/kept.h"
#include "filefind/path_names.h"
#include "filefind/relative_prefix.h"
#include "support/concat.h"
#include "support/libc_compat.h"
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

// For a bare name, the candidate PATH leads to (always with a '/'), as the
// install-relative computation looks it up; else, or when PATH leads
// nowhere, the name itself.
const char *candidate_for(const char *given, const LookupReport &report) {
  if (!is_bare(given)) return given;
  const char *found = keep(locate_program(given));
  if (found == nullptr || is_bare(found)) return given;
  report.line("  found along PATH as %s", found);
  return found;
}

// The caller's choice of installation: whatever lies there.
const char *from_exec_prefix(const char *exec_prefix, const char *wrapper_name,
                             const LookupReport &report) {
  const char *given = keep(concat(exec_prefix, wrapper_name, nullptr));
  report.line("own location: TVK_EXEC_PREFIX gives %s", given);
  const char *candidate = candidate_for(given, report);
  int error = 0;
  const char *path = resolved(candidate, &error);
  if (path != nullptr) {
    report.line("  resolves to %s", path);
    return path;
  }
  report.line("  cannot be resolved (%e): taken as it stands", error);
  return candidate;
}

// What the first argument tells: the path it leads to (a regular file), or
// null when it gives way; unresolved says whether it gave way because it
// could not be resolved (it may then still be taken as it stands).  A file
// of a bare name in the working directory is no evidence.
struct FirstArgument {
  const char *path;
  bool unresolved;
};

FirstArgument judge_first_argument(const char *candidate, const char *path_variable,
                                   const LookupReport &report) {
  if (is_bare(candidate) && path_variable == nullptr) {
    report.line("  PATH is unset: no location from this name");
    return {nullptr, false};
  }
  if (is_bare(candidate)) {
    report.line("  not found along PATH=%w: no location from this name", path_variable);
    return {nullptr, false};
  }
  int error = 0;
  const char *path = resolved(candidate, &error);
  if (path == nullptr) {
    report.line("  cannot be resolved: %e", error);
    return {nullptr, true};
  }
  if (!is_regular_file(path)) {
    report.line("  resolves to %s, not a regular file", path);
    return {nullptr, false};
  }
  report.line("  resolves to %s", path);
  return {path, false};
}

// In place of a first argument that gave way: the path the kernel executed
// (a name without '/' was found in the working directory by the kernel
// itself), resolved.  When it is unknown or does not resolve, a first
// argument that could not be resolved (a location deeper than PATH_MAX) but
// leads to a regular file is taken as it stands: its relative form still
// finds the tree.  Null when there is none.
const char *in_place_of(const char *candidate, bool unresolved, const LookupReport &report) {
  // Asked only once the executed path has failed.
  auto as_it_stands = [&]() -> const char * {
    return unresolved && is_regular_file(candidate) ? candidate : nullptr;
  };
  const char *executed = executed_path();
  if (executed == nullptr || executed[0] == '\0') {
    const char *taken = as_it_stands();
    if (taken != nullptr)
      report.line(
          "  the executed path is unknown: the first argument leads to a regular file: "
          "taken as it stands");
    else
      report.line("  the executed path is unknown: none");
    return taken;
  }
  const bool bare = is_bare(executed);
  if (bare) executed = keep(concat("./", executed, nullptr));
  if (bare)
    report.line("  taken from the executed path %s (in the working directory)", executed);
  else
    report.line("  taken from the executed path %s", executed);
  int error = 0;
  if (const char *path = resolved(executed, &error)) {
    report.line("  resolves to %s", path);
    return path;
  }
  const char *taken = as_it_stands();
  if (taken != nullptr)
    report.line(
        "  which cannot be resolved: %e: the first argument leads to a regular file: "
        "taken as it stands",
        error);
  else
    report.line("  which cannot be resolved: %e: none", error);
  return taken;
}

}  // namespace

const char *find_own_location(const char *first_argument, const WrapperInputs &inputs,
                              const char *wrapper_name, const LookupReport &report) {
  if (inputs.exec_prefix != nullptr)
    return from_exec_prefix(inputs.exec_prefix, wrapper_name, report);
  if (first_argument == nullptr) {
    report.line("own location: no first argument, so none");
    return nullptr;
  }
  report.line("own location: first argument %s", first_argument);
  const char *candidate = candidate_for(first_argument, report);
  const FirstArgument given = judge_first_argument(candidate, inputs.path, report);
  return given.path != nullptr ? given.path : in_place_of(candidate, given.unresolved, report);
}
