#include "driver/lookup_report.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "driver/shown_text.h"
#include "support/xmalloc.h"

namespace {

bool lookup_reporting = false;

const char *report_name = "";

// One report line, built in memory and written at once.  The report is best
// effort: a line that memory runs out for is dropped, and the wrapper goes
// on as it would without the report.
class Line {
 public:
  Line() {
    text_.add(report_name);
    text_.add(": ");
  }
  template <typename... Text>
  void add(Text... text) {
    text_.add(text...);
  }
  void add_shown(const char *text) { ::add_shown(text_, text); }
  void add_shell_word(const char *text) { ::add_shell_word(text_, text); }
  void write() {
    text_.add('\n');
    if (!text_.lost()) fwrite(text_.data(), 1, text_.size(), stderr);
  }

 private:
  TextBuffer text_;
};

// A line of fixed text, then each outside text shown, as format's %s
// conversions ask; a %e conversion takes an error number (int) and writes
// the C library's text for it.  format holds no other conversion.
void report_line(const char *format, ...) {
  Line line;
  va_list texts;
  va_start(texts, format);
  for (const char *p = format; *p != '\0';) {
    const char *conversion = strchr(p, '%');
    if (conversion == nullptr) {
      line.add(p);
      break;
    }
    line.add(p, static_cast<size_t>(conversion - p));
    if (conversion[1] == 'e')
      line.add(xstrerror(va_arg(texts, int)));
    else
      line.add_shown(va_arg(texts, const char *));
    p = conversion + 2;
  }
  va_end(texts);
  line.write();
}

}  // namespace

void lookup_report_start(const char *debug, const char *wrapper_name) {
  lookup_reporting = debug != nullptr && debug[0] != '\0';
  report_name = wrapper_name;
}

bool lookup_report_on() {
  return lookup_reporting;
}

void report_own_location(const own_location &location, const char *path_variable) {
  if (!lookup_reporting) return;
  const own_location *where = &location;
  if (where->given == nullptr) {
    report_line("own location: no first argument, so none");
    return;
  }
  if (where->from_exec_prefix)
    report_line("own location: TVK_EXEC_PREFIX gives %s", where->given);
  else
    report_line("own location: first argument %s", where->given);
  if (where->found_along_path != nullptr)
    report_line("  found along PATH as %s", where->found_along_path);

  switch (where->passed_over) {
    case OWN_LOCATION_KEPT:
      if (where->given_resolved != nullptr)
        report_line("  resolves to %s", where->given_resolved);
      else
        report_line("  cannot be resolved (%e): taken as it stands", where->given_error);
      return;
    case OWN_LOCATION_NO_PATH:
      report_line("  PATH is unset: no location from this name");
      break;
    case OWN_LOCATION_NOT_ALONG_PATH:
      report_line("  not found along PATH=%s: no location from this name", path_variable);
      break;
    case OWN_LOCATION_UNRESOLVED:
      report_line("  cannot be resolved: %e", where->given_error);
      break;
    case OWN_LOCATION_NOT_A_FILE:
      report_line("  resolves to %s, not a regular file", where->given_resolved);
      break;
  }
  // Without the executed path, a first argument that leads to a regular
  // file but cannot be resolved is taken as it stands.
  bool as_it_stands = where->source == OWN_LOCATION_GIVEN_UNRESOLVED;
  if (where->executed == nullptr) {
    report_line(as_it_stands ? "  the executed path is unknown: the first argument leads to a "
                               "regular file: taken as it stands"
                             : "  the executed path is unknown: none");
    return;
  }
  report_line(where->executed_bare ? "  taken from the executed path %s (in the working directory)"
                                   : "  taken from the executed path %s",
              where->executed);
  if (where->executed_resolved != nullptr)
    report_line("  resolves to %s", where->executed_resolved);
  else
    report_line(as_it_stands ? "  which cannot be resolved: %e: the first argument leads to a "
                               "regular file: taken as it stands"
                             : "  which cannot be resolved: %e: none",
                where->executed_error);
}

void report_directories(const InstallDirectories &directories, const char *configured_bin) {
  if (!lookup_reporting) return;
  const char *const what[] = {"lib", "libexec"};
  const char *const directory[] = {directories.lib, directories.libexec};
  for (int i = 0; i < 2; ++i) {
    switch (directories.reason) {
      case DirectoriesReason::relative:
        report_line("%s directory: %s (relative to the wrapper)", what[i], directory[i]);
        break;
      case DirectoriesReason::in_configured_bin:
        report_line(
            "%s directory: %s (configured: the wrapper lies in the configured bin directory "
            "%s)",
            what[i], directory[i], configured_bin);
        break;
      case DirectoriesReason::not_formed:
        report_line("%s directory: %s (configured: no relative directory could be formed)", what[i],
                    directory[i]);
        break;
    }
  }
}

void report_option_directory(const char *directory) {
  if (!lookup_reporting) return;
  Line line;
  line.add("-B directory: ");
  line.add_shell_word(directory);
  line.add(", searched first");
  line.write();
}

void report_installation_lookup(const char *what, const char *name, int mode) {
  if (!lookup_reporting) return;
  report_line(mode == X_OK ? "%s %s, executable, in the installation:"
                           : "%s %s, readable, in the installation:",
              what, name);
}

void report_path_lookup(const char *name, const char *path_variable) {
  if (!lookup_reporting) return;
  if (path_variable != nullptr)
    report_line("tool %s, executable, along PATH=%s:", name, path_variable);
  else
    report_line("tool %s, executable, along PATH (unset):", name);
}

void report_candidate(const char *candidate, enum find_file_verdict verdict, int error_number,
                      int mode, const MissingOnTheWay &missing) {
  if (!lookup_reporting) return;
  switch (verdict) {
    case FIND_FILE_FOUND:
      report_line("  %s: found", candidate);
      break;
    case FIND_FILE_MISSING:
      if (missing.path == nullptr)
        report_line("  %s: missing", candidate);
      else
        report_line(missing.is_file ? "  %s: missing (%s is not a directory)"
                                    : "  %s: missing (no directory %s)",
                    candidate, missing.path);
      break;
    case FIND_FILE_UNREACHABLE:
      report_line("  %s: cannot be examined: %e", candidate, error_number);
      break;
    case FIND_FILE_DIRECTORY:
      report_line("  %s: not a regular file (a directory)", candidate);
      break;
    case FIND_FILE_REFUSED:
      report_line(mode == X_OK ? "  %s: not executable (%e)" : "  %s: not readable (%e)", candidate,
                  error_number);
      break;
  }
}

void report_passed_over_self(const char *candidate) {
  if (!lookup_reporting) return;
  report_line("  %s: this wrapper itself (the same file), passed over", candidate);
}

void report_command(char *const *argv) {
  if (!lookup_reporting) return;
  Line line;
  line.add("running:");
  for (char *const *argument = argv; *argument != nullptr; ++argument) {
    line.add(' ');
    line.add_shell_word(*argument);
  }
  line.write();
}

void report_start_failed(const char *failure, int error_number) {
  if (!lookup_reporting) return;
  report_line("start failed: %s: %e", failure, error_number);
}

void report_tool_ended(int status) {
  if (!lookup_reporting) return;
  char raw[16];
  snprintf(raw, sizeof raw, "0x%04x", static_cast<unsigned>(status));
  report_line("tool ended: raw wait status %s", raw);
}
