// The lookup report that a non-empty TVK_DEBUG switches on: what a wrapper
// looked at and decided, one line per step on standard error, each line
// starting with the wrapper's name.  A value that begins with '/' names a
// file instead: the wrapper's report is appended to it as one block, headed
// by the process id and the command line, in one write when the wrapper
// ends, so that the blocks of wrappers run side by side never interleave;
// standard error then carries only what it carries without the report.  One recorder is handed to
// the steps, and each step writes its line at the moment it decides, with its reason. Off, the
// recorder formats nothing and keeps nothing: a line whose making costs something (a file to
// examine) is made only when it is on.
//
// Every text that comes from outside the installation (arguments,
// environment values, paths built from them) is shown as driver/shown_text.h
// says.  The report is best effort: a line that memory runs out for is
// dropped, never the wrapper's outcome.
#ifndef TVK_DRIVER_LOOKUP_REPORT_H
#define TVK_DRIVER_LOOKUP_REPORT_H

#include <stddef.h>

#include <array>
#include <type_traits>

#include "driver/shown_text.h"

// A report line's pattern: fixed text with a conversion for each argument,
// %s for an outside text (const char *, shown), %w for one shown as one
// word for a POSIX shell, always quoted, %e for an error number (the
// C library's text for it), %d for a number in decimal and %x for one in
// hexadecimal ("0x" and at least four digits).  Checked against the
// arguments' types when the program is compiled: a pattern that does not
// fit them does not compile.
template <typename... Args>
class ReportPattern {
 public:
  template <size_t N>
  consteval ReportPattern(const char (&pattern)[N]) : text_(pattern) {  // NOLINT: implicit
    check(pattern);
  }
  const char *text() const { return text_; }

 private:
  template <typename T>
  static consteval char kind() {
    if constexpr (std::is_convertible_v<T, const char *>)
      return 's';
    else if constexpr (std::is_integral_v<T>)
      return 'i';
    else
      return '?';
  }
  // Not constant: reached only by a pattern that does not fit.
  static void does_not_fit_its_arguments() {}
  static consteval void check(const char *pattern) {
    constexpr std::array<char, sizeof...(Args)> kinds = {kind<Args>()...};
    size_t used = 0;
    for (const char *p = pattern; *p != '\0'; ++p) {
      if (*p != '%') continue;
      ++p;
      if (used == kinds.size()) does_not_fit_its_arguments();
      char wanted = kinds[used++];
      const bool text = *p == 's' || *p == 'w', number = *p == 'e' || *p == 'd' || *p == 'x';
      if (text ? wanted != 's' : number ? wanted != 'i' : true) does_not_fit_its_arguments();
    }
    if (used != kinds.size()) does_not_fit_its_arguments();
  }
  const char *text_;
};

// One argument of a report line, as the pattern's conversion takes it.
struct ReportArgument {
  const char *text;
  long number;
};

// One report line, built in memory and written at once (or not at all, when
// memory runs out for it).
class ReportLine {
 public:
  explicit ReportLine(const char *wrapper_name);
  ReportLine(const ReportLine &) = delete;
  ReportLine &operator=(const ReportLine &) = delete;

  // Fixed text and the arguments, as the pattern's conversions ask.
  template <typename... Args>
  void format(ReportPattern<std::type_identity_t<Args>...> pattern, Args... args) {
    const ReportArgument arguments[sizeof...(Args) + 1] = {argument(args)..., {nullptr, 0}};
    format_arguments(pattern.text(), arguments, sizeof...(Args));
  }
  // Each text of a null-terminated vector, after a space, as one word for a
  // POSIX shell.
  void add_shell_words(char *const *texts);
  void add(const char *text) { text_.add(text); }
  // To standard error at once, or at the end of block.
  void write(TextBuffer *block);

 private:
  template <typename T>
  static ReportArgument argument(T value) {
    if constexpr (std::is_convertible_v<T, const char *>)
      return {value, 0};
    else
      return {nullptr, static_cast<long>(value)};
  }
  void format_arguments(const char *pattern, const ReportArgument *arguments, size_t count);

  TextBuffer text_;
};

class LookupReport {
 public:
  // On when debug is a non-empty text; wrapper_name heads every line.  A
  // file named by debug is opened here (created 0644 when missing); one that
  // cannot be opened is said on standard error, and the report is off.  The
  // arguments head the file's block.
  LookupReport(const char *debug, const char *wrapper_name, int argc, char *const *argv);
  // On, each line appended to collected: a recorder that tests read.
  LookupReport(TextBuffer *collected, const char *wrapper_name);
  // Writes the file's block.
  ~LookupReport();
  LookupReport(const LookupReport &) = delete;
  LookupReport &operator=(const LookupReport &) = delete;

  // A line as ReportLine::format makes it.
  template <typename... Args>
  void line(ReportPattern<std::type_identity_t<Args>...> pattern, Args... args) const {
    line_made([&](ReportLine &line) { line.format<Args...>(pattern, args...); });
  }

  // A line that make(ReportLine &) writes, made only when the report is on.
  template <typename Make>
  void line_made(const Make &make) const {
    if (!on_) return;
    ReportLine line(wrapper_name_);
    make(line);
    line.write(sink_);
  }

  // After a failed lookup, with the report off, a person at a terminal
  // learns how to see where the wrapper looked; build systems and scripts,
  // which read a pipe or a file, get nothing more.
  void hint_when_off() const;

 private:
  bool on_;
  const char *wrapper_name_;
  int file_ = -1;               // the report's file, or -1
  mutable TextBuffer block_;    // what goes to the file
  TextBuffer *sink_ = nullptr;  // where the lines go; null: standard error
};

#endif
