// postmeter: the posting-ratio door.  A BBS runs `postmeter door.cfg FD` with the caller's
// connection on standard input and output.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "door/configcheck.h"
#include "door/ratiodoor.h"
#include "framework/command_tail.h"
#include "platform/attach/attach_client.h"
#include "platform/console/console.h"
#include "platform/dos/errors.h"
#include "platform/dos/syslog.h"
#include "platform/line/line.h"

namespace {

const char kUsage[] =
    "Usage: postmeter DOOR.CFG [FD] [REMOTE] [PAUSE] [CP437|UTF8]\n"
    "                 [WWIV] [/IRQ | *IRQ | /%IRQ%]\n"
    "       postmeter LOCAL\n"
    "       postmeter --check DOOR.CFG\n"
    "       postmeter --attach [NODE | --pid PID]\n"
    "       postmeter --help | --version\n"
    "\n"
    "  DOOR.CFG     the door configuration file; the options follow it\n"
    "  FD           the caller's connection is on standard input and output\n"
    "  REMOTE       with FD: the call is the caller's though the drop file says local\n"
    "  PAUSE        the last screen of a caller below the ratio stays 3 seconds\n"
    "  WWIV         the new level also into the caller's record of WWIV's user.lst\n"
    "  CP437, UTF8  the caller's character set, instead of what the ANSI probe finds\n"
    "  /n, *n       IRQ number, accepted and unused on Linux\n"
    "  LOCAL        a local test run: no configuration, no drop file, nothing written\n"
    "  --check      reads DOOR.CFG as a call would and says what it found; no call\n"
    "               is made (exit code 1 on an error).  Run it after editing DOOR.CFG\n"
    "  --attach     lists this user's running doors; with NODE, this terminal becomes\n"
    "               the sysop's console of that call (Ctrl-] detaches)\n"
    "\n"
    "Without FD the door opens the serial port the drop file names (COMn=/dev/...\n"
    "sets its device).  See postmeter(1).\n";

// No words at all: a note goes below the ERROR! banner the sysop's screen leaves behind.
bool NoWords = false;

// Whatever ended the call: the line ends in order and the sysop's terminal gets its modes
// back.
void EndOfRun() {
  EndCallerLine();
  CloseSysopConsole();
  if (NoWords) std::fputs("postmeter: no configuration file named; see postmeter --help\n", stderr);
}

// The end of a call where it stands, in place of unwinding to main: what main does after
// the call, then exit, which destroys the static objects and flushes stdio as main's
// return does.
[[noreturn]] void EndCallInPlace(int code) {
  EndOfRun();
  std::exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  // Recognised only as the first word, where a BBS's command line has the configuration path.
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "--help" || first == "-h") return std::fputs(kUsage, stdout) < 0 ? 1 : 0;
  if (first == "--version") return std::puts("postmeter " POSTMETER_VERSION) < 0 ? 1 : 0;
  if (first == "--attach") return AttachMain(argc, argv);
  if (first == "--check") return CheckMain(argc, argv);
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  if (MistypedOption(first)) {
    const std::string text = "unknown option \"" + first + "\"; see postmeter --help";
    // Under FD standard error may be the caller's line: the log hears of it instead.
    if (FdAsked(tail)) {
      SystemLog(0, text);
    } else {
      std::fprintf(stderr, "postmeter: %s\n", text.c_str());
    }
    return 2;
  }
  NoWords = tail.find_first_not_of(' ') == std::string::npos;
  SetProgramEnd(EndCallInPlace);
  int code = 0;
  try {
    RATIODOOR(tail);
  } catch (const DosError&) {
    // Every module traps its own failures; one that slipped through still must not leave
    // the caller's terminal in raw mode.
    code = 1;
  }
  EndOfRun();
  return code;
}
