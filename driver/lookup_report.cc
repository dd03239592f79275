#include "driver/lookup_report.h"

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

void ReportLine::write() {
  text_.add('\n');
  if (!text_.lost()) fwrite(text_.data(), 1, text_.size(), stderr);
}

LookupReport::LookupReport(const char *debug, const char *wrapper_name)
    : on_(debug != nullptr && debug[0] != '\0'), wrapper_name_(wrapper_name) {}

void LookupReport::hint_when_off() const {
  if (!on_ && isatty(2))
    fprintf(stderr, "hint: run with TVK_DEBUG=1 to see where %s looked\n", wrapper_name_);
}
