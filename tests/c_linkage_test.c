/* Built as C: every public header compiles as C and links with C linkage. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "support/concat.h"
#include "support/temp_file.h"
#include "support/xmalloc.h"

int main(void) {
  char *joined = concat("a", "b", (char *)NULL);
  int ok = strcmp(joined, "ab") == 0;
  free(joined);

  char *copy = xstrdup("x");
  ok = ok && strcmp(copy, "x") == 0;
  free(copy);

  ok = ok && choose_tmpdir()[strlen(choose_tmpdir()) - 1] == '/';

  if (!ok) {
    fputs("a library routine gave a wrong result when called from C\n", stderr);
    return 1;
  }
  return 0;
}
