/* Integer helpers whose results must fit int, since signed overflow is undefined. */
int arith_add(int a, int b) {
  return a + b;
}
int arith_square(int a) {
  return a * a;
}
