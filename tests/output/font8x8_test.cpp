// The door's own 8 x 8 font: every printable character its own glyph, none touching the next.
#include "output/font8x8.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <set>
#include <utility>

namespace {

// Looks glyphs up by character code and compares their eight row bytes: inked and distinct for
// codes 33 to 126, blank for the space and for sampled codes outside the printable range.
TEST(Glyph8x8, PrintableAsciiHasDistinctGlyphsThatNeverTouch) {
  std::set<std::array<uint8_t, 8>> shapes;
  for (int ch = 32; ch <= 126; ++ch) {
    const auto& g = Glyph8x8(static_cast<unsigned char>(ch));
    int bits = 0;
    for (uint8_t row : g) {
      bits += std::popcount(row);
      // Bit 0 of a row must stay clear: it is the gap that keeps glyphs set side by side from
      // touching.
      EXPECT_EQ(row & 0x01, 0) << "glyph " << ch << " inks the gap column";
    }
    if (ch == ' ') {
      EXPECT_EQ(bits, 0);
    } else {
      EXPECT_GT(bits, 0) << "glyph " << ch;
    }
    shapes.insert(g);
  }
  // Codes 32 to 126 make 95 characters, and the set drops repeats, so a smaller size means two
  // were equal.
  EXPECT_EQ(shapes.size(), 95u) << "two characters share a glyph";
}

TEST(Glyph8x8, LookAlikesDiffer) {
  for (auto [a, b] : {std::pair{'0', 'O'},
                      {'1', 'l'},
                      {'1', 'I'},
                      {'l', 'I'},
                      {'5', 'S'},
                      {'8', 'B'},
                      {'2', 'Z'}})
    EXPECT_NE(Glyph8x8(a), Glyph8x8(b)) << a << " " << b;
}

TEST(Glyph8x8, OtherCodesAreBlank) {
  const std::array<uint8_t, 8> blank{};
  for (int ch : {0, 1, 7, 13, 27, 31, 127, 128, 176, 219, 255})
    EXPECT_EQ(Glyph8x8(static_cast<unsigned char>(ch)), blank) << ch;
}

}  // namespace
