#include "support/xmalloc.h"

#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char **environ;

void (*exit_hook)(void) = nullptr;

namespace {

const char *oom_program_name = "";
void *initial_break = nullptr;
char undocumented_error_text[48];

// The total of the report: how far the program break has moved from where it
// stood when the program name was set, or else from the address of environ.
// environ lies below the heap when the program holds its own copy of it; when
// it lies in the C library, above the break, that distance means nothing, and
// the report shows the memory the allocator has obtained from the system.
unsigned long allocated_total() {
  uintptr_t current_break = reinterpret_cast<uintptr_t>(sbrk(0));
  uintptr_t base = initial_break ? reinterpret_cast<uintptr_t>(initial_break)
                                 : reinterpret_cast<uintptr_t>(&environ);
  if (current_break >= base) return current_break - base;
  struct mallinfo2 info = mallinfo2();
  return info.arena + info.hblkhd;
}

}  // namespace

void xmalloc_set_program_name(const char *name) {
  oom_program_name = name;
  if (initial_break == nullptr) initial_break = sbrk(0);
}

void xmalloc_failed(size_t byte_count) {
  unsigned long total = allocated_total();
  fprintf(stderr, "\n%s%sout of memory allocating %lu bytes after a total of %lu bytes\n",
          oom_program_name, *oom_program_name ? ": " : "", static_cast<unsigned long>(byte_count),
          total);
  xexit(1);
}

void *xmalloc(size_t byte_count) {
  if (byte_count == 0) byte_count = 1;
  void *block = malloc(byte_count);
  if (block == nullptr) xmalloc_failed(byte_count);
  return block;
}

void *xcalloc(size_t elem_count, size_t elem_size) {
  if (elem_count == 0 || elem_size == 0) elem_count = elem_size = 1;
  void *block = calloc(elem_count, elem_size);
  if (block == nullptr) xmalloc_failed(elem_count * elem_size);
  return block;
}

void *xrealloc(void *old_block, size_t byte_count) {
  if (byte_count == 0) byte_count = 1;
  void *block = old_block ? realloc(old_block, byte_count) : malloc(byte_count);
  if (block == nullptr) xmalloc_failed(byte_count);
  return block;
}

char *xstrdup(const char *text) {
  size_t n = strlen(text) + 1;
  return static_cast<char *>(memcpy(xmalloc(n), text, n));
}

void xexit(int exit_status) {
  if (exit_hook != nullptr) exit_hook();
  exit(exit_status);
}

const char *xstrerror(int error_value) {
  const char *text = strerror(error_value);
  if (text != nullptr) return text;
  snprintf(undocumented_error_text, sizeof undocumented_error_text, "undocumented error #%d",
           error_value);
  return undocumented_error_text;
}
