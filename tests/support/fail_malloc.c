/* Makes a program's Nth call of malloc or realloc fail (N from
 * FAIL_MALLOC_AT, counted from the program's start), as memory running out
 * at that very point would.  Every other call goes to the C library.  The two variables leave
 * the environment at start, so that programs started from this one run
 * unharmed.
 *
 * Preloaded into a dynamic program, it stands in for malloc itself.  A
 * static program cannot be preloaded: built with FAIL_MALLOC_LINKED_IN, it
 * is linked into the program with -Wl,--wrap=malloc,--wrap=realloc
 * instead. */
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

#ifdef FAIL_MALLOC_LINKED_IN
void *__real_malloc(size_t size);
void *__real_realloc(void *block, size_t size);
#define FAULTY_MALLOC __wrap_malloc
#define NEXT_MALLOC __real_malloc
#define FAULTY_REALLOC __wrap_realloc
#define NEXT_REALLOC __real_realloc
#else
void *__libc_malloc(size_t size);
void *__libc_realloc(void *block, size_t size);
#define FAULTY_MALLOC malloc
#define NEXT_MALLOC __libc_malloc
#define FAULTY_REALLOC realloc
#define NEXT_REALLOC __libc_realloc
#endif

static unsigned long calls;
static unsigned long fail_at; /* 0: never */

__attribute__((constructor)) static void read_setting(void) {
  const char *at = getenv("FAIL_MALLOC_AT");
  fail_at = at != NULL ? strtoul(at, NULL, 10) : 0;
  calls = 0;
  unsetenv("FAIL_MALLOC_AT");
  unsetenv("LD_PRELOAD");
}

void *FAULTY_MALLOC(size_t size);
void *FAULTY_MALLOC(size_t size) {
  if (fail_at != 0 && ++calls == fail_at) {
    errno = ENOMEM;
    return NULL;
  }
  return NEXT_MALLOC(size);
}

void *FAULTY_REALLOC(void *block, size_t size);
void *FAULTY_REALLOC(void *block, size_t size) {
  if (fail_at != 0 && ++calls == fail_at) {
    errno = ENOMEM;
    return NULL;
  }
  return NEXT_REALLOC(block, size);
}
