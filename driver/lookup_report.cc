#include "driver/lookup_report.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "support/xmalloc.h"

ReportLine::ReportLine(const char *wrapper_name) {
  text_.add(wrapper_name);
  text_.add(": ");
}

void ReportLine::format(const char *pattern, ...) {
  va_list texts;
  va_start(texts, pattern);
  for (const char *p = pattern; *p != '\0';) {
    const char *conversion = strchr(p, '%');
    if (conversion == nullptr) {
      text_.add(p);
      break;
    }
    text_.add(p, static_cast<size_t>(conversion - p));
    if (conversion[1] == 'e')
      text_.add(xstrerror(va_arg(texts, int)));
    else
      add_shown(text_, va_arg(texts, const char *));
    p = conversion + 2;
  }
  va_end(texts);
}

void ReportLine::add_shell_word(const char *text) {
  ::add_shell_word(text_, text);
}

void ReportLine::write(TextBuffer *block) {
  text_.add('\n');
  if (text_.lost()) return;
  if (block != nullptr)
    block->add(text_.data(), text_.size());
  else
    fwrite(text_.data(), 1, text_.size(), stderr);
}

LookupReport::LookupReport(const char *debug, const char *wrapper_name, int argc, char *const *argv)
    : on_(debug != nullptr && debug[0] != '\0'), wrapper_name_(wrapper_name) {
  if (!on_ || debug[0] != '/') return;
  file_ = open(debug, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (file_ < 0) {
    const int error = errno;
    on_ = false;
    ReportLine line(wrapper_name);
    line.format("TVK_DEBUG names %s, which cannot be opened: %e; no report", debug, error);
    line.write(nullptr);
    return;
  }
  ReportLine header(wrapper_name);
  char pid[24];
  snprintf(pid, sizeof pid, "%ld", static_cast<long>(getpid()));
  header.add("process ");
  header.add(pid);
  header.add(":");
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
    header.add(" ");
    header.add_shell_word(argv[i]);
  }
  header.write(&block_);
}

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
