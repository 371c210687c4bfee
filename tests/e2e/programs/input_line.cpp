// Asks the caller one question through the real input line, with echo and word wrap, and
// shows the answer.  The caller is on standard input and output.  Usage: input_line
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "framework/input.h"
#include "output/colorprint.h"
#include "platform/console/console.h"
#include "platform/dos/clock.h"
#include "platform/dos/errors.h"
#include "platform/line/line.h"

int main() {
  ResetAllState();
  Caller.LocalMode = 0;
  Caller.LocalDisplay = -1;
  Caller.AnsiActive = -1;
  Caller.GraphicsMode = -1;
  Caller.MinutesLeft = 60;
  Start.UseFossil = 1;
  Time.DoorStartMinute = static_cast<int16_t>(MinuteOfDayNow());
  Input.LastActivity = SECONDSOFDAY();
  OpenSysopConsole(true);
  int irq = 0;
  SerialOpen(1, irq, 8, 0, 0, 3, 1);
  if (irq != FossilSignature) return 2;
  int code = 0;
  try {
    CLRSCR(0);
    GETINPUT(0, 60, 10, 0, 1, "Say something: ", 11, 0, 3, 1, 1);
    COLORPRINT("ANSWER=[" + Input.InputLine + "]", 15, 0, 0, 0, 20, 1, 1, 0, 0, 0);
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  SerialClose();
  CloseSysopConsole();
  return code;
}
