// Draws a fixed page through the colour-code writer, waits for a key, answers it and ends.
// The end-to-end tests read the page back.  Usage: colorprint_demo [ansi|mono|plain|sysop]
//   ansi, mono, plain: a remote caller on standard input and output (with colour, ANSI
//                      without colour, plain text); one key from the caller ends it.
//   sysop:             a local call on the sysop's terminal, with the status line; "h"
//                      switches to the key help and back, "q" ends it.
#include <cstring>
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "output/colorprint.h"
#include "output/statusline.h"
#include "platform/console/console.h"
#include "platform/dos/clock.h"
#include "platform/dos/errors.h"
#include "platform/line/line.h"

namespace {

void Page() {
  CLRSCR(0);
  COLORPRINT("Postmeter colour check", 14, 1, 0, 0, 2, 10, 0, 0, 0, 0);
  COLORPRINT("blinking red", 12, 0, 1, 0, 4, 5, 0, 0, 0, 0);
  COLORPRINT("dim blink", 3, 0, 1, 0, 4, 30, 0, 0, 0, 0);
  COLORPRINT("Ratio @42@ of ^100^, *{dim{ and %~blue~ done", 7, 0, 0, 0, 6, 1, 0, 0, 0, 1);
  COLORPRINT("first line", 10, 0, 0, 0, 8, 1, 1, 0, 0, 0);
  COLORPRINT("second line", 11, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  COLORPRINT("XXXXXXXXXXXXXXXXXXXX", 15, 0, 0, 0, 11, 1, 0, 0, 0, 0);
  CLREOL(11, 6, 0);
  COLORPRINT("centred", 13, 0, 0, 0, 13, 0, 0, 1, 0, 0);
  COLORPRINT("upper", 15, 4, 0, 0, 14, 70, 0, 0, 1, 0);
  COLORPRINT(" Press [%}ENTER}] To Continue ", 12, 0, 0, 1, 23, 1, 0, 1, 0, 1);
}

int Run(const std::string& mode) {
  Caller.LocalMode = 0;
  Caller.LocalDisplay = 0;
  Caller.AnsiActive = mode == "plain" ? 0 : -1;
  Caller.GraphicsMode = mode == "ansi" ? -1 : 0;
  int irq = 0;
  SerialOpen(1, irq, 8, 0, 0, 3, 1);
  if (irq != FossilSignature) return 2;
  Page();
  // One key from the caller; the wait blocks in poll, it never spins.
  for (int waited = 0; waited < 60; ++waited) {
    if (TheClock().WaitReadable({LinePollFd()}, 1.0) && CharWaiting()) {
      std::string answer = "key ";
      answer += static_cast<char>(ReadChar());
      COLORPRINT(answer, 15, 0, 0, 0, 15, 1, 1, 0, 0, 0);
      SerialClose();
      return 0;
    }
    if (CarrierLost()) break;
  }
  SerialClose();
  return 3;
}

// The local screen: the page as the sysop sees it, with the status rows below it.
int RunSysop() {
  Caller.LocalMode = 1;
  Caller.LocalDisplay = -1;
  Caller.AnsiActive = -1;
  Caller.GraphicsMode = -1;
  Caller.DropFileKind = KindPcboardSys;
  Caller.NodeNumber = 7;
  Caller.ConnectSpeed = "38400";
  Caller.ErrorCorrected = 1;
  Caller.UserName = "JOHN DOE";
  Caller.SysopNext = "N";
  Caller.LogonTime = "09:35";
  Caller.LastDateOn = "03-14-94";
  Caller.SecurityLevel = 110;
  Caller.TimesOn = 1234;
  Caller.TotalUploads = 3;
  Caller.TotalDownloads = 12;
  Caller.PrinterOn = -1;
  Identity.ProductTitle = "Postmeter ";
  Identity.VersionText = "v1.0";
  const int now = MinuteOfDayNow();
  Caller.LogonMinute = static_cast<int16_t>((now + 1440 - 45) % 1440);
  Caller.MinutesLeft = 58;
  Time.DoorStartMinute = static_cast<int16_t>(now);

  OpenSysopConsole(false);
  Console& con = TheConsole();
  con.SetWindow(1, 23);
  Page();
  int status = 3;
  for (int waited = 0; waited < 60 && status == 3; ++waited) {
    con.Refresh();
    if (!TheClock().WaitReadable({con.KeyFd()}, 1.0)) continue;
    const std::string key = con.ReadKey();
    if (key == "h") {
      HELPLINE();
    } else if (key == "q") {
      status = 0;
    }
  }
  CloseSysopConsole();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "ansi";
    return mode == "sysop" ? RunSysop() : Run(mode);
  } catch (const ProgramExit& e) {
    return e.code;
  }
}
