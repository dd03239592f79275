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

#include "driver/shown_text.h"

// One report line, built in memory and written at once (or not at all, when
// memory runs out for it).
class ReportLine {
 public:
  explicit ReportLine(const char *wrapper_name);
  ReportLine(const ReportLine &) = delete;
  ReportLine &operator=(const ReportLine &) = delete;

  // Fixed text, then each outside text shown, as pattern's %s conversions
  // ask; a %e conversion takes an error number (int) and writes the C
  // library's text for it.  pattern holds no other conversion.
  void format(const char *pattern, ...);
  // text as one word for a POSIX shell.
  void add_shell_word(const char *text);
  void add(const char *text) { text_.add(text); }
  // To standard error at once, or at the end of block.
  void write(TextBuffer *block);

 private:
  TextBuffer text_;
};

class LookupReport {
 public:
  // On when debug is a non-empty text; wrapper_name heads every line.  A
  // file named by debug is opened here (created 0644 when missing); one that
  // cannot be opened is said on standard error, and the report is off.  The
  // arguments head the file's block.
  LookupReport(const char *debug, const char *wrapper_name, int argc, char *const *argv);
  // Writes the file's block.
  ~LookupReport();
  LookupReport(const LookupReport &) = delete;
  LookupReport &operator=(const LookupReport &) = delete;

  // A line as ReportLine::format makes it.
  template <typename... Texts>
  void line(const char *pattern, Texts... texts) const {
    line_made([&](ReportLine &line) { line.format(pattern, texts...); });
  }

  // A line that make(ReportLine &) writes, made only when the report is on.
  template <typename Make>
  void line_made(const Make &make) const {
    if (!on_) return;
    ReportLine line(wrapper_name_);
    make(line);
    line.write(file_ >= 0 ? &block_ : nullptr);
  }

  // After a failed lookup, with the report off, a person at a terminal
  // learns how to see where the wrapper looked; build systems and scripts,
  // which read a pipe or a file, get nothing more.
  void hint_when_off() const;

 private:
  bool on_;
  const char *wrapper_name_;
  int file_ = -1;             // the report's file, or -1 for standard error
  mutable TextBuffer block_;  // what goes to the file
};

#endif
