/*
 * Joins a null-terminated list of texts in up to two passes: one adds up the lengths, the other
 * copies the bytes. The allocating routines run both passes through join, while the length and
 * buffer routines need just one each. No bound is checked while copying, so a caller that supplies
 * the buffer must have sized it beforehand.
 */
#include "support/concat.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "support/xmalloc.h"

char *concat_target = nullptr;

namespace {

uint64_t measure(const char *first, va_list args) {
  uint64_t length = 0;
  for (const char *text = first; text != nullptr; text = va_arg(args, const char *))
    length += strlen(text);
  return length;
}

// Copies the list into buffer and terminates it; returns buffer.
char *copy_into(char *buffer, const char *first, va_list args) {
  char *end = buffer;
  for (const char *text = first; text != nullptr; text = va_arg(args, const char *)) {
    size_t n = strlen(text);
    memcpy(end, text, n);
    end += n;
  }
  *end = '\0';
  return buffer;
}

char *join(const char *first, va_list args) {
  va_list again;
  // measure uses up args, so the copying pass needs its own list, taken before measuring starts.
  // For "abc", "/", "de" the first pass gives 6 and the second fills 7 bytes.
  va_copy(again, args);
  uint64_t length = measure(first, args);
  char *result = copy_into(static_cast<char *>(xmalloc(length + 1)), first, again);
  va_end(again);
  return result;
}

}  // namespace

char *concat(const char *first, ...) {
  va_list args;
  va_start(args, first);
  char *result = join(first, args);
  va_end(args);
  return result;
}

char *reconcat(char *old_string, const char *first, ...) {
  va_list args;
  va_start(args, first);
  char *result = join(first, args);
  va_end(args);
  free(old_string);
  return result;
}

uint64_t concat_length(const char *first, ...) {
  va_list args;
  va_start(args, first);
  uint64_t length = measure(first, args);
  va_end(args);
  return length;
}

char *concat_copy(char *buffer, const char *first, ...) {
  va_list args;
  va_start(args, first);
  copy_into(buffer, first, args);
  va_end(args);
  return buffer;
}

char *concat_copy2(const char *first, ...) {
  va_list args;
  va_start(args, first);
  char *target = concat_target;
  copy_into(target, first, args);
  va_end(args);
  return target;
}
