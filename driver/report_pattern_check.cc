// Compiled, not run: each case's report line must compile or not, as the
// test that builds it with -DCASE=N says (driver/CMakeLists.txt).
#include <sys/types.h>

#include "driver/lookup_report.h"

void lines(const LookupReport &report, const char *text, int number, pid_t pid) {
#if CASE == 0  // every conversion with its argument's type
  report.line("%s %w %e %d %x", text, text, number, pid, 0x1234U);
  report.line("no conversion");
#elif CASE == 1  // a number for an outside text
  report.line("%s", number);
#elif CASE == 2  // a text for an error number
  report.line("%e", text);
#elif CASE == 3  // one argument too many
  report.line("%s", text, text);
#elif CASE == 4  // one argument too few
  report.line("%s %s", text);
#elif CASE == 5  // a conversion of no kind
  report.line("%q", text);
#endif
}
