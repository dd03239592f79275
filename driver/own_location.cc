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
OwnLocation from_exec_prefix(const char *exec_prefix, const char *wrapper_name,
                             const LookupReport &report) {
  const char *given = keep(concat(exec_prefix, wrapper_name, nullptr));
  report.line("own location: TVK_EXEC_PREFIX gives %s", given);
  const char *candidate = candidate_for(given, report);
  int error = 0;
  const char *path = resolved(candidate, &error);
  if (path != nullptr) {
    report.line("  resolves to %s", path);
    return {LocationSource::given, path, PassedOver::kept, 0};
  }
  report.line("  cannot be resolved (%e): taken as it stands", error);
  return {LocationSource::given, candidate, PassedOver::kept, error};
}

// Whether the first argument (as candidate) is evidence of where the wrapper
// lies: only when it leads to a regular file; a file of a bare name in the
// working directory is none.  Kept, it is where.path.
OwnLocation judge_first_argument(const char *candidate, const char *path_variable,
                                 const LookupReport &report) {
  OwnLocation where = {LocationSource::none, nullptr, PassedOver::kept, 0};
  if (is_bare(candidate) && path_variable == nullptr) {
    where.passed_over = PassedOver::no_path;
    report.line("  PATH is unset: no location from this name");
    return where;
  }
  if (is_bare(candidate)) {
    where.passed_over = PassedOver::not_along_path;
    report.line_made([&](ReportLine &line) {
      line.add("  not found along PATH=");
      line.add_shell_word(path_variable);
      line.add(": no location from this name");
    });
    return where;
  }
  const char *path = resolved(candidate, &where.error);
  if (path == nullptr) {
    where.passed_over = PassedOver::unresolved;
    report.line("  cannot be resolved: %e", where.error);
  } else if (!is_regular_file(path)) {
    where.passed_over = PassedOver::not_a_file;
    report.line("  resolves to %s, not a regular file", path);
  } else {
    report.line("  resolves to %s", path);
    where = {LocationSource::given, path, PassedOver::kept, 0};
  }
  return where;
}

// In place of a first argument that gave way: the path the kernel executed
// (a name without '/' was found in the working directory by the kernel
// itself), resolved.  When it is unknown or does not resolve, a first
// argument that could not be resolved (a location deeper than PATH_MAX) but
// leads to a regular file is taken as it stands: its relative form still
// finds the tree.
OwnLocation in_place_of(const char *candidate, OwnLocation where, const LookupReport &report) {
  // Asked only once the executed path has failed.
  auto take_as_it_stands = [&] {
    if (where.passed_over != PassedOver::unresolved || !is_regular_file(candidate)) return false;
    where.source = LocationSource::given_unresolved;
    where.path = candidate;
    return true;
  };
  const char *executed = executed_path();
  if (executed == nullptr || executed[0] == '\0') {
    const bool taken = take_as_it_stands();
    if (taken)
      report.line(
          "  the executed path is unknown: the first argument leads to a regular file: "
          "taken as it stands");
    else
      report.line("  the executed path is unknown: none");
    return where;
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
    where.source = LocationSource::executed_path;
    where.path = path;
    return where;
  }
  const bool taken = take_as_it_stands();
  if (taken)
    report.line(
        "  which cannot be resolved: %e: the first argument leads to a regular file: "
        "taken as it stands",
        error);
  else
    report.line("  which cannot be resolved: %e: none", error);
  return where;
}

}  // namespace

OwnLocation find_own_location(const char *first_argument, const WrapperInputs &inputs,
                              const char *wrapper_name, const LookupReport &report) {
  if (inputs.exec_prefix != nullptr)
    return from_exec_prefix(inputs.exec_prefix, wrapper_name, report);
  if (first_argument == nullptr) {
    report.line("own location: no first argument, so none");
    return {LocationSource::none, nullptr, PassedOver::kept, 0};
  }
  report.line("own location: first argument %s", first_argument);
  const char *candidate = candidate_for(first_argument, report);
  const OwnLocation where = judge_first_argument(candidate, inputs.path, report);
  return where.passed_over == PassedOver::kept ? where : in_place_of(candidate, where, report);
}
