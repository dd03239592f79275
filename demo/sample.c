/* The object file the demonstration archives, lists and indexes. */
int sample_counter;

int sample_add(int a, int b) {
  return a + b + sample_counter;
}

static int sample_hidden(void) {
  return 42;
}

int sample_answer(void) {
  return sample_hidden();
}
