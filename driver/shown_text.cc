#include "driver/shown_text.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "driver/escaped_code_points.h"

TextBuffer::~TextBuffer() {
  free(text_);
}

void TextBuffer::add(const char *text, size_t length) {
  if (lost_ || length == 0) return;  // text_ may still be null, which memcpy must not get
  if (length_ + length > capacity_) {
    // Twice what is needed, unless that cannot be counted.
    if (length > (SIZE_MAX - 64) / 2 - length_) {
      lost_ = true;
      return;
    }
    size_t capacity = (length_ + length) * 2 + 64;
    char *grown = static_cast<char *>(realloc(text_, capacity));
    if (grown == nullptr) {
      lost_ = true;
      return;
    }
    text_ = grown;
    capacity_ = capacity;
  }
  memcpy(text_ + length_, text, length);
  length_ += length;
}

void TextBuffer::add(const char *text) {
  add(text, strlen(text));
}

bool is_escaped_code_point(unsigned long code) {
  size_t low = 0, high = sizeof kEscapedCodePoints / sizeof *kEscapedCodePoints;
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (code < kEscapedCodePoints[middle].first)
      high = middle;
    else if (code > kEscapedCodePoints[middle].last)
      low = middle + 1;
    else
      return true;
  }
  return false;
}

namespace {

// An escape for byte: octal, always three digits, so that no digit after it
// can join it.
void add_octal(TextBuffer &out, unsigned char byte) {
  const char escape[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                         static_cast<char>('0' + ((byte >> 3) & 7)),
                         static_cast<char>('0' + (byte & 7))};
  out.add(escape, sizeof escape);
}

// The length of the printable character that starts at p: a printable ASCII
// byte, or a well-formed UTF-8 sequence of a character from U+00A0 on (C1
// controls, surrogates, overlong forms, stray bytes and the invisible
// characters escaped on purpose are not printable); 0 when p starts none.
size_t printable_length(const unsigned char *p) {
  if (*p >= 0x20 && *p < 0x7f) return 1;
  size_t length;
  unsigned long code;
  if (*p >= 0xc2 && *p <= 0xdf) {
    length = 2, code = *p & 0x1f;
  } else if (*p >= 0xe0 && *p <= 0xef) {
    length = 3, code = *p & 0x0f;
  } else if (*p >= 0xf0 && *p <= 0xf4) {
    length = 4, code = *p & 0x07;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    code = code << 6 | (p[i] & 0x3f);
  }
  static constexpr unsigned long kSmallest[] = {0, 0, 0xa0, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ||
      is_escaped_code_point(code))
    return 0;
  return length;
}

bool all_printable(const char *text) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0';) {
    size_t length = printable_length(p);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

// text in $'...': printable characters as they are, but '\' and '''
// escaped, and every other byte as an escape (octal, always three digits,
// so that no digit after it can join it).
void add_dollar_quoted(TextBuffer &line, const char *text) {
  line.add("$'");
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0';) {
    size_t length = printable_length(p);
    if (*p == '\\' || *p == '\'') {
      line.add('\\');
      line.add(static_cast<char>(*p++));
    } else if (length > 0) {
      line.add(reinterpret_cast<const char *>(p), length);
      p += length;
    } else if (*p == '\n') {
      line.add("\\n"), ++p;
    } else if (*p == '\t') {
      line.add("\\t"), ++p;
    } else {
      add_octal(line, *p++);
    }
  }
  line.add('\'');
}

// A byte that a shell word may hold unquoted and that no report line gives
// a meaning of its own: letters, digits and _ - . / : , + = @ %.
constexpr bool is_plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == '/' || c == ':' || c == ',' || c == '+' || c == '=' ||
         c == '@' || c == '%';
}

bool is_plain_word(const char *text) {
  if (*text == '\0') return false;  // shown as '' so that it can be seen
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p)
    if (!is_plain(*p)) return false;
  return true;
}

// text in '...', each ' as '\''.
void add_single_quoted(TextBuffer &line, const char *text) {
  line.add('\'');
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '\'')
      line.add("'\\''");
    else
      line.add(*p);
  }
  line.add('\'');
}

}  // namespace

void add_shown(TextBuffer &line, const char *text) {
  if (is_plain_word(text))
    line.add(text);
  else if (all_printable(text))
    add_single_quoted(line, text);
  else
    add_dollar_quoted(line, text);
}

void add_shell_word(TextBuffer &line, const char *text) {
  if (!all_printable(text))
    add_dollar_quoted(line, text);
  else
    add_single_quoted(line, text);
}
