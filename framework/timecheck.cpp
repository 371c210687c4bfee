// The checks of every input pass: the caller walked away, the caller's time ran out, and
// the re-open of an idle port.  TIMELEFT itself lives beside the state it computes
// (dropfiles/door_state.cpp), since the status line and the write-back run it too.
#include "framework/timecheck.h"

#include <algorithm>
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "dropfiles/reader_helpers.h"
#include "framework/command_tail.h"
#include "framework/endcall.h"
#include "framework/errortrap.h"
#include "output/colorprint.h"
#include "output/errorreport.h"
#include "platform/console/console.h"
#include "platform/dos/clock.h"
#include "platform/dos/dos.h"
#include "platform/line/carrier.h"
#include "platform/line/line.h"

namespace {

struct IdleWindow {
  int32_t first, last;
};
constexpr IdleWindow IdleWindows[] = {{50, 55}, {110, 115}};

bool InIdleWindow(int32_t idle) {
  for (const IdleWindow& w : IdleWindows)
    if (idle >= w.first && idle <= w.last) return true;
  return false;
}

// The time-out the next check will use.
int32_t KeyboardTimeoutSeconds() {
  return Time.KeyboardTimeout < 60 ? 300 : Time.KeyboardTimeout;
}

bool ReopensIdlePort() {
  return Caller.LocalMode == 0 || Caller.ConnectSpeed != "LOCAL";
}

// Closes and reopens the caller's port; a FOSSIL connection that no longer answers, or a
// carrier gone meanwhile, ends the call.
void ReopenPort() {
  CarrierEventOff();
  SerialClose();
  WAITSECONDS(2);
  if (Start.UseFossil == 1) {
    SerialOpen(CallerLinePort(), Start.FossilAnswer, 8, 0, 0, 3, 1);
    if (Start.FossilAnswer != FossilSignature) {
      CLRSCR(0);
      COLORPRINT("Fossil Driver Not Initialized!", 12, 0, 1, 0, 10, 1, 1, 1, 0, 0);
      WAITSECONDS(5);
      ENDCALL("Y");
    }
  } else {
    int irq = Start.IrqSetting;
    SerialOpen(Caller.ComPort, irq, 8, 0, 0, 3, 0);
  }
  if (CarrierLost() == 0) {
    CarrierEventOn(CarrierHandler);
    Caller.LocalMode = 0;
    return;
  }
  CARRIERDROP();
}

void TimeCheckBody(int32_t& lastActivity) {
  const int32_t now = SECONDSOFDAY();
  if (lastActivity < 1) lastActivity = now;
  // Measured so that midnight does not stop the clock: 23:59:30 to 00:00:10 is 40 s.
  const int32_t idle = SecondsBetween(lastActivity, now);
  if (Time.KeyboardTimeout < 60) Time.KeyboardTimeout = 300;

  if (idle > Time.KeyboardTimeout) {
    NEWLINE(2);
    std::string text = "Keyboard Timeout After";
    text += StrNumber(Time.KeyboardTimeout / 60);
    text += ".";
    text += std::to_string(Time.KeyboardTimeout % 60 * 100 / 60);
    text += " Minutes . . .";
    COLORPRINT(text, 12, 0, 0, 1, 0, 0, 1, 1, 0, 0);
    WAITSECONDS(3);
    ENDCALL("Y");
  }

  TIMELEFT();
  if (Time.TimeLeft < 2) {
    NEWLINE(1);
    COLORPRINT("Sorry, But Your Time Has Expired!", 12, 0, 0, 1, 0, 0, 1, 1, 0, 0);
    ENDCALL("Y");
  }
  TheConsole().Locate(Output.CursorRow, Output.CursorCol);
  WatchSends();

  if (InIdleWindow(idle) && ReopensIdlePort()) ReopenPort();
}

}  // namespace

void TIMECHECK(int32_t& lastActivity) {
  TRAP(Location::TimeCheck, [&] { TimeCheckBody(lastActivity); });
}

void WatchSends() {
  // The time left falls by one at the start of each minute; below 2 it ends the call.
  const DateTime now = TheClock().Now();
  int nowMinute = now.hour * 60 + now.minute;
  if (nowMinute < Time.DoorStartMinute) nowMinute += 1440;
  const int left = Caller.MinutesLeft - Time.TimeAdjust - (nowMinute - Time.DoorStartMinute);
  const double toTimeUp = (left - 1) * 60.0 - now.second - now.millis / 1000.0;
  SetSendLimits(KeyboardTimeoutSeconds(), toTimeUp);
}

int32_t SecondsToNextTimeCheck(int32_t lastActivity, int32_t now) {
  if (lastActivity < 1) return 1;  // the next check takes the time of day for it
  const int32_t idle = SecondsBetween(lastActivity, now);
  int32_t due = std::max(KeyboardTimeoutSeconds() + 1 - idle, 1);
  // The time left is counted in minutes of the day.
  due = std::min(due, 60 - now % 60);
  if (ReopensIdlePort()) {
    for (const IdleWindow& w : IdleWindows) {
      if (idle + 1 > w.last) continue;
      due = std::min(due, std::max(w.first - idle, 1));  // every second inside a window
      break;
    }
  }
  return due;
}
