// Rows 24 and 25 of the sysop's screen.  Both pictures are written cell by cell into the
// screen model, so the arrows of the key help (bytes 24 to 27, one of them ESC) are glyphs
// and never reach the ANSI interpreter.
//
// Status line:
//   24: node (14 on 4) "(" speed [E] ") " name ... title+version ... used 70-73, next 74,
//       logon time 75-79
//   25: G|A, "(" last date ")  " at 3, Sec at 15, Times On at 27, Up:Dn, HOME=Help at 60,
//       time left 70-73, clock 75-79
#include "output/statusline.h"

#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "output/colorprint.h"
#include "platform/console/console.h"
#include "platform/dos/clock.h"

namespace {

constexpr uint8_t BarAttr = 0x70;   // black on white
constexpr uint8_t NodeAttr = 0x4E;  // yellow on red
constexpr uint8_t BlinkBarAttr = 0xF0;

// Writes text at (row, col) in attr, clipped at column 80; returns the column after it.
int Put(int row, int col, const std::string& text, uint8_t attr) {
  PcScreen& screen = TheConsole().Screen;
  for (unsigned char ch : text) {
    if (col >= 1 && col <= PcScreen::Cols) screen.At(row, col) = Cell{ch, attr};
    ++col;
  }
  return col;
}

void BlankRows() {
  PcScreen& screen = TheConsole().Screen;
  for (int row = 24; row <= 25; ++row)
    for (int col = 1; col <= PcScreen::Cols; ++col) screen.At(row, col) = Cell{' ', BarAttr};
}

// A one-digit node keeps the field two columns wide.
int PutNode() {
  std::string node = std::to_string(Caller.NodeNumber);
  if (Caller.NodeNumber >= 0 && Caller.NodeNumber <= 9) node += ' ';
  return Put(24, 1, node, NodeAttr);
}

// Three columns ending in column 73, wider to the left when the number needs it.
void PutMinutes(int row, int value) {
  std::string text = std::to_string(value);
  if (text.size() < 3) text.insert(0, 3 - text.size(), ' ');
  Put(row, 74 - static_cast<int>(text.size()), text, BarAttr);
}

// "##,###", "#,###", "###", "##", or " d " by size.
std::string TimesOnText(int n) {
  std::string digits = std::to_string(n);
  if (n < 0) return digits;
  if (n <= 9) return " " + digits + " ";
  if (n >= 1000) digits.insert(digits.size() - 3, 1, ',');
  return digits;
}

void Begin() {
  Console& con = TheConsole();
  con.ShowCursor(false);
  con.SetWindow(1, 25);
  BlankRows();
}

// Puts the window, colour and cursor back where the door's output expects them.
void Finish() {
  Console& con = TheConsole();
  con.SetWindow(1, 23);
  con.SetColor(15, 0);
  con.Locate(Output.CursorRow, Output.CursorCol);
  con.ShowCursor(true);
  con.Refresh();
}

void DrawStatusLine() {
  Begin();
  Output.HelpLineShown = 0;
  const bool pcboard = Caller.DropFileKind == KindPcboardSys || Caller.DropFileKind == KindUsersSys;

  int col = PutNode();
  std::string speed = "(";
  speed += Caller.ConnectSpeed;
  if (Caller.LocalMode == 0 && Caller.ErrorCorrected != 0) speed += 'E';
  speed += ") ";
  col = Put(24, col, speed, BarAttr);
  col = Put(24, col, Caller.UserName, BarAttr);

  std::string title = Identity.ProductTitle;
  title += Identity.VersionText;
  int span = 79 - static_cast<int>(title.size());
  int c = span >= 0 ? span / 2 : -((1 - span) / 2);  // rounded down, also below zero
  Put(24, col > c ? col + 2 : c, title, BarAttr);

  PutMinutes(24, Caller.MinutesUsed);
  if (pcboard) Put(24, 74, Caller.SysopNext, BlinkBarAttr);
  Put(24, 75, Caller.LogonTime, BarAttr);

  Put(25, 1, Caller.AnsiActive == -1 ? "G" : "A", BarAttr);
  std::string lastOn = "(";
  lastOn += Caller.LastDateOn;
  lastOn += ")  ";
  Put(25, 3, lastOn, BarAttr);
  std::string sec = "Sec(0)=";
  sec += std::to_string(Caller.SecurityLevel);
  Put(25, 15, sec, BarAttr);
  std::string times = "Times On=";
  times += TimesOnText(Caller.TimesOn);
  times += "  Up:Dn=";
  times += std::to_string(Caller.TotalUploads);
  times += ':';
  times += std::to_string(Caller.TotalDownloads);
  Put(25, 27, times, BarAttr);
  Put(25, 60, "HOME=Help", BarAttr);
  PutMinutes(25, Time.TimeLeft);
  Put(25, 75, ClockText(TheClock().Now()).substr(0, 5), BarAttr);
  Finish();
}

const std::string PcboardLegend =
    "ALT-N = NEXT   ALT-X = DOS    \x18 = Time+   \x19 = Time-   \x1a = Level+   \x1b = Level-";
const std::string OtherLegend =
    " \x18 = Add Time     \x19 = Subtract Time     \x1a = Add Level     \x1b = Subtract Level ";
const std::string FunctionKeys =
    "  F3=Print[ ]  F4=Page[ ]  F5=Shell  F7=Alarm[ ]  F8=Dump  F9=Display  F10=Chat";

void DrawHelpLine() {
  Begin();
  const bool pcboard = Caller.DropFileKind == KindPcboardSys || Caller.DropFileKind == KindUsersSys;
  int col = PutNode();
  Put(24, col, pcboard ? PcboardLegend : OtherLegend, BarAttr);
  Put(25, 1, FunctionKeys, BarAttr);
  auto mark = [](int16_t flag) { return flag == -1 ? std::string("Y") : std::string("N"); };
  Put(25, 12, mark(Caller.PrinterOn), BarAttr);
  Put(25, 24, mark(Caller.PageBell), BarAttr);
  Put(25, 47, mark(Caller.CallerAlarm), BarAttr);
  Finish();
}

}  // namespace

void STATUSLINE() {
  OutputRoutine(OutputLocation::StatusLine, [] {
    TIMELEFT();
    if (Caller.LocalDisplay != -1) return;
    DrawStatusLine();
  });
}

void HELPLINE() {
  OutputRoutine(OutputLocation::HelpLine, [] {
    if (Output.HelpLineShown == 0) {
      Output.HelpLineShown = 1;
      if (Caller.LocalDisplay == -1) DrawHelpLine();
    } else {
      Output.HelpLineShown = 0;
      if (Caller.LocalDisplay == -1) STATUSLINE();
    }
  });
}
