/*
 * Checks the quoting of outside text against fixed expectations and against the escape table
 * itself. Two helpers run add_shown and add_shell_word on a fresh TextBuffer and copy the result
 * out. Two more build UTF-8 and octal text independently of the code under test, so that expected
 * strings for table entries need not be written by hand. The tests go from hand-picked texts to
 * the ends of the table's ranges, then to chosen code points and to a buffer that loses its text.
 */
#include "driver/shown_text.h"

#include <string>

#include <gtest/gtest.h>

#include "driver/escaped_code_points.h"

namespace {

std::string Shown(const char *text) {
  TextBuffer out;
  add_shown(out, text);
  // The buffer is not terminated, so size() has to bound the copy.
  return std::string(out.data() != nullptr ? out.data() : "", out.size());
}

std::string ShellWord(const char *text) {
  TextBuffer out;
  add_shell_word(out, text);
  return std::string(out.data(), out.size());
}

// code as UTF-8.
std::string Utf8(unsigned long code) {
  std::string s;
  // No check for surrogates or an upper limit: a code is encoded as it comes. U+200B, for example,
  // takes the three-byte branch and gives e2 80 8b.
  if (code < 0x80) {
    s += static_cast<char>(code);
  } else if (code < 0x800) {
    s += static_cast<char>(0xc0 | (code >> 6));
    s += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    s += static_cast<char>(0xe0 | (code >> 12));
    s += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    s += static_cast<char>(0xf0 | (code >> 18));
    s += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    s += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (code & 0x3f));
  }
  return s;
}

// Each byte of text as a three-digit octal escape.
std::string Octal(const std::string &text) {
  std::string s;
  // Unsigned, because a negative char would shift to a negative digit. Byte 0xc2 gives the digits
  // 3, 0, 2, so \302.
  for (unsigned char byte : text) {
    s += '\\';
    s += static_cast<char>('0' + (byte >> 6));
    s += static_cast<char>('0' + ((byte >> 3) & 7));
    s += static_cast<char>('0' + (byte & 7));
  }
  return s;
}

TEST(ShownTextTest, EachTextInTheFormThatReadsBackAsIt) {
  struct Case {
    // what labels a failure; shown is the expected output after C++ unescaping, so "\\" here is
    // one backslash in the report.
    const char *what, *text, *shown;
  };
  const Case cases[] = {
      // Plain words stand as they are, every plain byte included.
      {"plain word", "libx.a", "libx.a"},
      {"every plain byte", "azAZ09_-./:,+=@%", "azAZ09_-./:,+=@%"},
      // An empty text must still be seen.
      {"empty", "", "''"},
      // Printable, but not a plain word: '...'.
      {"space", "a b", "'a b'"},
      {"quote", "it's", "'it'\\''s'"},
      {"shell character", "$HOME", "'$HOME'"},
      {"tilde", "~x", "'~x'"},
      {"printable UTF-8", "caf\xc3\xa9", "'caf\xc3\xa9'"},
      {"four-byte UTF-8", "\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},
      {"no-break space, the first printable beyond ASCII", "\xc2\xa0", "'\xc2\xa0'"},
      // Anything else: $'...', with ' and \ escaped.
      {"newline", "a\nb", "$'a\\nb'"},
      {"tab", "a\tb", "$'a\\tb'"},
      {"quote and backslash beside a control", "'\\\x01", "$'\\'\\\\\\001'"},
      {"escape", "\x1b[31m", "$'\\033[31m'"},
      {"delete", "\x7f", "$'\\177'"},
      {"octal escape followed by a digit",
       "\x01"
       "7",
       "$'\\0017'"},
      {"C1 control", "\xc2\x85", "$'\\302\\205'"},
      // Invalid UTF-8, byte by byte.
      {"stray continuation byte", "\x80", "$'\\200'"},
      {"byte never in UTF-8", "\xff", "$'\\377'"},
      {"overlong form", "\xc0\xaf", "$'\\300\\257'"},
      {"overlong three-byte form", "\xe0\x80\xaf", "$'\\340\\200\\257'"},
      {"surrogate", "\xed\xa0\x80", "$'\\355\\240\\200'"},
      {"last surrogate", "\xed\xbf\xbf", "$'\\355\\277\\277'"},
      {"last code point before the surrogates", "\xed\x9f\xbf", "'\xed\x9f\xbf'"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "$'\\364\\220\\200\\200'"},
      {"truncated sequence", "\xe2\x82", "$'\\342\\202'"},
      {"truncated sequence before ASCII", "\xe2\x82x", "$'\\342\\202x'"},
  };
  for (const Case &c : cases) EXPECT_EQ(Shown(c.text), c.shown) << c.what;
}

// Unlike add_shown, a plain word such as ar gets quotes too.
TEST(ShownTextTest, ShellWordIsAlwaysQuoted) {
  EXPECT_EQ(ShellWord("ar"), "'ar'");
  EXPECT_EQ(ShellWord(""), "''");
  EXPECT_EQ(ShellWord("it's"), "'it'\\''s'");
  EXPECT_EQ(ShellWord("a\nb"), "$'a\\nb'");
}

// Every range of the generated table: its first and last code points are
// escaped, and so is one inside; a printable code point just outside stays
// as it is.
TEST(ShownTextTest, EveryEscapedRangeHoldsAtBothEnds) {
  // 0 stands for no range seen yet, which exempts the first one from the order check.
  unsigned long previous_last = 0;
  for (const CodePointRange &range : kEscapedCodePoints) {
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << range.first << "..U+" << range.last);
    ASSERT_LE(range.first, range.last);
    // The binary search in is_escaped_code_point relies on ascending ranges. The + 1 also rejects
    // ranges that touch: after one ending at 0x200f, the next may start at 0x2011 at the earliest.
    ASSERT_TRUE(previous_last == 0 || range.first > previous_last + 1) << "unsorted or unmerged";
    previous_last = range.last;
    for (unsigned long code : {range.first, (range.first + range.last) / 2, range.last}) {
      // One escaped character turns the whole text to $'...', while the x stays raw: x and U+00AD
      // give $'x\302\255'.
      std::string text = "x", shown = "$'x";
      text += Utf8(code);
      shown += Octal(Utf8(code));
      shown += '\'';
      EXPECT_EQ(Shown(text.c_str()), shown) << std::hex << code;
    }
    for (unsigned long outside : {range.first - 1, range.last + 1}) {
      // Neighbours that are unprintable for another reason are skipped: C1 controls, surrogates,
      // and 0x110000 after a range ending at U+10FFFF.
      if (outside < 0xa0 || outside > 0x10ffff || (outside >= 0xd800 && outside <= 0xdfff) ||
          is_escaped_code_point(outside))
        continue;
      std::string text = "x", shown = "'x";
      text += Utf8(outside);
      shown += Utf8(outside);
      shown += '\'';
      EXPECT_EQ(Shown(text.c_str()), shown) << std::hex << outside;
    }
  }
}

// The characters that once reached the report raw, each escaped.
TEST(ShownTextTest, InvisibleCharactersAreEscaped) {
  const unsigned long escaped[] = {
      0x00ad,  0x034f,  0x061c,  0x115f,  0x1160,  0x180e,  0x200b,  0x200f,  0x2028,   0x2029,
      0x202a,  0x202e,  0x2060,  0x2061,  0x2065,  0x2066,  0x2069,  0x206a,  0x206f,   0x3164,
      0xfe00,  0xfe0f,  0xfeff,  0xffa0,  0xfff9,  0xfffb,  0xfffe,  0xffff,  0x13430,  0x1bca0,
      0x1d173, 0x1d17a, 0xe0000, 0xe0001, 0xe007f, 0xe0100, 0xe01ef, 0xe0fff, 0x10fffe, 0x10ffff,
  };
  for (unsigned long code : escaped) EXPECT_TRUE(is_escaped_code_point(code)) << std::hex << code;
  // U+200A and U+FE10 directly adjoin the escaped U+200B and U+FE0F, so a range one too wide shows
  // up here.
  for (unsigned long code : {0xa0UL, 0xe9UL, 0x200aUL, 0x2030UL, 0xfe10UL, 0x1f600UL})
    EXPECT_FALSE(is_escaped_code_point(code)) << std::hex << code;
}

TEST(ShownTextTest, TextLostWhenMemoryRunsOutIsDroppedWhole) {
  TextBuffer out;
  out.add("kept");
  EXPECT_FALSE(out.lost());
  // A length no allocator can give: the text is lost, and stays lost.
  out.add("x", static_cast<size_t>(-1) / 2);
  // The length exceeds the limit add() checks first, so it returns before realloc and memcpy, and
  // the short literal is not read past its end.
  EXPECT_TRUE(out.lost());
  // Four more bytes would fit the 72 allocated for "kept" ((0 + 4) * 2 + 64), so it is the lost
  // flag, not lack of room, that must refuse them.
  out.add("more");
  EXPECT_TRUE(out.lost());
}

}  // namespace
