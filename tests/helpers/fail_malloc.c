/* Preloaded into a program: makes its Nth call of malloc fail (N from
 * FAIL_MALLOC_AT, counted from the program's start), as memory running out
 * at that very point would.  Every other call goes to the C library.  The
 * two variables leave the environment at start, so that programs started
 * from this one run unharmed. */
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

void *__libc_malloc(size_t size);

static unsigned long calls;
static unsigned long fail_at; /* 0: never */

__attribute__((constructor)) static void read_setting(void) {
  const char *at = getenv("FAIL_MALLOC_AT");
  fail_at = at != NULL ? strtoul(at, NULL, 10) : 0;
  calls = 0;
  unsetenv("FAIL_MALLOC_AT");
  unsetenv("LD_PRELOAD");
}

void *malloc(size_t size) {
  if (fail_at != 0 && ++calls == fail_at) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}
