// Clears from a position to the end of its line on both screens, then puts the output
// position back where it was before the call.
#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "output/colorprint.h"
#include "platform/console/console.h"
#include "platform/line/line.h"

namespace {

void ClrEolBody(int row, int col, int bg) {
  if (row < 1 || row > 23 || col < 1 || col > 80) return;
  // The position to come back to: the caller's cursor is moved to (row, col) first.
  const int backRow = Output.CursorRow, backCol = Output.CursorCol;
  const std::string e = ColorSequence(15, bg) + "\x1b[0K";
  if (Caller.LocalDisplay == -1) {
    // No line end after the erase: on the window's last row it would scroll the
    // sysop's screen away from the caller's.
    TheConsole().Locate(row, col);
    TheConsole().Write(e);
  }
  if (Caller.LocalMode == 0) {
    COLORPRINT("", 0, 0, 0, 0, row, col, 0, 0, 0, 0);
    // A plain-text terminal cannot erase a line; escape bytes would only show as litter.
    if (Caller.AnsiActive == -1) SendOutput(e);
  }
  COLORPRINT("", 0, 0, 0, 0, backRow, backCol, 0, 0, 0, 0);
  TheConsole().Locate(Output.CursorRow, Output.CursorCol);
}

}  // namespace

void CLREOL(int row, int col, int bg) {
  OutputRoutine(OutputLocation::ClrEol, [&] { ClrEolBody(row, col, bg); });
}
