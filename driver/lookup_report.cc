/*
 * Builds each report line whole in memory, then passes it to standard error or to a buffer. The
 * constructors choose the route through sink_: null means standard error, otherwise a caller's
 * buffer or block_. Only the destructor writes block_ to the file, so a recorder that ends without
 * it, as at _exit or exec, leaves no block there.
 */
#include "driver/lookup_report.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "support/xmalloc.h"

ReportLine::ReportLine(const char *wrapper_name) {
  text_.add(wrapper_name);
  text_.add(": ");
}

void ReportLine::format_arguments(const char *pattern, const ReportArgument *arguments,
                                  size_t count) {
  size_t used = 0;
  for (const char *p = pattern; *p != '\0';) {
    const char *conversion = strchr(p, '%');
    if (conversion == nullptr) {
      text_.add(p);
      break;
    }
    text_.add(p, static_cast<size_t>(conversion - p));
    // The pattern was checked against the arguments when it was compiled.
    if (used == count) break;
    const ReportArgument &argument = arguments[used++];
    char number[32];
    switch (conversion[1]) {
      case 'e':
        text_.add(xstrerror(static_cast<int>(argument.number)));
        break;
      case 'd':
        snprintf(number, sizeof number, "%ld", argument.number);
        text_.add(number);
        break;
      case 'x':
        // The width counts digits only, not the "0x": 0x1c0 gives "0x01c0", and longer numbers are
        // not cut.
        snprintf(number, sizeof number, "0x%04lx", static_cast<unsigned long>(argument.number));
        text_.add(number);
        break;
      case 'w':
        add_shell_word(text_, argument.text);
        break;
      default:
        add_shown(text_, argument.text);
    }
    // Steps over '%' and its letter; the compile-time check rejects "%%", so a pattern cannot hold
    // a literal percent sign.
    p = conversion + 2;
  }
}

void ReportLine::add_shell_words(char *const *texts) {
  for (; *texts != nullptr; ++texts) {
    text_.add(' ');
    add_shell_word(text_, *texts);
  }
}

void ReportLine::write(TextBuffer *block) {
  // Added before the test below, so that running out of memory for the newline also drops the
  // line.
  text_.add('\n');
  if (text_.lost()) return;
  if (block != nullptr)
    block->add(text_.data(), text_.size());
  else
    fwrite(text_.data(), 1, text_.size(), stderr);
}

LookupReport::LookupReport(const char *debug, const char *wrapper_name, int argc, char *const *argv)
    : on_(debug != nullptr && debug[0] != '\0'), wrapper_name_(wrapper_name) {
  // A value such as "1" stops here with file_ at -1 and sink_ null.
  if (!on_ || debug[0] != '/') return;
  file_ = open(debug, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (file_ < 0) {
    // Saved first, since building the line may change errno.
    const int error = errno;
    on_ = false;
    ReportLine line(wrapper_name);
    line.format("TVK_DEBUG names %s, which cannot be opened: %e; no report", debug, error);
    line.write(nullptr);
    return;
  }
  // Points into this same object, which holds because copying is deleted.
  sink_ = &block_;
  ReportLine header(wrapper_name);
  header.format("process %d:", getpid());
  if (argc > 0) header.add_shell_words(argv);
  header.write(&block_);
}

LookupReport::LookupReport(TextBuffer *collected, const char *wrapper_name)
    : on_(true), wrapper_name_(wrapper_name), sink_(collected) {}

LookupReport::~LookupReport() {
  if (file_ < 0) return;
  if (!block_.lost() && block_.size() > 0) {
    ssize_t written = write(file_, block_.data(), block_.size());
    (void)written;  // best effort, as every report line
  }
  close(file_);
}

void LookupReport::hint_when_off() const {
  // With the report in a file, standard error stays as it is without it.
  if ((!on_ || file_ >= 0) && isatty(2))
    fprintf(stderr, "hint: run with TVK_DEBUG=1 to see where %s looked\n", wrapper_name_);
}
