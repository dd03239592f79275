/* A stand-in for the compiler's plugin "libzorvat.so": the host's binary
 * utilities load a plugin given with "--plugin" and call its onload entry,
 * which accepts every call and asks for nothing. */
int onload(void *transfer_vector);

int onload(void *transfer_vector) {
  (void)transfer_vector;
  return 0;
}
