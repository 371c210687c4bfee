// The local screen services on the console's screen model: the snapshot layout, the block
// letter banner, the destructive backspace, attribute packing.
#include "output/localscreen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/console/console.h"

namespace {

// Draws through the local screen services and reads the result back from the console's cells, or
// from a snapshot of them. The console is one shared object, so the fixture resets it before and
// after a test; the backspace test has its own fixture and does the same by hand. Where a service
// must leave cells alone, the test first lays down a pattern that depends on the position and
// later recomputes it for comparison. The attribute tests use no screen at all.
class LocalScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { TheConsole().Reset(); }
  void TearDown() override { TheConsole().Reset(); }
  PcScreen& screen() { return TheConsole().Screen; }

  // Covers the screen with a pattern that no service writes on its own.
  void FillPattern() {
    // The letter follows from the position: row 8, column 20 gives 28 % 26 = 2, so 'c'. Neighbours
    // in a row or column differ, so a picture shifted by one cell shows up, which a uniform fill
    // would hide.
    for (int r = 1; r <= PcScreen::Rows; ++r)
      for (int c = 1; c <= PcScreen::Cols; ++c)
        screen().At(r, c) = Cell{static_cast<uint8_t>('a' + (r + c) % 26), 0x12};
  }
  // Must use the same formula and attribute as FillPattern, or untouched cells would be reported
  // as changed.
  static Cell PatternAt(int r, int c) {
    return Cell{static_cast<uint8_t>('a' + (r + c) % 26), 0x12};
  }
};

TEST(AttrPack, KnownAttributes) {
  // Colours 16 to 31 are the blinking forms of 0 to 15. Colour 31 on 4 is blink 128, plus
  // background 4 * 16 = 64, plus foreground 15, which makes 207.
  struct {
    int colour, background, attribute;
  } cases[] = {{31, 4, 207}, {14, 1, 30},  {7, 0, 7},    {0, 7, 112},
               {16, 0, 128}, {15, 7, 127}, {23, 2, 167}, {12, 0, 12}};
  for (const auto& c : cases) {
    // No valid attribute is -1, so a call that leaves its result unset fails the comparison.
    int attribute = -1;
    ATTRPACK(c.colour, c.background, attribute);
    EXPECT_EQ(attribute, c.attribute) << c.colour << " on " << c.background;
    int colour = -1, background = -1;
    ATTRSPLIT(colour, background, c.attribute);
    EXPECT_EQ(colour, c.colour) << c.attribute;
    EXPECT_EQ(background, c.background) << c.attribute;
  }
}

TEST(AttrPack, RoundTripsEveryColourAndEveryAttribute) {
  for (int colour = 0; colour <= 31; ++colour)
    for (int background = 0; background <= 7; ++background) {
      int attribute = 0, c = -1, b = -1;
      ATTRPACK(colour, background, attribute);
      ATTRSPLIT(c, b, attribute);
      ASSERT_EQ(c, colour);
      ASSERT_EQ(b, background);
    }
  // The 32 colours times 8 backgrounds give exactly 256 pairs, so packing and splitting must be
  // one to one over a whole byte.
  std::set<int> seen;
  for (int attribute = 0; attribute <= 255; ++attribute) {
    int c = -1, b = -1, back = -1;
    ATTRSPLIT(c, b, attribute);
    ATTRPACK(c, b, back);
    ASSERT_EQ(back, attribute);
    // With b below 8 this number is unique to the pair: colour 31 on 4 becomes 31 * 8 + 4 = 252.
    seen.insert(c * 8 + b);
  }
  EXPECT_EQ(seen.size(), 256u) << "every attribute splits to its own pair";
}

TEST(AttrPack, OutOfRangeStillGivesOneByte) {
  // Just the byte range is fixed for such input; which attribute comes out is left open.
  for (auto [colour, background] : {std::pair{40, 9}, {-1, -1}, {99, 255}, {31, 8}}) {
    int attribute = -1;
    ATTRPACK(colour, background, attribute);
    EXPECT_GE(attribute, 0);
    EXPECT_LE(attribute, 255);
  }
}

TEST_F(LocalScreenTest, SnapshotIsRowOrderCharacterThenAttribute) {
  screen().PutText(25, 80, "A", 7);
  screen().PutText(1, 1, "B", 0x1e);
  screen().PutText(2, 1, "C", 0xcf);
  screen().PutText(1, 80, "D", 0x70);
  ScreenBuffer buffer{};
  SCRSAVE(buffer, 0, 1);
  const auto bytes = SnapshotBytes(buffer);
  // A cell starts at byte ((row - 1) * 80 + column - 1) * 2. Row 25, column 80 gives 1999 * 2 =
  // 3998, the last pair of the 4000 bytes.
  EXPECT_EQ(bytes[3998], 65);
  EXPECT_EQ(bytes[3999], 7);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 0x1e);
  EXPECT_EQ(bytes[158], 'D');
  EXPECT_EQ(bytes[159], 0x70);
  EXPECT_EQ(bytes[160], 'C');
  EXPECT_EQ(bytes[161], 0xcf);
  // The same cell seen as a word has the character in the low byte and the attribute in the high
  // byte.
  EXPECT_EQ(buffer[80], 'C' | (0xcf << 8));
  // A cell nobody wrote still holds a space in attribute 7 after a reset.
  EXPECT_EQ(bytes[2], ' ');
  EXPECT_EQ(bytes[3], 7);
}

TEST_F(LocalScreenTest, SnapshotSeesWhatTheConsoleDrew) {
  TheConsole().Write("\x1b[3;5H\x1b[1;33;44mHi");
  ScreenBuffer buffer{};
  SCRSAVE(buffer, 0, 0);
  // Row 3, column 5 is word 2 * 80 + 4 = 164. Bright yellow is 14 and blue is 1, so the attribute
  // is 0x1e.
  EXPECT_EQ(buffer[2 * 80 + 4], 'H' | (0x1e << 8));
  EXPECT_EQ(buffer[2 * 80 + 5], 'i' | (0x1e << 8));
  // Taking a snapshot changes nothing on the screen.
  const PcScreen before = screen();
  SCRSAVE(buffer, 0, 1);
  EXPECT_EQ(screen(), before);
}

// The banner as the sysop sees it: "ERROR!" at row 8, column 20, '#' on the pattern.
TEST_F(LocalScreenTest, ErrorBannerPicture) {
  FillPattern();
  BIGTEXT("ERROR!", "#", 8, 20, 207);
  // A letter takes 8 columns and 8 rows, so six letters cover columns 20 to 67 and rows 8 to 15.
  // The last column and last row of a letter are gaps.
  const std::vector<std::string> want = {
      "####### ######  ######   #####  ######     #    ",
      "#       #     # #     # #     # #     #    #    ",
      "#       #     # #     # #     # #     #    #    ",
      "#####   ######  ######  #     # ######     #    ",
      "#       #   #   #   #   #     # #   #      #    ",
      "#       #    #  #    #  #     # #    #          ",
      "####### #     # #     #  #####  #     #    #    ",
      "                                                ",
  };
  for (int r = 1; r <= PcScreen::Rows; ++r)
    for (int c = 1; c <= PcScreen::Cols; ++c) {
      const Cell& got = screen().At(r, c);
      const bool inside = r >= 8 && r <= 15 && c >= 20 && c <= 67;
      // The inside test must come first, because outside the box the subtraction would index
      // beyond the picture. Unset pixels inside the box must also keep the pattern: the banner is
      // transparent.
      if (inside && want[r - 8][c - 20] == '#') {
        ASSERT_EQ(got, (Cell{'#', 207})) << r << "," << c;
      } else {
        ASSERT_EQ(got, PatternAt(r, c)) << r << "," << c << " must be left as it was";
      }
    }
}

TEST_F(LocalScreenTest, BannerFillRules) {
  struct {
    std::string fill;
    int attribute;
    Cell ink;
  } cases[] = {
      {"", 207, {219, 207}},          // empty fill: the full block
      {"*+", 30, {'*', 30}},          // the first character of a longer fill
      {"\xb1", 0x14f, {0xb1, 0x4f}},  // code page 437 fill; attribute kept to a byte
  };
  // The third case passes 0x14f, which is wider than a byte; the cell keeps the low eight bits,
  // 0x4f.
  for (const auto& c : cases) {
    TheConsole().Reset();
    BIGTEXT("I", c.fill, 1, 1, c.attribute);
    EXPECT_EQ(screen().At(1, 2), c.ink) << c.fill;  // top bar of the I
    EXPECT_EQ(screen().At(1, 1), Cell{}) << "unset pixels stay blank";
  }
}

TEST_F(LocalScreenTest, EmptyTextDrawsNothing) {
  FillPattern();
  // Compared with the pattern rather than a blank screen, so that stray spaces would be noticed
  // too.
  const PcScreen before = screen();
  BIGTEXT("", "#", 8, 20, 207);
  EXPECT_EQ(screen(), before);
}

TEST_F(LocalScreenTest, BannerClipsAtScreenEdges) {
  // Starts partly on the screen, just beyond its edges, and near the limits of int, where adding a
  // glyph's offset to the position could overflow.
  struct {
    int row, col;
  } corners[] = {{20, 70},        {-3, -5}, {25, 80},     {1, 81},
                 {26, 1},         {-7, 1},  {-100000, 5}, {2147483640, 2147483640},
                 {1, -2147483647}};
  for (const auto& at : corners) {
    TheConsole().Reset();
    FillPattern();
    // Twelve letters are 96 columns wide, more than the screen, so a start at column -5 is cut at
    // both sides.
    BIGTEXT("MMMMMMMMMMMM", "", at.row, at.col, 7);
    for (int r = 1; r <= PcScreen::Rows; ++r)
      for (int c = 1; c <= PcScreen::Cols; ++c) {
        // The sum is done in 64 bits because 2147483640 + 8 does not fit in an int. No right limit
        // is needed, since the banner is wider than the screen.
        const bool mayChange = r >= at.row && r < int64_t{at.row} + 8 && c >= at.col;
        if (!mayChange) {
          ASSERT_EQ(screen().At(r, c), PatternAt(r, c)) << r << "," << c;
        }
      }
  }
  // The part that is on the screen is still drawn.
  TheConsole().Reset();
  // From row -3 and column -5 the letter reaches row 4 and column 2, so its lower four rows and
  // last two columns are what can be seen.
  BIGTEXT("M", "", -3, -5, 7);
  int inked = 0;
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 2; ++c) inked += screen().At(r, c).ch == 219;
  EXPECT_GT(inked, 0);
}

// One starting cursor with the cell that must be blanked and the place where the cursor must end.
struct BackspaceCase {
  const char* name;
  int row, col;              // cursor before
  int blankRow, blankCol;    // returned and blanked
  int cursorRow, cursorCol;  // cursor after, just past the blank
};

class LocalBackspaceTest : public ::testing::TestWithParam<BackspaceCase> {};

TEST_P(LocalBackspaceTest, BlanksCellBeforeCursor) {
  const BackspaceCase& c = GetParam();
  TheConsole().Reset();
  PcScreen& s = TheConsole().Screen;
  // The window ends at row 23, so the case that starts in row 24 shows that stepping back from
  // below it does not scroll.
  s.SetWindow(1, 23);
  for (int r = 1; r <= PcScreen::Rows; ++r) s.FillRow(r, 'x', 0x1f);
  s.Attr = 0x07;  // the colour now differs from the one the row was written in
  s.Locate(c.row, c.col);
  int16_t row = -1, col = -1;
  LOCALBACKSPACE(row, col);
  EXPECT_EQ(row, c.blankRow);
  EXPECT_EQ(col, c.blankCol);
  EXPECT_EQ(s.At(c.blankRow, c.blankCol), (Cell{' ', 0x1f})) << "the echo's colour stays";
  EXPECT_EQ(s.CursorRow, c.cursorRow);
  EXPECT_EQ(s.CursorCol, c.cursorCol);
  // The fill left no spaces anywhere. A scroll would bring in a whole blank row and push the count
  // far past one.
  int blanks = 0;
  for (int r = 1; r <= PcScreen::Rows; ++r)
    for (int k = 1; k <= PcScreen::Cols; ++k) blanks += s.At(r, k).ch == ' ';
  EXPECT_EQ(blanks, 1) << "one cell blanked, nothing scrolled";
  // This fixture has no TearDown, so the window and the fill must be cleared here for the tests
  // that follow.
  TheConsole().Reset();
}

// The numbers are cursor before, blanked cell, cursor after. From row 5, column 1 the blank is at
// row 4, column 80, and the cursor wraps back to where it began. At the top left there is nothing
// to step back to, so that cell itself is blanked and the cursor ends in column 2.
INSTANTIATE_TEST_SUITE_P(
    Positions, LocalBackspaceTest,
    ::testing::Values(BackspaceCase{"MidRow", 5, 10, 5, 9, 5, 10},
                      BackspaceCase{"ColumnOneGoesToRowAbove", 5, 1, 4, 80, 5, 1},
                      BackspaceCase{"TopLeftBlanksItself", 1, 1, 1, 1, 1, 2},
                      BackspaceCase{"ColumnTwo", 1, 2, 1, 1, 1, 2},
                      BackspaceCase{"LastColumn", 12, 80, 12, 79, 12, 80},
                      BackspaceCase{"BelowWindowNoScroll", 24, 1, 23, 80, 24, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
