// The screen model: teletype controls, wrapping and scrolling inside the text window, the
// cell editors and their clipping.
#include "platform/console/pcscreen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Row text without its trailing blanks.
std::string RowText(const PcScreen& s, int row) {
  std::string t;
  for (int c = 1; c <= PcScreen::Cols; ++c) t += static_cast<char>(s.At(row, c).ch);
  // On a blank row the search gives npos, and npos + 1 wraps to 0, so the result is empty.
  return t.substr(0, t.find_last_not_of(' ') + 1);
}

// Writes "row N" on every row so that a scroll shows where each row went.
void LabelRows(PcScreen& s) {
  for (int r = 1; r <= PcScreen::Rows; ++r) s.PutText(r, 1, "row " + std::to_string(r), 7);
}

// One Print from a given cursor position and the state it must leave. The name becomes part of the
// test's name.
struct TeletypeCase {
  const char* name;
  int row, col;
  std::string bytes;
  int wantRow, wantCol;
  std::string wantRowText;  // text of the starting row afterwards
  int wantBells;
};

class TeletypeTest : public ::testing::TestWithParam<TeletypeCase> {};

TEST_P(TeletypeTest, MovesCursorAndDraws) {
  const TeletypeCase& c = GetParam();
  PcScreen s;
  s.Locate(c.row, c.col);
  s.Print(c.bytes);
  EXPECT_EQ(s.CursorRow, c.wantRow);
  EXPECT_EQ(s.CursorCol, c.wantCol);
  EXPECT_EQ(RowText(s, c.row), c.wantRowText);
  EXPECT_EQ(s.BellCount, c.wantBells);
}

// In the wrapping case A and B fill columns 79 and 80, and the cursor moves to row 4, column 1 at
// once, not when the next character comes. Tab and Esc draw one glyph each, so three such bytes
// from column 1 end at column 4.
INSTANTIATE_TEST_SUITE_P(
    Controls, TeletypeTest,
    ::testing::Values(TeletypeCase{"Text", 3, 5, "AB", 3, 7, "    AB", 0},
                      TeletypeCase{"CarriageReturnOverwrites", 3, 5, "AB\rC", 3, 2, "C   AB", 0},
                      TeletypeCase{"LineFeedKeepsColumn", 3, 5, "A\nB", 4, 7, "    A", 0},
                      TeletypeCase{"BackspaceIsNotDestructive", 3, 5, "AB\b", 3, 6, "    AB", 0},
                      TeletypeCase{"BackspaceStopsAtColumnOne", 3, 1, "\b\bX", 3, 2, "X", 0},
                      TeletypeCase{"BellRingsAndDrawsNothing", 3, 1, "\a\aA", 3, 2, "A", 2},
                      TeletypeCase{"LastColumnWrapsAtOnce", 3, 79, "AB", 4, 1,
                                   std::string(78, ' ') + "AB", 0},
                      TeletypeCase{"OtherControlsAreGlyphs", 3, 1, std::string("\x01\t\x1b", 3), 3,
                                   4, std::string("\x01\t\x1b", 3), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PcScreen, TeletypeUsesCurrentAttribute) {
  PcScreen s;
  s.Attr = MakeAttr(14, 1);
  s.Print("A");
  s.Attr = 7;
  s.Print("B");
  EXPECT_EQ(s.At(1, 1), (Cell{'A', 0x1e}));
  EXPECT_EQ(s.At(1, 2), (Cell{'B', 7}));
}

TEST(PcScreen, LineFeedAtWindowBottomScrollsOnlyTheWindow) {
  PcScreen s;
  LabelRows(s);
  s.SetWindow(1, 23);
  // Set after the rows are labelled in attribute 7, so 0x17 can come just from the row the scroll
  // adds.
  s.Attr = MakeAttr(7, 1);
  s.Locate(23, 6);
  s.Print("\n");
  EXPECT_EQ(s.CursorRow, 23);
  EXPECT_EQ(s.CursorCol, 6);
  EXPECT_EQ(RowText(s, 1), "row 2");
  EXPECT_EQ(RowText(s, 22), "row 23");
  EXPECT_EQ(RowText(s, 23), "");
  EXPECT_EQ(s.At(23, 80).attr, 0x17) << "new row takes the current attribute";
  EXPECT_EQ(RowText(s, 24), "row 24");
  EXPECT_EQ(RowText(s, 25), "row 25");
}

TEST(PcScreen, WrapOnLastWindowRowScrolls) {
  PcScreen s;
  LabelRows(s);
  s.SetWindow(1, 23);
  s.Locate(23, 80);
  // Z is drawn in column 80 before the wrap scrolls the window, so it moves up to row 22 with its
  // row: 6 letters, 73 blanks and Z make 80.
  s.Print("Z");
  EXPECT_EQ(s.CursorRow, 23);
  EXPECT_EQ(s.CursorCol, 1);
  EXPECT_EQ(RowText(s, 22), "row 23" + std::string(73, ' ') + "Z");
  EXPECT_EQ(RowText(s, 24), "row 24");
}

TEST(PcScreen, InnerWindowScrollLeavesRowsAboveAndBelow) {
  PcScreen s;
  LabelRows(s);
  s.SetWindow(5, 10);
  s.Locate(10, 1);
  // Two line feeds on the bottom row scroll the window by two: row 7 lands on 5, row 10 on 8, and
  // rows 9 and 10 are blank.
  s.Print("\n\n");
  EXPECT_EQ(RowText(s, 4), "row 4");
  EXPECT_EQ(RowText(s, 5), "row 7");
  EXPECT_EQ(RowText(s, 8), "row 10");
  EXPECT_EQ(RowText(s, 9), "");
  EXPECT_EQ(RowText(s, 10), "");
  EXPECT_EQ(RowText(s, 11), "row 11");
}

TEST(PcScreen, LineFeedBelowWindowNeverScrolls) {
  PcScreen s;
  LabelRows(s);
  s.SetWindow(1, 23);
  s.Locate(24, 1);
  s.Print("\n");
  EXPECT_EQ(s.CursorRow, 25);
  // Below the window the cursor goes down as far as row 25 and then stays, without moving any
  // text.
  s.Print("\n\n");
  EXPECT_EQ(s.CursorRow, 25);
  s.Locate(25, 80);
  // Wrapping from the last cell goes back to column 1 of the same row. Row 25 now holds Q, so the
  // loop below stops at 24.
  s.Print("Q");
  EXPECT_EQ(s.CursorRow, 25);
  EXPECT_EQ(s.CursorCol, 1);
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(RowText(s, r), "row " + std::to_string(r));
}

TEST(PcScreen, ScrollByWindowHeightOrMoreClearsTheWindow) {
  // The window has six rows: 6 clears it exactly, while 7 and 500 check that a larger count does
  // not touch the rows outside.
  for (int lines : {6, 7, 500}) {
    PcScreen s;
    LabelRows(s);
    s.SetWindow(5, 10);
    s.ScrollWindowUp(lines);
    for (int r = 5; r <= 10; ++r) EXPECT_EQ(RowText(s, r), "") << lines;
    EXPECT_EQ(RowText(s, 4), "row 4");
    EXPECT_EQ(RowText(s, 11), "row 11");
  }
}

TEST(PcScreen, ScrollByNothingChangesNothing) {
  PcScreen s;
  LabelRows(s);
  // Comparing whole copies covers the cursor position as well as the cells.
  const PcScreen before = s;
  s.ScrollWindowUp(0);
  s.ScrollWindowUp(-3);
  EXPECT_EQ(s, before);
}

TEST(PcScreen, ClearWindowBlanksWindowAndHomesToItsTop) {
  PcScreen s;
  LabelRows(s);
  s.SetWindow(3, 23);
  s.Attr = MakeAttr(15, 4);
  s.Locate(12, 40);
  // Home is the window's top row 3, not row 1. White 15 on red 4 gives the blanks attribute 0x4f.
  s.ClearWindow();
  EXPECT_EQ(s.CursorRow, 3);
  EXPECT_EQ(s.CursorCol, 1);
  EXPECT_EQ(RowText(s, 2), "row 2");
  EXPECT_EQ(s.At(3, 1), (Cell{' ', 0x4f}));
  EXPECT_EQ(s.At(23, 80), (Cell{' ', 0x4f}));
  EXPECT_EQ(RowText(s, 24), "row 24");
}

TEST(PcScreen, ClearAllBlanksEverythingAndKeepsWindow) {
  PcScreen s;
  LabelRows(s);
  s.SetWindow(1, 23);
  s.Attr = MakeAttr(2, 0);
  s.Locate(20, 20);
  s.ClearAll();
  EXPECT_EQ(s.CursorRow, 1);
  EXPECT_EQ(s.CursorCol, 1);
  EXPECT_EQ(s.WindowBottom, 23);
  // Rows 24 and 25 lie outside the window and must be blank as well, unlike after ClearWindow.
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(s.At(r, 1), (Cell{' ', 2}));
}

TEST(PcScreen, UnfittingWindowIsRefused) {
  PcScreen s;
  s.SetWindow(1, 23);
  // Top above the screen, bottom below it, top under bottom, and both negative. Each is refused
  // whole rather than clamped, so 1 to 23 stays in force.
  for (auto [top, bottom] : {std::pair{0, 10}, {5, 26}, {12, 11}, {-4, -1}}) {
    s.SetWindow(top, bottom);
    EXPECT_EQ(s.WindowTop, 1);
    EXPECT_EQ(s.WindowBottom, 23);
  }
  // A window of a single row is allowed.
  s.SetWindow(25, 25);
  EXPECT_EQ(s.WindowTop, 25);
}

TEST(PcScreen, LocateClampsToScreen) {
  PcScreen s;
  s.Locate(0, -5);
  EXPECT_EQ(s.CursorRow, 1);
  EXPECT_EQ(s.CursorCol, 1);
  s.Locate(30, 81);
  EXPECT_EQ(s.CursorRow, 25);
  EXPECT_EQ(s.CursorCol, 80);
}

TEST(PcScreen, TeletypeSurvivesCursorSetOffScreen) {
  PcScreen s;
  // The cursor fields are public and can be set without Locate's clamping, so Print must bring
  // them into range before it touches a cell: 40 becomes 25 and -2 becomes 1.
  s.CursorRow = 40;
  s.CursorCol = -2;
  s.Print("A");
  EXPECT_EQ(s.At(25, 1).ch, 'A');
}

TEST(PcScreen, PutTextClipsAndLeavesCursor) {
  PcScreen s;
  s.Locate(7, 7);
  // A, B and C take columns 78 to 80; D and E are cut off, not wrapped to row 3.
  s.PutText(2, 78, "ABCDE", 0x1f);
  // Clipping on the left still counts the hidden columns: x and y fall on -1 and 0, so Z lands in
  // column 1.
  s.PutText(3, -1, "xyZ", 7);
  s.PutText(0, 1, "lost", 7);
  s.PutText(26, 1, "lost", 7);
  EXPECT_EQ(RowText(s, 2), std::string(77, ' ') + "ABC");
  EXPECT_EQ(s.At(2, 80), (Cell{'C', 0x1f}));
  EXPECT_EQ(RowText(s, 3), "Z");
  EXPECT_EQ(RowText(s, 1), "");
  EXPECT_EQ(RowText(s, 3 + 1), "");
  EXPECT_EQ(s.CursorRow, 7);
  EXPECT_EQ(s.CursorCol, 7);
}

TEST(PcScreen, FillRowWholeRowOnly) {
  PcScreen s;
  s.FillRow(24, 205, 0x1e);
  // Rows 0 and 26 do not exist and must be ignored, not moved to the nearest row.
  s.FillRow(0, 'x', 7);
  s.FillRow(26, 'x', 7);
  EXPECT_EQ(s.At(24, 1), (Cell{205, 0x1e}));
  EXPECT_EQ(s.At(24, 80), (Cell{205, 0x1e}));
  EXPECT_EQ(RowText(s, 23), "");
  EXPECT_EQ(RowText(s, 25), "");
}

TEST(PcScreen, EqualityNoticesOneCell) {
  PcScreen a, b;
  EXPECT_EQ(a, b);
  // The change is to the attribute alone and in the very last cell, so a comparison of characters
  // only, or one that stops early, would fail.
  b.At(25, 80).attr = 8;
  EXPECT_NE(a, b);
}

TEST(MakeAttr, PacksColourBackgroundAndBlink) {
  // The low four bits hold the colour, the next three the background, and 16 in the colour sets
  // the top bit for blink. So 31 on 4 is 0x80 + 0x40 + 0x0f = 0xcf, and 16 on 7 is blinking black,
  // 0xf0.
  struct {
    int fg, bg;
    uint8_t want;
  } cases[] = {{7, 0, 0x07}, {15, 4, 0x4f}, {31, 4, 0xcf}, {14, 1, 0x1e}, {16, 7, 0xf0}};
  for (const auto& c : cases) EXPECT_EQ(MakeAttr(c.fg, c.bg), c.want) << c.fg << "," << c.bg;
}

}  // namespace
