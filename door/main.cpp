// postmeter: the posting-ratio door.  A BBS runs `postmeter door.cfg FD` with the caller's
// connection on standard input and output.
#include <string>

#include "door/ratiodoor.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/line.h"

int main(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  int code = 0;
  try {
    RATIODOOR(tail);
  } catch (const ProgramExit& e) {
    code = e.code;
  } catch (const DosError&) {
    // Every module traps its own failures; one that slipped through still must not leave
    // the caller's terminal in raw mode.
    code = 1;
  }
  // Whatever ended the call: the line and the sysop's terminal get their modes back.
  if (LineIsOpen()) SerialClose();
  CloseSysopConsole();
  return code;
}
