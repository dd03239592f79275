/* The same two-stage pipeline from C, built with pkg-config --cflags --libs tvk. */
#include <stdio.h>

#include "pex/pex.h"

/* Sends the first argument through echo and tr, copies the result to standard output, and exits 0
   only if both stages end with status 0. */
int main(int argc, char **argv) {
  if (argc < 2) return 2;
  struct pex_pipeline *pipeline = pex_init(PEX_WITH_PIPES, "shout", NULL);
  char *echo[] = {"echo", argv[1], NULL};
  char *upper[] = {"tr", "a-z", "A-Z", NULL};
  int err = 0;
  const char *failed = pex_run(pipeline, PEX_PATH_SEARCH, "echo", echo, NULL, NULL, &err);
  /* Skipped when echo gave an error, so failed keeps the first message. */
  if (failed == NULL) failed = pex_run(pipeline, PEX_PATH_SEARCH, "tr", upper, NULL, NULL, &err);
  if (failed != NULL) {
    fprintf(stderr, "shout: %s\n", failed);
    return 1;
  }
  FILE *out = pex_read_output(pipeline, 0);
  /* An int c keeps EOF apart from the byte 0xff. */
  for (int c; out != NULL && (c = getc(out)) != EOF;) putchar(c);
  int statuses[2];
  int ok = pex_get_status(pipeline, 2, statuses) && statuses[0] == 0 && statuses[1] == 0;
  pex_free(pipeline);
  return ok ? 0 : 1;
}
