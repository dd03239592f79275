/* Built as C: every public header compiles as C and links with C linkage. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "filefind/path_names.h"
#include "filefind/relative_prefix.h"
#include "filefind/search_list.h"
#include "pex/pex.h"
#include "pex/unix/pex_unix.h"
#include "support/concat.h"
#include "support/temp_file.h"
#include "support/xmalloc.h"

/* Calls library routines from C and folds each checked result into ok, which stays 0 after the
   first failure and makes the exit status 1. */
int main(void) {
  /* The cast matters: a bare NULL may be an int, the wrong type to end a variable argument list. */
  char *joined = concat("a", "b", (char *)NULL);
  int ok = strcmp(joined, "ab") == 0;
  free(joined);

  char *copy = xstrdup("x");
  ok = ok && strcmp(copy, "x") == 0;
  free(copy);

  ok = ok && choose_tmpdir()[strlen(choose_tmpdir()) - 1] == '/';

  struct path_prefix list = {0};
  prefix_from_string("/", &list);
  char *found = find_a_file(&list, "/", R_OK);
  ok = ok && found != NULL && strcmp(lbasename("a/b"), "b") == 0;
  free(found);
  /* The result goes straight to free, which accepts null; its value is not tested. */
  free(make_relative_prefix("/opt/bin/x", "/usr/bin/", "/usr/lib/"));

  struct pex_pipeline *pipeline = pex_init(PEX_WITH_PIPES, "c-linkage", NULL);
  ok = ok && pipeline->backend == &pex_unix_backend && pipeline->stderr_read_fd == -1;
  pex_free(pipeline);

  if (!ok) {
    fputs("a library routine gave a wrong result when called from C\n", stderr);
    return 1;
  }
  return 0;
}
