// Runs "echo <words>" into "tr a-z A-Z" as a two-stage pipeline and prints
// what the last stage wrote.
#include <stdio.h>

#include "pex/pex.h"

// With "hi" as argument it prints "HI": both stages join one pipeline, its output is drained, then
// their statuses decide the exit code.
int main(int argc, char **argv) {
  if (argc < 2) return 2;
  pex_pipeline *pipeline = pex_init(PEX_WITH_PIPES, "shout", nullptr);
  // String literals are const in C++ but the elements are char *, hence the casts.
  char *echo[] = {const_cast<char *>("echo"), argv[1], nullptr};
  char *upper[] = {const_cast<char *>("tr"), const_cast<char *>("a-z"), const_cast<char *>("A-Z"),
                   nullptr};
  int err = 0;
  const char *failed = pex_run(pipeline, PEX_PATH_SEARCH, "echo", echo, nullptr, nullptr, &err);
  if (failed == nullptr)
    failed = pex_run(pipeline, PEX_PATH_SEARCH, "tr", upper, nullptr, nullptr, &err);
  if (failed != nullptr) {
    fprintf(stderr, "shout: %s\n", failed);
    return 1;
  }
  FILE *out = pex_read_output(pipeline, 0);
  for (int c; out != nullptr && (c = getc(out)) != EOF;) putchar(c);
  int statuses[2];
  // If pex_get_status returns 0, && stops before the unset statuses are read.
  int ok = pex_get_status(pipeline, 2, statuses) && statuses[0] == 0 && statuses[1] == 0;
  pex_free(pipeline);
  return ok ? 0 : 1;
}
