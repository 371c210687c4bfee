// The sysop's rows 24 and 25: every field, column and colour of the status line and the
// key help, read back from the screen model cell by cell.
#include "output/statusline.h"

#include <gtest/gtest.h>

#include <string>

#include "support/door_fixture.h"

namespace {

// Sets up a caller with known values, draws the status line or the key help, and reads rows 24 and
// 25 back as text and as attributes. STATUSLINE works out the minutes used and left and, with the
// local display on, draws and clears HelpLineShown. HELPLINE flips that flag and shows the picture
// that goes with it, so calling it twice returns to the status line. Tests change caller fields
// between SetUp and the call, since the values are read when the line is drawn.
constexpr uint8_t Bar = 0x70;   // black on white
constexpr uint8_t Node = 0x4E;  // yellow on red

// An 80-column row with the given texts placed at their 1-based columns.
std::string Row(std::initializer_list<std::pair<int, std::string>> parts) {
  std::string row(80, ' ');
  // Replaces as many characters as it inserts, so the row stays 80 long as long as a text ends by
  // column 80. Columns not named stay blank and are compared as blanks.
  for (const auto& [col, text] : parts) row.replace(col - 1, text.size(), text);
  return row;
}

class StatusLineTest : public DoorTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, so that the values below are the ones that last.
    DoorTest::SetUp();
    // The clock reads 10:20:30, minute 620 of the day.
    Identity.ProductTitle = "Postmeter ";
    Identity.VersionText = "v1.0";  // 14 bytes: centred at column 32
    // Flags here use -1 for on and 0 for off.
    Caller.LocalDisplay = -1;
    Caller.LocalMode = 0;
    Caller.AnsiActive = -1;
    Caller.DropFileKind = KindPcboardSys;
    Caller.NodeNumber = 7;
    Caller.ConnectSpeed = "14400";
    Caller.ErrorCorrected = 1;
    Caller.UserName = "JOHN DOE";
    // Minute 575 is 09:35, the same moment as LogonTime, so the line must show 45 minutes used.
    Caller.LogonMinute = 620 - 45;
    Caller.LogonTime = "09:35";
    Caller.SysopNext = "N";
    Caller.LastDateOn = "03-14-94";
    Caller.SecurityLevel = 110;
    Caller.TimesOn = 7;
    Caller.TotalUploads = 3;
    Caller.TotalDownloads = 12;
    Caller.MinutesLeft = 58;
    // Equal to the clock's minute, so no time has passed in the door and the full 58 minutes are
    // left.
    Time.DoorStartMinute = 620;
    // A place well away from rows 24 and 25, so a cursor left behind by the drawing is noticed.
    Output.CursorRow = 6;
    Output.CursorCol = 12;
  }
  const PcScreen& Screen() { return TheConsole().Screen; }
  // Trailing blanks are kept, so index col - 1 is column col in the tests below.
  std::string Text(int row) {
    std::string s;
    for (int col = 1; col <= 80; ++col) s += static_cast<char>(Screen().At(row, col).ch);
    return s;
  }
  uint8_t Attr(int row, int col) { return Screen().At(row, col).attr; }
  // Every cell of the row from..to has this attribute.
  void ExpectAttr(int row, int from, int to, uint8_t attr) {
    for (int col = from; col <= to; ++col) EXPECT_EQ(Attr(row, col), attr) << row << "," << col;
  }
  // The door's output expects these after either picture.
  void ExpectHandedBack() {
    // Rows 24 and 25 must lie outside the window again, or the door's next scroll would carry them
    // along.
    EXPECT_EQ(Screen().WindowTop, 1);
    EXPECT_EQ(Screen().WindowBottom, 23);
    EXPECT_TRUE(Screen().CursorVisible);
    EXPECT_EQ(Screen().CursorRow, Output.CursorRow);
    EXPECT_EQ(Screen().CursorCol, Output.CursorCol);
    EXPECT_EQ(Screen().Attr, 0x0F);
  }
};

TEST_F(StatusLineTest, DrawsEveryFieldInPlace) {
  // Set beforehand to show that drawing the status line clears it.
  Output.HelpLineShown = 1;
  STATUSLINE();
  EXPECT_EQ(Text(24),
            Row({{1, "7 (14400E) JOHN DOE"}, {32, "Postmeter v1.0"}, {71, " 45"}, {74, "N09:35"}}));
  EXPECT_EQ(Text(25), Row({{1, "G (03-14-94)"},
                           {15, "Sec(0)=110"},
                           {27, "Times On= 7   Up:Dn=3:12"},
                           {60, "HOME=Help"},
                           {71, " 58"},
                           {75, "10:20"}}));
  ExpectAttr(24, 1, 2, Node);
  ExpectAttr(24, 3, 73, Bar);
  // 0xF0 is the bar's 0x70 with the blink bit 0x80 added.
  EXPECT_EQ(Attr(24, 74), 0xF0);  // the sysop-next flag blinks
  ExpectAttr(24, 75, 80, Bar);
  ExpectAttr(25, 1, 80, Bar);
  EXPECT_EQ(Output.HelpLineShown, 0);
  EXPECT_EQ(Caller.MinutesUsed, 45);
  EXPECT_EQ(Time.TimeLeft, 58);
  ExpectHandedBack();
}

TEST_F(StatusLineTest, FieldFormats) {
  // Cases are a change to the standard caller and the text expected from one column on. The
  // four-digit minutes case crosses midnight: logon minute 620 - 1234 + 1440 = 826 is later than
  // the clock's 620, and 620 - 826 + 1440 gives 1234 again. Time that has run out shows as 0, not
  // as a negative number.
  const struct {
    const char* name;
    std::function<void()> set;
    int row, col;
    std::string shown;
  } cases[] = {
      {"two-digit node", [] { Caller.NodeNumber = 12; }, 24, 1, "12(14400E)"},
      {"three-digit minutes used", [] { Caller.LogonMinute = 620 - 345 + 0; }, 24, 70, " 345N"},
      {"four-digit minutes used", [] { Caller.LogonMinute = 620 - 1234 + 1440; }, 24, 69, " 1234N"},
      {"no E on a local call", [] { Caller.LocalMode = 1; }, 24, 3, "(14400) JOHN"},
      {"no E without error correction", [] { Caller.ErrorCorrected = 0; }, 24, 3, "(14400) JOHN"},
      {"sysop-next only for PCBoard", [] { Caller.DropFileKind = KindDoorSys; }, 24, 73, "5 09:35"},
      {"USERS.SYS is PCBoard too", [] { Caller.DropFileKind = KindUsersSys; }, 24, 73, "5N09:35"},
      {"plain caller", [] { Caller.AnsiActive = 0; }, 25, 1, "A ("},
      {"times on 42", [] { Caller.TimesOn = 42; }, 25, 27, "Times On=42  Up:Dn"},
      {"times on 512", [] { Caller.TimesOn = 512; }, 25, 27, "Times On=512  Up:Dn"},
      {"times on 1234", [] { Caller.TimesOn = 1234; }, 25, 27, "Times On=1,234  Up:Dn"},
      {"times on 12345", [] { Caller.TimesOn = 12345; }, 25, 27, "Times On=12,345  Up:Dn"},
      {"times on 0", [] { Caller.TimesOn = 0; }, 25, 27, "Times On= 0   Up:Dn"},
      {"four-digit level", [] { Caller.SecurityLevel = 9999; }, 25, 15, "Sec(0)=9999 "},
      {"four-digit time left", [] { Caller.MinutesLeft = 2000; }, 25, 69, " 2000 10:20"},
      {"time left run out", [] { Time.TimeAdjust = 100; }, 25, 70, "   0 10:20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the standard caller back, because the previous case's change would otherwise still be
    // in force.
    SetUp();
    c.set();
    STATUSLINE();
    EXPECT_EQ(Text(c.row).substr(c.col - 1, c.shown.size()), c.shown);
  }
}

TEST_F(StatusLineTest, ALongNameMovesTheTitleTwoColumnsPastIt) {
  Caller.UserName = std::string(30, 'N');  // ends in column 41, past the centre 32
  STATUSLINE();
  // The name starts in column 12, so 30 letters end in column 41. Two blanks follow and the title
  // starts in column 44.
  EXPECT_EQ(Text(24).substr(40, 18), "N  Postmeter v1.0 ");

  // A name far too long is cut at the screen's edge and leaves row 25 alone.
  Caller.UserName = std::string(120, 'M');
  STATUSLINE();
  // Columns 12 to 69, the stretch of the name ahead of the minutes used.
  EXPECT_EQ(Text(24).substr(11, 58), std::string(58, 'M'));
  EXPECT_EQ(Text(25).substr(0, 3), "G (");
}

TEST_F(StatusLineTest, WithTheDisplayOffOnlyTheTimesAreUpdated) {
  Caller.LocalDisplay = 0;
  // Screen() returns a reference to the live screen, so a copy is needed to have something to
  // compare with.
  const PcScreen before = Screen();
  Output.HelpLineShown = 1;
  STATUSLINE();
  EXPECT_TRUE(Screen() == before);
  EXPECT_EQ(Caller.MinutesUsed, 45);
  EXPECT_EQ(Time.TimeLeft, 58);
  // The help is still marked as shown, because no status line was drawn over it.
  EXPECT_EQ(Output.HelpLineShown, 1);
}

TEST_F(StatusLineTest, NothingReachesTheCaller) {
  OpenRemote();
  STATUSLINE();
  // The first call shows the key help and the second the status line, so both pictures are tried
  // with a caller on the line.
  HELPLINE();
  HELPLINE();
  EXPECT_EQ(line_->sent, "");
}

TEST_F(StatusLineTest, KeyHelpForPcboard) {
  Caller.PrinterOn = -1;
  Caller.PageBell = 0;
  Caller.CallerAlarm = -1;
  HELPLINE();
  EXPECT_EQ(Output.HelpLineShown, 1);
  // Bytes 0x18 to 0x1b are the arrows up, down, right and left of code page 437. They stand in the
  // cells as characters, so 0x1b starts no escape sequence here.
  EXPECT_EQ(Text(24),
            "7 ALT-N = NEXT   ALT-X = DOS    \x18 = Time+   \x19 = Time-   \x1a = "
            "Level+   \x1b = Level- ");
  EXPECT_EQ(Text(25),
            "  F3=Print[Y]  F4=Page[N]  F5=Shell  F7=Alarm[Y]  F8=Dump  F9=Display  "
            "F10=Chat ");
  ExpectAttr(24, 1, 2, Node);
  ExpectAttr(24, 3, 80, Bar);
  ExpectAttr(25, 1, 80, Bar);
  ExpectHandedBack();

  // HOME again puts the status line back.
  HELPLINE();
  EXPECT_EQ(Output.HelpLineShown, 0);
  EXPECT_EQ(Text(25).substr(59, 9), "HOME=Help");
  ExpectHandedBack();
}

TEST_F(StatusLineTest, KeyHelpForOtherKinds) {
  Caller.DropFileKind = KindDoorSys;
  Caller.NodeNumber = 12;
  Caller.PrinterOn = 0;
  Caller.PageBell = -1;
  Caller.CallerAlarm = 1;  // only -1 counts as on
  HELPLINE();
  // Without a PCBoard drop file the two ALT keys are missing and the arrows get longer labels.
  EXPECT_EQ(Text(24),
            "12 \x18 = Add Time     \x19 = Subtract Time     \x1a = Add Level     "
            "\x1b = Subtract Level  ");
  EXPECT_EQ(Text(25).substr(0, 48), "  F3=Print[N]  F4=Page[Y]  F5=Shell  F7=Alarm[N]");
}

TEST_F(StatusLineTest, KeyHelpFlipsEvenWithTheDisplayOff) {
  Caller.LocalDisplay = 0;
  const PcScreen before = Screen();
  HELPLINE();
  // The flag follows the key even though nothing is drawn, so a second press still returns it to
  // 0.
  EXPECT_EQ(Output.HelpLineShown, 1);
  HELPLINE();
  EXPECT_EQ(Output.HelpLineShown, 0);
  EXPECT_TRUE(Screen() == before);
}

}  // namespace
