// Draws a fixed page through the colour-code writer for a caller on standard input and
// output, waits for one key, answers it and ends.  The end-to-end tests read the page back
// from the caller's side.  Usage: colorprint_demo [ansi|mono|plain]
#include <cstring>
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "output/colorprint.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/line.h"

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

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc > 1 ? argv[1] : "ansi");
  } catch (const ProgramExit& e) {
    return e.code;
  }
}
