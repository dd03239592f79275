// How the lookup report shows a text that comes from outside the
// installation (arguments, environment values, paths built from them): so
// that none of its bytes can start a line or drive a terminal, and so that a
// POSIX shell reads it back as exactly one text.  A plain word (letters,
// digits, _ - . / : , + = @ %) stands as it is; other printable text goes in
// '...'; anything else in $'...', with escapes for what is not printable.
#ifndef TVK_DRIVER_SHOWN_TEXT_H
#define TVK_DRIVER_SHOWN_TEXT_H

#include <stddef.h>

// A text built in memory.  It is best effort: once memory runs out for it,
// it is lost (and stays so), and what was added is dropped.
class TextBuffer {
 public:
  TextBuffer() = default;
  ~TextBuffer();
  TextBuffer(const TextBuffer &) = delete;
  TextBuffer &operator=(const TextBuffer &) = delete;

  void add(const char *text, size_t length);
  void add(const char *text);
  void add(char c) { add(&c, 1); }

  bool lost() const { return lost_; }
  // The text so far (not terminated), and its length.
  const char *data() const { return text_; }
  size_t size() const { return length_; }

 private:
  char *text_ = nullptr;
  size_t length_ = 0, capacity_ = 0;
  bool lost_ = false;
};

// Whether a code point is escaped although printable: one that changes how
// a line is laid out or read without showing itself (escaped_code_points.h).
bool is_escaped_code_point(unsigned long code);

// Appends text shown as a plain word, in '...' or in $'...'.
void add_shown(TextBuffer &out, const char *text);

// Appends text as one word for a POSIX shell: '...' (each ' as '\''), or
// $'...' when it holds anything but printable characters.
void add_shell_word(TextBuffer &out, const char *text);

#endif
