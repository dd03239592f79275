#include "driver/lookup_report.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filefind/relative_prefix.h"
#include "support/xmalloc.h"
#include "tvk_settings.h"

bool lookup_reporting = false;

namespace {

const char *report_name = "";

// One report line, built in memory and written at once.
class Line {
 public:
  Line() {
    add(report_name);
    add(": ");
  }
  ~Line() { free(text_); }
  Line(const Line &) = delete;
  Line &operator=(const Line &) = delete;

  void add(const char *text, size_t length) {
    if (length == 0) return;  // text_ may still be null, which memcpy must not get
    if (length_ + length > capacity_) {
      capacity_ = (length_ + length) * 2 + 64;
      text_ = static_cast<char *>(xrealloc(text_, capacity_));
    }
    memcpy(text_ + length_, text, length);
    length_ += length;
  }
  void add(const char *text) { add(text, strlen(text)); }
  void add(char c) { add(&c, 1); }
  void add_octal(unsigned char byte) {
    const char escape[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                           static_cast<char>('0' + ((byte >> 3) & 7)),
                           static_cast<char>('0' + (byte & 7))};
    add(escape, sizeof escape);
  }
  void write() {
    add('\n');
    fwrite(text_, 1, length_, stderr);
  }

 private:
  char *text_ = nullptr;
  size_t length_ = 0, capacity_ = 0;
};

// Characters that change how a line is laid out without showing
// themselves: zero-width ones (U+200B-U+200F, U+2060, U+FEFF), the line and
// paragraph separators (U+2028, U+2029) and the bidirectional controls
// (U+202A-U+202E, U+2066-U+2069).  A terminal or log viewer would break or
// reorder the line for them.
constexpr bool is_invisible_format(unsigned long code) {
  return (code >= 0x200b && code <= 0x200f) || (code >= 0x2028 && code <= 0x202e) ||
         code == 0x2060 || (code >= 0x2066 && code <= 0x2069) || code == 0xfeff;
}

// The length of the printable character that starts at p: a printable ASCII
// byte, or a well-formed UTF-8 sequence of a character from U+00A0 on (C1
// controls, surrogates, overlong forms, stray bytes and the invisible
// format characters are not printable); 0 when p starts none.
size_t printable_length(const unsigned char *p) {
  if (*p >= 0x20 && *p < 0x7f) return 1;
  size_t length;
  unsigned long code;
  if (*p >= 0xc2 && *p <= 0xdf) {
    length = 2, code = *p & 0x1f;
  } else if (*p >= 0xe0 && *p <= 0xef) {
    length = 3, code = *p & 0x0f;
  } else if (*p >= 0xf0 && *p <= 0xf4) {
    length = 4, code = *p & 0x07;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    code = code << 6 | (p[i] & 0x3f);
  }
  static constexpr unsigned long kSmallest[] = {0, 0, 0xa0, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ||
      is_invisible_format(code))
    return 0;
  return length;
}

bool all_printable(const char *text) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0';) {
    size_t length = printable_length(p);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

// text in $'...': printable characters as they are, but '\' and '''
// escaped, and every other byte as an escape (octal, always three digits,
// so that no digit after it can join it).
void add_dollar_quoted(Line &line, const char *text) {
  line.add("$'");
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0';) {
    size_t length = printable_length(p);
    if (*p == '\\' || *p == '\'') {
      line.add('\\');
      line.add(static_cast<char>(*p++));
    } else if (length > 0) {
      line.add(reinterpret_cast<const char *>(p), length);
      p += length;
    } else if (*p == '\n') {
      line.add("\\n"), ++p;
    } else if (*p == '\t') {
      line.add("\\t"), ++p;
    } else {
      line.add_octal(*p++);
    }
  }
  line.add('\'');
}

// A byte that a shell word may hold unquoted and that no report line gives
// a meaning of its own: letters, digits and _ - . / : , + = @ %.
constexpr bool is_plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == '/' || c == ':' || c == ',' || c == '+' || c == '=' ||
         c == '@' || c == '%';
}

bool is_plain_word(const char *text) {
  if (*text == '\0') return false;  // shown as '' so that it can be seen
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p)
    if (!is_plain(*p)) return false;
  return true;
}

// text in '...', each ' as '\''.
void add_single_quoted(Line &line, const char *text) {
  line.add('\'');
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '\'')
      line.add("'\\''");
    else
      line.add(*p);
  }
  line.add('\'');
}

// text as it stands when it is a plain word, else quoted as a shell would
// read it back: so a text reads back as exactly one text, whatever it holds.
void add_shown(Line &line, const char *text) {
  if (is_plain_word(text))
    line.add(text);
  else if (all_printable(text))
    add_single_quoted(line, text);
  else
    add_dollar_quoted(line, text);
}

// text as one word for a POSIX shell: '...' (each ' as '\''), or $'...'
// when it holds anything but printable characters.
void add_shell_word(Line &line, const char *text) {
  if (!all_printable(text))
    add_dollar_quoted(line, text);
  else
    add_single_quoted(line, text);
}

// What lies on the way to a missing candidate: the first directory of its
// path that does not exist, or the file that stands where a directory must
// (*is_file then); null when every directory on the way is there (the
// candidate itself is missing) or cannot be told.
char *missing_on_the_way(const char *candidate, bool *is_file) {
  size_t length = strlen(candidate);
  char *prefix = static_cast<char *>(xmalloc(length + 1));
  for (size_t end = 1; end < length; ++end) {
    if (candidate[end] != '/' || candidate[end - 1] == '/') continue;
    memcpy(prefix, candidate, end);
    prefix[end] = '\0';
    struct stat info;
    if (stat(prefix, &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      *is_file = true;
      return prefix;
    }
    if (errno != ENOENT) break;
    *is_file = false;
    return prefix;
  }
  free(prefix);
  return nullptr;
}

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
      add_shown(line, va_arg(texts, const char *));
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

void report_own_location(const struct own_location *where) {
  if (!lookup_reporting) return;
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
      report_line("  not found along PATH=%s: no location from this name", getenv("PATH"));
      break;
    case OWN_LOCATION_UNRESOLVED:
      report_line("  cannot be resolved: %e", where->given_error);
      break;
    case OWN_LOCATION_NOT_A_FILE:
      report_line("  resolves to %s, not a regular file", where->given_resolved);
      break;
  }
  if (where->executed == nullptr) {
    report_line("  the executed path is unknown: none");
    return;
  }
  report_line(where->executed_bare ? "  taken from the executed path %s (in the working directory)"
                                   : "  taken from the executed path %s",
              where->executed);
  if (where->executed_resolved != nullptr)
    report_line("  resolves to %s", where->executed_resolved);
  else
    report_line("  which cannot be resolved: %e: none", where->executed_error);
}

void report_directory(const char *what, const char *computed, const char *configured,
                      const struct own_location *where) {
  if (!lookup_reporting) return;
  if (computed != nullptr)
    report_line("%s directory: %s (relative to the wrapper)", what, computed);
  else if (where->path != nullptr && program_sits_in(where->path, TVK_BIN_DIR))
    report_line(
        "%s directory: %s (configured: the wrapper lies in the configured bin directory "
        "%s)",
        what, configured, TVK_BIN_DIR);
  else
    report_line("%s directory: %s (configured: no relative directory could be formed)", what,
                configured);
}

void report_option_directory(const char *directory) {
  if (!lookup_reporting) return;
  Line line;
  line.add("-B directory: ");
  add_shell_word(line, directory);
  line.add(", searched first");
  line.write();
}

void report_installation_lookup(const char *what, const char *name, int mode) {
  if (!lookup_reporting) return;
  report_line(mode == X_OK ? "%s %s, executable, in the installation:"
                           : "%s %s, readable, in the installation:",
              what, name);
}

void report_path_lookup(const char *name) {
  if (!lookup_reporting) return;
  const char *path = getenv("PATH");
  if (path != nullptr)
    report_line("tool %s, executable, along PATH=%s:", name, path);
  else
    report_line("tool %s, executable, along PATH (unset):", name);
}

void report_candidate(void *data, const char *candidate, enum find_file_verdict verdict,
                      int error_number) {
  if (!lookup_reporting) return;
  int mode = *static_cast<const int *>(data);
  switch (verdict) {
    case FIND_FILE_FOUND:
      report_line("  %s: found", candidate);
      break;
    case FIND_FILE_MISSING: {
      bool is_file = false;
      char *on_the_way = missing_on_the_way(candidate, &is_file);
      if (on_the_way == nullptr) {
        report_line("  %s: missing", candidate);
      } else {
        report_line(
            is_file ? "  %s: missing (%s is not a directory)" : "  %s: missing (no directory %s)",
            candidate, on_the_way);
        free(on_the_way);
      }
      break;
    }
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

void report_command(char *const *argv) {
  if (!lookup_reporting) return;
  Line line;
  line.add("running:");
  for (char *const *argument = argv; *argument != nullptr; ++argument) {
    line.add(' ');
    add_shell_word(line, *argument);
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
