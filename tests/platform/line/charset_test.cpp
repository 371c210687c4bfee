/*
 * Pins the translation between code page 437 and UTF-8 in both directions with tables of byte
 * strings. Encoding takes a whole string at a time, while decoding is fed byte by byte and answers
 * with a byte or a negative number, so the decoder carries an unfinished character from one call
 * to the next. A character without a code page 437 form and a malformed sequence both yield no
 * byte.
 */
#include "platform/line/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Decode(const std::string& in) {
  Utf8Decoder d;
  std::string out;
  for (char c : in) {
    const int b = d.Feed(static_cast<uint8_t>(c));
    // Zero is a valid byte, so only a negative answer means that this byte completed nothing.
    if (b >= 0) out += static_cast<char>(b);
  }
  return out;
}

}  // namespace

TEST(Charset, EncodesHighBytesOnlyAndKeepsControlsAndEscapes) {
  Utf8Encoder e;
  const struct {
    std::string cp437, utf8;
  } cases[] = {
      {"plain \x1b[1;33mtext\r\n\b\x07\x7f", "plain \x1b[1;33mtext\r\n\b\x07\x7f"},
      {"\xc9\xcd\xbb", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"},
      {"Gro\xe1", "Gro\xc3\x9f"},
      {"\x1b[0m\xdb\x1b[1m\xff", "\x1b[0m\xe2\x96\x88\x1b[1m\xc2\xa0"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(e.Encode(c.cp437)), c.utf8) << c.cp437;
}

// In the case cut short by a new lead, c3 drops the unfinished e2 95 and starts a character of its
// own, so c3 9f still gives e1.
TEST(Charset, DecodesEachCharacterToOneByteOrNone) {
  const struct {
    const char* name;
    std::string utf8, cp437;
  } cases[] = {
      {"ASCII", "abc\r\x1b[A", "abc\r\x1b[A"},
      {"two bytes", "Gro\xc3\x9f", "Gro\xe1"},
      {"three bytes", "\xe2\x95\x94x", "\xc9x"},
      {"no code page 437 form",
       "a\xe2\x82\xac"
       "b",
       "ab"},
      {"four bytes, emoji",
       "a\xf0\x9f\x98\x80"
       "b",
       "ab"},
      {"stray continuation bytes",
       "a\x80\xbf"
       "b",
       "ab"},
      {"cut short by ASCII",
       "a\xc3"
       "b",
       "ab"},
      {"cut short by a new lead", "\xe2\x95\xc3\x9f", "\xe1"},
      {"overlong", "\xc0\xaf\xe0\x80\xaf/", "/"},
      // Three bytes for what two would hold (e acute, a umlaut, pi), four for what three would
      // (a box corner): each has a code page 437 form, so only the check drops it.
      {"overlong forms of U+0080 to U+07FF",
       "a\xe0\x83\xa9\xe0\x83\xa4\xe0\x8f\x80"
       "b",
       "ab"},
      {"overlong form of U+2554",
       "a\xf0\x82\x95\x94"
       "b",
       "ab"},
      {"the shortest forms of the same", "\xc3\xa9\xc3\xa4\xcf\x80\xe2\x95\x94",
       "\x82\x84\xe3\xc9"},
      {"Latin-1 bytes from a wrong terminal", "\xe4\xf6\xfc!", "!"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.utf8), c.cp437) << c.name;
}
