/*
 * Prints "5 small large", calling functions that the linker must resolve.
 */
#include <stdio.h>

int arith_add(int a, int b);
const char *words_verdict(int n);

int main(void) {
  printf("%d %s %s\n", arith_add(2, 3), words_verdict(1), words_verdict(5));
  return 0;
}
