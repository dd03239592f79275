#include "support/xmalloc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "support/libc_compat.h"

void (*exit_hook)(void) = nullptr;

namespace {

const char *oom_program_name = "";
char undocumented_error_text[48];

// What the allocator had obtained when the program name was first set.
bool named = false;
unsigned long total_when_named = 0;

// The total of the report: what the allocator has obtained from the system
// (its heap and its mapped blocks; the program break's movement where the C
// library cannot tell), counted from the first setting of the program name
// once there is one.  (The distance from the address of environ, which
// address-space randomisation moves, would mean nothing.)
unsigned long allocated_total() {
  unsigned long total = allocator_total();
  if (!named) return total;
  return total >= total_when_named ? total - total_when_named : 0;
}

}  // namespace

void xmalloc_set_program_name(const char *name) {
  oom_program_name = name;
  if (named) return;
  mark_allocator_start();
  total_when_named = allocator_total();
  named = true;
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
  mark_allocator_start();
  void *block = malloc(byte_count);
  if (block == nullptr) xmalloc_failed(byte_count);
  return block;
}

void *xcalloc(size_t elem_count, size_t elem_size) {
  if (elem_count == 0 || elem_size == 0) elem_count = elem_size = 1;
  mark_allocator_start();
  void *block = calloc(elem_count, elem_size);
  if (block == nullptr) xmalloc_failed(elem_count * elem_size);
  return block;
}

void *xrealloc(void *old_block, size_t byte_count) {
  if (byte_count == 0) byte_count = 1;
  mark_allocator_start();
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
