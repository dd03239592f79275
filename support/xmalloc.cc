#include "support/xmalloc.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "support/libc_compat_internal.h"

void (*exit_hook)(void) = nullptr;

namespace {

const char *oom_program_name = "";
void *initial_break = nullptr;
char undocumented_error_text[48];

// The break as the first allocation found it, where the C library cannot
// say what its allocator has obtained.
void *first_break = nullptr;

void note_first_break() {
#if !TVK_HAVE_MALLINFO2 && !TVK_HAVE_MALLINFO
  if (first_break == nullptr) first_break = sbrk(0);
#endif
}

unsigned long break_moved_since(void *start) {
  uintptr_t current_break = reinterpret_cast<uintptr_t>(sbrk(0));
  uintptr_t base = reinterpret_cast<uintptr_t>(start);
  return current_break >= base ? current_break - base : 0;
}

// The total of the report: how far the program break has moved since the
// program name was set; without a name, the bytes the allocator has obtained
// from the system, or, where the C library cannot tell, how far the break
// has moved since the first allocation.  (The distance from the address of
// environ, which address-space randomisation moves, would mean nothing.)
unsigned long allocated_total() {
  if (initial_break != nullptr) return break_moved_since(initial_break);
  unsigned long total = 0;
  if (allocator_total(&total)) return total;
  return first_break != nullptr ? break_moved_since(first_break) : 0;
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
  note_first_break();
  void *block = malloc(byte_count);
  if (block == nullptr) xmalloc_failed(byte_count);
  return block;
}

void *xcalloc(size_t elem_count, size_t elem_size) {
  if (elem_count == 0 || elem_size == 0) elem_count = elem_size = 1;
  note_first_break();
  void *block = calloc(elem_count, elem_size);
  if (block == nullptr) xmalloc_failed(elem_count * elem_size);
  return block;
}

void *xrealloc(void *old_block, size_t byte_count) {
  if (byte_count == 0) byte_count = 1;
  note_first_break();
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
