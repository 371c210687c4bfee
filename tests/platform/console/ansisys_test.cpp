// The console's ANSI interpreter against ANSI.SYS behaviour: cursor moves stop at the screen
// edges, colour state carries from one sequence to the next, erasing keeps to the text
// window, sequences may arrive in pieces, and what it does not know it swallows.
#include "platform/console/ansisys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds byte strings to the interpreter and compares the screen model's cells, attributes and
// cursor with what ANSI.SYS would show. The interpreter draws on the screen it was given but keeps
// its own colour state, and it holds an unfinished sequence from one Write to the next until Reset
// drops it. Tables cover cursor moves, colours, erasing and broken sequences; the remaining tests
// cover what depends on several writes in order.
std::string RowText(const PcScreen& s, int row) {
  std::string t;
  for (int c = 1; c <= PcScreen::Cols; ++c) t += static_cast<char>(s.At(row, c).ch);
  // For a blank row the search returns npos, and npos + 1 wraps to 0, so the result is the empty
  // string.
  return t.substr(0, t.find_last_not_of(' ') + 1);
}

void LabelRows(PcScreen& s) {
  // Rows get different texts, so a test can tell which row it sees after an erase or a scroll.
  for (int r = 1; r <= PcScreen::Rows; ++r)
    s.PutText(r, 1, "row " + std::to_string(r) + " " + std::string(60, '.'), 7);
}

// A start position, the bytes to write, and the position where the cursor must end.
struct MoveCase {
  const char* name;
  int row, col;  // start
  std::string seq;
  int wantRow, wantCol;
};

class CursorMoveTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(CursorMoveTest, EndsAt) {
  const MoveCase& c = GetParam();
  PcScreen s;
  // The window limits scrolling and erasing but not positioning: the cases still reach rows 24 and
  // 25.
  s.SetWindow(1, 23);
  AnsiSys ansi(s);
  s.Locate(c.row, c.col);
  ansi.Write(c.seq);
  EXPECT_EQ(s.CursorRow, c.wantRow);
  EXPECT_EQ(s.CursorCol, c.wantCol);
  PcScreen blank;
  blank.SetWindow(1, 23);
  blank.Locate(c.wantRow, c.wantCol);
  // The whole screen is compared with a fresh one that has the same window and cursor, so a single
  // changed cell or colour would fail.
  EXPECT_EQ(s, blank) << "a cursor move draws nothing";
}

// A missing or zero number counts as 1, and moves stop at the edge without wrapping. MovesAdd goes
// from row 10, column 10 up to row 8, right to column 13, down to row 9 and left to column 12.
// HugeNumbers needs more than 32 bits, so the parser must limit a number as it reads it.
INSTANTIATE_TEST_SUITE_P(
    Moves, CursorMoveTest,
    ::testing::Values(MoveCase{"HomeBare", 9, 9, "\x1b[H", 1, 1},
                      MoveCase{"PositionH", 1, 1, "\x1b[5;10H", 5, 10},
                      MoveCase{"PositionF", 1, 1, "\x1b[12;34f", 12, 34},
                      MoveCase{"RowOnly", 3, 3, "\x1b[7H", 7, 1},
                      MoveCase{"ColumnOnly", 3, 3, "\x1b[;7H", 1, 7},
                      MoveCase{"ZerosMeanOne", 3, 3, "\x1b[0;0H", 1, 1},
                      MoveCase{"PastScreenStopsAtEdge", 3, 3, "\x1b[99;200H", 25, 80},
                      MoveCase{"HugeNumbers", 3, 3, "\x1b[99999999999;99999999999H", 25, 80},
                      MoveCase{"StatusRowsReachable", 3, 3, "\x1b[24;1H", 24, 1},
                      MoveCase{"UpOne", 5, 5, "\x1b[A", 4, 5},
                      MoveCase{"UpZeroIsOne", 5, 5, "\x1b[0A", 4, 5},
                      MoveCase{"UpClamps", 5, 5, "\x1b[10A", 1, 5},
                      MoveCase{"DownClamps", 20, 5, "\x1b[10B", 25, 5},
                      MoveCase{"RightCount", 5, 5, "\x1b[3C", 5, 8},
                      MoveCase{"RightClamps", 5, 75, "\x1b[10C", 5, 80},
                      MoveCase{"LeftClamps", 5, 5, "\x1b[10D", 5, 1},
                      MoveCase{"LeftAtColumnOneStays", 5, 1, "\x1b[D", 5, 1},
                      MoveCase{"SaveMoveRestore", 6, 7, "\x1b[s\x1b[20;70H\x1b[u", 6, 7},
                      MoveCase{"RestoreWithoutSaveIsHome", 6, 7, "\x1b[u", 1, 1},
                      MoveCase{"MovesAdd", 10, 10, "\x1b[2A\x1b[3C\x1b[B\x1b[D", 9, 12}),
    [](const auto& info) { return std::string(info.param.name); });

struct SgrCase {
  const char* name;
  std::string seq;
  uint8_t wantAttr;
};

class SgrTest : public ::testing::TestWithParam<SgrCase> {};

TEST_P(SgrTest, TextTakesColour) {
  const SgrCase& c = GetParam();
  PcScreen s;
  AnsiSys ansi(s);
  // The X is needed because a colour sequence alone leaves no cell to look at.
  ansi.Write(c.seq + "X");
  EXPECT_EQ(s.At(1, 1), (Cell{'X', c.wantAttr}));
  EXPECT_EQ(s.Attr, 0x07) << "the colour of the door's own prints is not the interpreter's";
}

// ANSI and the PC number colours differently: ANSI blue 4 is 1 here and ANSI yellow 3 is 6, so
// 34;43 gives 0x61. Reverse swaps the two colours but leaves the bright bit with the foreground,
// so 1;7 gives 0x78. A colour set while reversed is swapped as well: 34 then appears as the
// background, 0x10. Concealed text takes the background's colour.
INSTANTIATE_TEST_SUITE_P(
    Colours, SgrTest,
    ::testing::Values(SgrCase{"Default", "", 0x07}, SgrCase{"BrightRed", "\x1b[1;31m", 0x0c},
                      SgrCase{"AnsiColourOrder", "\x1b[34;43m", 0x61},  // blue on brown
                      SgrCase{"YellowOnBlue", "\x1b[0;1;33;44m", 0x1e},
                      SgrCase{"Blink", "\x1b[5;37;41m", 0xc7},
                      SgrCase{"ResetDropsAll", "\x1b[1;5;7;31;42m\x1b[0m", 0x07},
                      SgrCase{"EmptyIsReset", "\x1b[1;33m\x1b[m", 0x07},
                      SgrCase{"StateAccumulates", "\x1b[1m\x1b[32m\x1b[44m", 0x1a},
                      SgrCase{"Reverse", "\x1b[7m", 0x70},
                      SgrCase{"ReverseKeepsBrightOnForeground", "\x1b[1;7m", 0x78},
                      SgrCase{"ColourAfterReverse", "\x1b[7m\x1b[34m", 0x10},
                      SgrCase{"Concealed", "\x1b[31;44;8m", 0x11},
                      SgrCase{"ConcealedHidesBright", "\x1b[1;8m", 0x00},
                      SgrCase{"UnknownCodesIgnored", "\x1b[1;4;32;39;49;90m", 0x0a}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnsiSys, ColourStateSurvivesBetweenWrites) {
  PcScreen s;
  AnsiSys ansi(s);
  ansi.Write("\x1b[1;36;41m");
  ansi.Write("A\r\n");
  ansi.Write("B\x1b[5m");
  ansi.Write("C");
  // Bright cyan on red is 0x4b. The later blink code adds 0x80 to it and resets nothing, which
  // gives 0xcb.
  EXPECT_EQ(s.At(1, 1).attr, 0x4b);
  EXPECT_EQ(s.At(2, 1).attr, 0x4b);
  EXPECT_EQ(s.At(2, 2).attr, 0xcb);
}

TEST(AnsiSys, KeepsItsOwnColourApartFromTheDoorsDirectPrints) {
  // The door sets the local colour directly (for its own prints) between ANSI writes; the
  // ANSI text keeps the colour its sequences gave, as on the caller's terminal.
  PcScreen s;
  AnsiSys ansi(s);
  ansi.Write("\x1b[0;36;40m");
  // Stands for a print by the door itself between two ANSI writes.
  s.Attr = MakeAttr(15, 0);
  ansi.Write("\x1b[5;36;40mX");  // a normal colour's blink form: no reset, no bright
  EXPECT_EQ(s.At(1, 1).attr, 0x83);
  EXPECT_EQ(s.Attr, MakeAttr(15, 0)) << "the door's own colour is left as it set it";
  // The door changes its colour once more, and the Y follows without a sequence, so its 0x83 can
  // come just from the interpreter's own state.
  s.Attr = MakeAttr(14, 1);
  ansi.Write("Y");
  EXPECT_EQ(s.At(1, 2).attr, 0x83);
}

TEST(AnsiSys, EraseDisplayClearsWindowWithColourAndHomes) {
  PcScreen s;
  LabelRows(s);
  s.SetWindow(1, 23);
  AnsiSys ansi(s);
  ansi.Write("\x1b[10;10H\x1b[44m\x1b[2J");
  EXPECT_EQ(s.CursorRow, 1);
  EXPECT_EQ(s.CursorCol, 1);
  for (int r = 1; r <= 23; ++r) ASSERT_EQ(RowText(s, r), "") << r;
  // The last cell of the window, erased in the blue background set before the erase, not in the
  // default colour.
  EXPECT_EQ(s.At(23, 80), (Cell{' ', 0x17}));
  EXPECT_EQ(RowText(s, 24).substr(0, 6), "row 24") << "status rows are not the file's";
}

TEST(AnsiSys, PartialEraseDisplay) {
  PcScreen s;
  LabelRows(s);
  s.SetWindow(1, 23);
  AnsiSys ansi(s);
  // Erases from the cursor to the end of the window. The cursor is in column 4, so the first three
  // characters of row 5 stay.
  ansi.Write("\x1b[5;4H\x1b[J");
  EXPECT_EQ(RowText(s, 4).substr(0, 5), "row 4");
  EXPECT_EQ(RowText(s, 5), "row");
  EXPECT_EQ(RowText(s, 6), "");
  EXPECT_EQ(RowText(s, 23), "");
  EXPECT_EQ(RowText(s, 24).substr(0, 6), "row 24");
  // Erases from the top of the window up to and including the cursor's cell, so row 3 loses its
  // first two columns. The cursor does not go home as it does after 2J.
  ansi.Write("\x1b[3;2H\x1b[1J");
  EXPECT_EQ(RowText(s, 1), "");
  EXPECT_EQ(RowText(s, 3), "  w 3 " + std::string(60, '.'));
  EXPECT_EQ(s.CursorRow, 3);
  EXPECT_EQ(s.CursorCol, 2);
}

TEST(AnsiSys, EraseLine) {
  // With the cursor in column 4, 1K blanks columns 1 to 4 and so leaves the 5 in column 5. A
  // parameter the command does not know, such as 7, must erase nothing.
  struct {
    const char* seq;
    std::string want;
  } cases[] = {
      {"\x1b[K", "row"},
      {"\x1b[0K", "row"},
      {"\x1b[1K", "    5 " + std::string(60, '.')},
      {"\x1b[2K", ""},
      {"\x1b[7K", "row 5 " + std::string(60, '.')},
  };
  for (const auto& c : cases) {
    PcScreen s;
    LabelRows(s);
    AnsiSys ansi(s);
    ansi.Write("\x1b[5;4H\x1b[41m");
    ansi.Write(c.seq);
    EXPECT_EQ(RowText(s, 5), c.want) << c.seq + 1;
    EXPECT_EQ(RowText(s, 4).substr(0, 5), "row 4");
    EXPECT_EQ(s.CursorCol, 4);
  }
  PcScreen s;
  AnsiSys ansi(s);
  ansi.Write("\x1b[5;4H\x1b[41m\x1b[K");
  EXPECT_EQ(s.At(5, 80), (Cell{' ', 0x47})) << "erased with the current colour";
  // The cell just left of the cursor keeps its old colour, so the erase starts exactly at the
  // cursor.
  EXPECT_EQ(s.At(5, 3), (Cell{' ', 0x07}));
}

TEST(AnsiSys, TextScrollsInsideWindow) {
  PcScreen s;
  LabelRows(s);
  s.SetWindow(1, 23);
  AnsiSys ansi(s);
  ansi.Write("\x1b[23;1Hlast\r\nnew");
  // The text overwrote the first four characters of "row 23", and the line feed in the window's
  // last row then moved it up to row 22. Row 24 lies outside the window and stays.
  EXPECT_EQ(RowText(s, 22), "last23 " + std::string(60, '.'));
  EXPECT_EQ(RowText(s, 23), "new");
  EXPECT_EQ(RowText(s, 24).substr(0, 6), "row 24");
}

// Byte streams that must give the same screen however they are cut into writes.
const char* const Streams[] = {
    "\x1b[2J\x1b[1;33;44mHello\x1b[5;10HWorld\x1b[0m\r\n",
    "\x1b[12;34fX\x1b[s\x1b[3A\x1b[2DY\x1b[uZ\x1b[K",
    "ab\x1b[?25lcd\x1b[=7hef\x1b[6ngh\x1b"
    "7ij",
    "\x1b\x1b[31mred\x1b[1;7;5mrev\x1b[mplain\tTab",
};

TEST(AnsiSys, SplitSequencesGiveTheSameScreen) {
  for (const char* stream : Streams) {
    const std::string bytes = stream;
    PcScreen whole;
    AnsiSys(whole).Write(bytes);
    // Pieces of one byte cut the stream at every possible place; the longer ones leave some
    // sequences whole and split others.
    for (size_t piece : {1u, 2u, 3u, 5u}) {
      PcScreen split;
      AnsiSys ansi(split);
      for (size_t at = 0; at < bytes.size(); at += piece) ansi.Write(bytes.substr(at, piece));
      EXPECT_EQ(split, whole) << "piece " << piece << " of stream " << (bytes.c_str() + 1);
    }
  }
}

TEST(AnsiSys, PositionSplitInsideNumber) {
  PcScreen s;
  AnsiSys ansi(s);
  ansi.Write("\x1b");
  ansi.Write("[1");
  ansi.Write("2;3");
  ansi.Write("4");
  // Nothing moves until the final letter arrives. The numbers 12 and 34 were both cut between
  // their digits and must be joined again.
  EXPECT_EQ(s.CursorRow, 1);
  ansi.Write("H");
  EXPECT_EQ(s.CursorRow, 12);
  EXPECT_EQ(s.CursorCol, 34);
}

TEST(AnsiSys, UnknownAndBrokenSequences) {
  // An unknown sequence disappears up to its final byte. A control byte inside one ends it and
  // still does its own work: after the carriage return the C overwrites the A. A graphics byte
  // ends it and is printed, and a new escape drops the unfinished one, so just the move by three
  // columns counts.
  struct {
    const char* name;
    std::string bytes;
    std::string wantRow1;
  } cases[] = {
      {"PrivateMode", "A\x1b[?25lB", "AB"},
      {"DosMode", "A\x1b[=7hB", "AB"},
      {"UnknownFinal", "A\x1b[1;2XB", "AB"},
      {"DeviceStatus", "A\x1b[6nB", "AB"},
      {"TwoByteEscape",
       "A\x1b"
       "cB",
       "AB"},
      {"WithIntermediate", "A\x1b[1 qB", "AB"},
      {"Overlong", "A\x1b[" + std::string(200, '1') + "mB", "AB"},
      {"ControlBreaksOff", "AB\x1b[12\rC", "CB"},
      {"StrayEscapeBeforeControl", "AB\x1b\rC", "CB"},
      {"GraphicsByteBreaksOff", "A\x1b[3\xdb", "A\xdb"},
      {"EscRestarts", "A\x1b[12\x1b[3CB", "A   B"},
  };
  for (const auto& c : cases) {
    PcScreen s;
    AnsiSys ansi(s);
    ansi.Write(c.bytes);
    EXPECT_EQ(RowText(s, 1), c.wantRow1) << c.name;
    EXPECT_EQ(s.Attr, 7) << c.name;
  }
}

TEST(AnsiSys, EraseWithCursorSetOffScreenIsHarmless) {
  PcScreen s;
  AnsiSys ansi(s);
  // These fields are open to anyone, so the erase commands must check them before using them as a
  // cell position.
  s.CursorRow = 0;
  s.CursorCol = 200;
  ansi.Write("\x1b[K\x1b[1K\x1b[2K\x1b[J\x1b[1J");
  s.CursorRow = 26;
  ansi.Write("\x1b[K\x1b[1J");
  PcScreen untouched;
  untouched.CursorRow = 26;
  untouched.CursorCol = 200;
  EXPECT_EQ(s, untouched);
}

TEST(AnsiSys, TabGoesToNextStopOfEight) {
  PcScreen s;
  AnsiSys ansi(s);
  ansi.Write("A\tB\tC\t\tD");
  // Stops are at columns 9, 17, 25 and 33. C stands in column 17, so two tabs take D to column 33,
  // with 15 blanks between.
  EXPECT_EQ(RowText(s, 1), "A" + std::string(7, ' ') + "B" + std::string(7, ' ') + "C" +
                               std::string(15, ' ') + "D");
  ansi.Write("\x1b[2;80H\tE");
  // There is no stop after column 80, so the tab wraps to the start of the next row.
  EXPECT_EQ(s.At(3, 1).ch, 'E');
}

TEST(AnsiSys, ResetDropsHalfReadSequence) {
  PcScreen s;
  AnsiSys ansi(s);
  ansi.Write("\x1b[12;3");
  ansi.Reset();
  ansi.Write("4H");
  // With the beginning of the sequence forgotten, the rest is plain text, printed at the home
  // position where the cursor still is.
  EXPECT_EQ(RowText(s, 1), "4H");
}

TEST(AnsiSys, ResetForgetsReverse) {
  PcScreen s;
  AnsiSys ansi(s);
  ansi.Write("\x1b[47;30;7m");  // reversed black on white shows as the default colour
  ASSERT_EQ(s.Attr, 0x07);
  ansi.Reset();
  ansi.Write("\x1b[34mX");
  // Blue must be the foreground. If reverse outlived the reset, it would land in the background
  // instead.
  EXPECT_EQ(s.At(1, 1).attr, 0x01);
}

TEST(AnsiSys, BellAndControlsReachTeletype) {
  PcScreen s;
  AnsiSys ansi(s);
  ansi.Write("AB\bC\a\r\nD");
  // The backspace steps back onto the B, which the C then replaces. The bell is counted and takes
  // up no cell.
  EXPECT_EQ(RowText(s, 1), "AC");
  EXPECT_EQ(RowText(s, 2), "D");
  EXPECT_EQ(s.BellCount, 1);
}

}  // namespace
