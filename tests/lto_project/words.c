/* Classifies a number by comparing its square with its double. */
int arith_add(int a, int b);
int arith_square(int a);

/* A tie is "small": 2 gives 4 > 4, which is false. */
const char *words_verdict(int n) {
  return arith_square(n) > arith_add(n, n) ? "large" : "small";
}
