// The one orderly way out of a call: goodbye, write-back, line released, exit code 0.
#include "framework/endcall.h"

#include <cmath>
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "dropfiles/reader_helpers.h"
#include "dropfiles/writers.h"
#include "framework/command_tail.h"
#include "framework/errortrap.h"
#include "output/colorprint.h"
#include "output/errorreport.h"
#include "output/localscreen.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/errors.h"
#include "platform/line/line.h"

namespace {

// Blanks that centre a text of this visible length on 80 columns, as a plain caller's
// terminal cannot be told where to put it: (80 - length) / 2, halves to the even side.
std::string CentringBlanks(std::string visible) {
  if (visible.size() > 78) visible.resize(78);
  double p = std::nearbyint((80.0 - static_cast<double>(visible.size())) / 2.0);
  return std::string(static_cast<size_t>(p), ' ');
}

void GoodbyeTexts() {
  const std::string bbs = TrimBlanks(Caller.BbsName);
  const std::string first = "Thank You For Using ^" + Identity.ProductTitle + "^";
  const std::string second = "Please wait while |" + bbs + "| reloads.";
  NEWLINE(1);
  if (Caller.AnsiActive == -1) {
    COLORPRINT(first, 14, 0, 0, 0, 0, 0, 1, 1, 0, 1);
    NEWLINE(1);
    COLORPRINT(second, 11, 0, 0, 0, 0, 0, 0, 1, 0, 1);
  } else {
    std::string pad1 = CentringBlanks("Thank YOU FOR USING " + Identity.ProductTitle);
    COLORPRINT(pad1 + first, 14, 0, 0, 0, 0, 0, 1, 0, 0, 1);
    NEWLINE(1);
    std::string pad2 = CentringBlanks("PLEASE WAIT WHILE " + bbs + " RELOADS.");
    COLORPRINT(pad2 + second, 11, 0, 0, 0, 0, 0, 0, 0, 0, 1);
  }
  COLORPRINT(" ", 15, 0, 0, 0, 0, 0, 1, 0, 0, 0);
}

}  // namespace

void ENDCALL(const std::string& mode) {
  TRAP(Location::EndCall, [&] {
    Start.ConfigFile.reset();
    if (LocalRunAsked(Start.RawTail)) {
      // A local test run: nothing was read, so nothing is written back.
      TheConsole().PrintLine("");
      TheConsole().PrintLine("Returning you to DOS");
    } else {
      if (UpperCase(mode) == "Y") GoodbyeTexts();
      if (Caller.DropFileKind >= 1 && Caller.DropFileKind <= 10) {
        APPLYEARNEDLEVEL();
        // A door at its descriptor limit still writes the drop file back.
        MakeRoomForLastSteps();
        WRITEBACK();
      } else {
        LocalErrorBanner("Error writing System File!!");
        TraceLocalNotice("Error writing System File!!");
        WAITSECONDS(4);
      }
    }
    // Under PAUSE the goodbye is the caller's to read: a BBS that stops relaying the moment
    // the door exits must have taken it first.
    if (Start.ShortfallPause) LetLastOutputDrain();
    if (Caller.LocalMode == 0 && Start.SerialOpened) {
      SerialClose();
      Start.SerialOpened = false;
    }
    TheConsole().Refresh();
  });
  EndProgram(0);
}

void CARRIERDROP() {
  TRAP(Location::CarrierDrop, [] {
    if (Caller.LocalDisplay == -1) {
      CLRSCR(0);
      Console& con = TheConsole();
      con.SetColor(12, 0);
      con.Locate(10, 20);
      con.Print("Carrier Lost ...");
      con.SetColor(11, 0);
      con.PrintLine(" Loading " + Caller.BbsName);
    }
  });
  ENDCALL("N");
}

void CarrierHandler() {
  CARRIERDROP();
}
