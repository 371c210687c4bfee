// The sysop's two interruptions of a question: a chat on one shared screen, and a shell.
// Both snapshot the sysop's screen first and rebuild it on both sides afterwards, and
// both hand the waiting question back its half-typed answer.
#include "framework/chat.h"

#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "framework/errortrap.h"
#include "framework/input.h"  // a chat is a nested input: it reads keys through it
#include "output/colorprint.h"
#include "output/errorreport.h"
#include "output/localscreen.h"
#include "output/statusline.h"
#include "platform/console/console.h"
#include "platform/dos/clock.h"
#include "platform/dos/dos.h"
#include "platform/line/carrier.h"

namespace {

// hh:mm of the clock now.
std::string ClockMinutes() {
  return ClockText(TheClock().Now()).substr(0, 5);
}

// What a chat or a shell puts back for the question it interrupted.
struct Interrupted {
  int16_t row = Output.CursorRow;
  int16_t col = Output.CursorCol;
  std::string answer = Input.InputLine;

  void Restore() const {
    Output.CursorRow = row;
    Output.CursorCol = col;
    COLORPRINT("", 15, 0, 0, 0, row, col, 0, 0, 0, 0);
    Input.InputLine = answer;
  }
};

void SysopChatBody() {
  const int16_t savedDisplay = Caller.LocalDisplay;
  Caller.LocalDisplay = -1;  // the chat is always shown to the sysop
  ScreenBuffer screen{};
  SCRSAVE(screen, 0, 1);
  const Interrupted question;

  CLRSCR(0);
  std::string banner = "Sysop CHAT Active At ";
  banner += ClockMinutes();
  COLORPRINT(banner, 15, 0, 0, 0, Output.CursorRow, Output.CursorCol, 1, 0, 0, 0);
  const int startMinute = MinuteOfDayNow();

  Input.ChatActive = 1;
  Output.CursorRow = 3;
  Output.CursorCol = 1;
  Console& con = TheConsole();
  con.Locate(Output.CursorRow, Output.CursorCol);
  // Only the sysop's Esc ends the chat; the caller's bytes never reach the hot keys.
  while (Input.InputLine != "\x1b") {
    GETINPUT(0, 0, 10, 0, 1, "", 11, 0, 0, 0, 1);
    con.Locate(Output.CursorRow, Output.CursorCol);
  }

  Input.InputLine.clear();
  NEWLINE(2);
  std::string ended = "Sysop CHAT Ended At ";
  ended += ClockMinutes();
  COLORPRINT(ended, 15, 0, 0, 0, Output.CursorRow, Output.CursorCol, 1, 0, 0, 0);
  int length = MinuteOfDayNow() - startMinute;
  if (length < 0) length += 1440;  // the chat passed midnight
  // The minutes spent chatting are given back to the caller.
  Time.TimeAdjust = static_cast<int16_t>(Time.TimeAdjust - length);
  STATUSLINE();

  Input.ChatActive = 0;
  Caller.LocalDisplay = savedDisplay;
  if (savedDisplay == 0) {
    con.SetColor(7, 0);
    con.SetWindow(1, 25);
    con.Cls();
  }
  PAUSE();
  REDRAW(screen);
  question.Restore();
}

void DosShellBody() {
  ScreenBuffer screen{};
  SCRSAVE(screen, 0, 1);
  const Interrupted question;

  NEWLINE(1);
  COLORPRINT("Sysop has exited to DOS ...", 12, 0, 0, 0, 0, 0, 1, 0, 0, 0);
  NEWLINE(1);
  Console& con = TheConsole();
  con.SetWindow(1, 25);
  con.Cls();
  RunInteractiveShell();
  // A signal from the BBS, or a hang-up seen while a console's shell ran, ends the call
  // here rather than after a welcome back nobody is there to read.
  CarrierSafePoint();
  con.Cls();
  // The caller's wait is not idle time.
  Input.LastActivity = SECONDSOFDAY();

  CLRSCR(0);
  NEWLINE(2);
  COLORPRINT("I'm back. Thanks for waiting!", 11, 0, 0, 0, 0, 0, 1, 1, 0, 0);
  PAUSE();
  REDRAW(screen);
  question.Restore();
}

void RedrawBody(const ScreenBuffer& buffer) {
  CLRSCR(0);
  std::string run;
  int prevFg = 0, prevBg = 0, prevBlink = 0;
  // The first cell's colour as it comes, +16 of a blinking cell included.
  ATTRSPLIT(prevFg, prevBg, buffer[0] >> 8);
  for (int row = 1; row <= 23; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const uint16_t cell = buffer[static_cast<size_t>((row - 1) * 80 + (col - 1))];
      const int attribute = cell >> 8;
      const char ch = static_cast<char>(cell & 0xFF);
      int colour = 0, bg = 0;
      ATTRSPLIT(colour, bg, attribute);
      const int blink = colour > 15 ? 1 : 0;
      const int fg = colour > 15 ? colour - 16 : colour;
      if (fg == prevFg && bg == prevBg && blink == prevBlink) {
        run += ch;
      } else {
        COLORPRINT(run, prevFg, prevBg, prevBlink, 0, 0, 0, 0, 0, 0, 0);
        COLORPRINT(std::string(1, ch), fg, bg, blink, 0, 0, 0, 0, 0, 0, 0);
        run.clear();
      }
      prevFg = fg;
      prevBg = bg;
      prevBlink = blink;
      if (col == 80) {
        COLORPRINT(run, fg, bg, blink, 0, 0, 0, row < 23 ? 1 : 0, 0, 0, 0);
        run.clear();
      }
    }
  }
  // The local teletype wraps as soon as column 80 is written, so the replay scrolls the
  // sysop's window; the snapshot itself puts the sysop's rows back exactly.
  if (Caller.LocalDisplay == -1) {
    PcScreen& local = TheConsole().Screen;
    for (int row = 1; row <= 23; ++row)
      for (int col = 1; col <= 80; ++col) {
        const uint16_t cell = buffer[static_cast<size_t>((row - 1) * 80 + (col - 1))];
        local.At(row, col) =
            Cell{static_cast<uint8_t>(cell & 0xFF), static_cast<uint8_t>(cell >> 8)};
      }
  }
}

}  // namespace

void SYSOPCHAT() {
  TRAP(Location::GetInput, [] { SysopChatBody(); });
}

void DOSSHELL() {
  TRAP(Location::GetInput, [] { DosShellBody(); });
}

void REDRAW(const ScreenBuffer& buffer) {
  TRAP(Location::Redraw, [&] { RedrawBody(buffer); });
}
