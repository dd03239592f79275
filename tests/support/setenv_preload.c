/* A preloaded library whose constructor adds a variable to the environment
 * before main runs: the C library then moves the environment to memory of
 * its own, so main's environment pointer no longer leads to what the kernel
 * placed after it. */
#include <stdlib.h>

__attribute__((constructor)) static void add_a_variable(void) {
  setenv("TVK_TEST_ADDED_BY_PRELOAD", "1", 1);
}
