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
