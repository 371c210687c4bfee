#include "platform/console/cp437.h"

#include <gtest/gtest.h>

#include <string>

TEST(Cp437, TableAgreesBothWays) {
  EXPECT_EQ(Cp437ToUnicode('A'), U'A');
  EXPECT_EQ(Cp437ToUnicode(0), U' ');
  EXPECT_EQ(Cp437ToUnicode(1), U'\u263A');
  EXPECT_EQ(Cp437ToUnicode(24), U'\u2191');
  EXPECT_EQ(Cp437ToUnicode(127), U'\u2302');
  EXPECT_EQ(Cp437ToUnicode(0xB0), U'\u2591');
  EXPECT_EQ(Cp437ToUnicode(0xC9), U'\u2554');
  EXPECT_EQ(Cp437ToUnicode(0xDB), U'\u2588');
  EXPECT_EQ(Cp437ToUnicode(0xE1), U'\u00DF');
  EXPECT_EQ(Cp437ToUnicode(0xFF), U'\u00A0');
  for (int b = 128; b < 256; ++b) {
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b))), b) << b;
  }
  EXPECT_EQ(UnicodeToCp437(U'A'), -1);
}

// The code page as IBM published it, a few bytes from every part of the table, written out
// here rather than taken from the table under test: a wrong entry in the table fails.
TEST(Cp437, EntriesAgreeWithThePublishedCodePage) {
  const struct {
    uint8_t byte;
    char32_t unicode;
  } cases[] = {
      {0x03, U'\u2665'}, {0x0D, U'\u266A'}, {0x10, U'\u25BA'}, {0x1A, U'\u2192'}, {0x1B, U'\u2190'},
      {0x80, U'\u00C7'}, {0x82, U'\u00E9'}, {0x8E, U'\u00C4'}, {0x9B, U'\u00A2'}, {0x9E, U'\u20A7'},
      {0x9F, U'\u0192'}, {0xA8, U'\u00BF'}, {0xAB, U'\u00BD'}, {0xAE, U'\u00AB'}, {0xB3, U'\u2502'},
      {0xC4, U'\u2500'}, {0xCD, U'\u2550'}, {0xDF, U'\u2580'}, {0xE0, U'\u03B1'}, {0xE3, U'\u03C0'},
      {0xE6, U'\u00B5'}, {0xEA, U'\u03A9'}, {0xF1, U'\u00B1'}, {0xF8, U'\u00B0'}, {0xFB, U'\u221A'},
      {0xFC, U'\u207F'}, {0xFD, U'\u00B2'}, {0xFE, U'\u25A0'},
  };
  // UTF-8 of a code point, worked out here and not by the code under test.
  const auto utf8 = [](char32_t u) {
    std::string s;
    if (u < 0x800) {
      s += static_cast<char>(0xC0 | (u >> 6));
    } else {
      s += static_cast<char>(0xE0 | (u >> 12));
      s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    }
    s += static_cast<char>(0x80 | (u & 0x3F));
    return s;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(c.byte));
    EXPECT_EQ(Cp437ToUnicode(c.byte), c.unicode);
    EXPECT_EQ(std::string(Cp437ToUtf8(c.byte)), utf8(c.unicode));
    if (c.byte >= 0x80) {
      EXPECT_EQ(UnicodeToCp437(c.unicode), c.byte);
    }
  }
}

// Every byte's UTF-8 form decodes back to the table's character.
TEST(Cp437, Utf8FormsDecodeToTheTable) {
  const struct {
    uint8_t byte;
    std::string utf8;
  } cases[] = {
      {'A', "A"},
      {0xE1, "\xC3\x9F"},
      {0xC9, "\xE2\x95\x94"},
      {0xDB, "\xE2\x96\x88"},
      {0x7F, "\xE2\x8C\x82"},
      {0xFF, "\xC2\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(Cp437ToUtf8(c.byte)), c.utf8) << int(c.byte);
  for (int b = 0; b < 256; ++b) {
    const std::string_view s = Cp437ToUtf8(static_cast<uint8_t>(b));
    ASSERT_FALSE(s.empty());
    const auto lead = static_cast<uint8_t>(s[0]);
    char32_t u = 0;
    if (s.size() == 1) {
      u = lead;
    } else if (s.size() == 2) {
      u = ((lead & 0x1F) << 6) | (static_cast<uint8_t>(s[1]) & 0x3F);
    } else {
      ASSERT_EQ(s.size(), 3u);
      u = ((lead & 0x0F) << 12) | ((static_cast<uint8_t>(s[1]) & 0x3F) << 6) |
          (static_cast<uint8_t>(s[2]) & 0x3F);
    }
    EXPECT_EQ(u, Cp437ToUnicode(static_cast<uint8_t>(b))) << b;
  }
}
