/*
 * Defines the shared state structs and the routines that clamp the caller's level, recompute the
 * call's minutes and reset state.
 */
#include "dropfiles/door_state.h"

#include "dropfiles/caller_record.h"
#include "platform/dos/clock.h"

IdentityTexts Identity;
StartupState Start;
InputState Input;
TimeState Time;
OutputState Output;
ErrorState Err;
WriteBackState Writing;
EarnedLevelRule Earned;

void APPLYEARNEDLEVEL() {
  if (!Earned.Set) return;
  if (Caller.SecurityLevel < Earned.AtLeast) Caller.SecurityLevel = Earned.AtLeast;
  // Applied last, so AtMost wins if the two bounds ever cross.
  if (Caller.SecurityLevel > Earned.AtMost) Caller.SecurityLevel = Earned.AtMost;
}

void TIMELEFT() {
  int now = MinuteOfDayNow();
  if (now < Time.DoorStartMinute) now += 1440;  // the door has passed midnight
  // May pass 1439: start 1430 and clock 10 store 1450, 20 minutes in the door.
  Time.NowMinute = static_cast<int16_t>(now);
  Time.MinutesInDoor = static_cast<int16_t>(now - Time.DoorStartMinute);
  int used = now - Caller.LogonMinute;
  // Logon before midnight, door started after it: 10 - 1430 = -1420 becomes 20.
  if (used < 0) used += 1440;
  Caller.MinutesUsed = static_cast<int16_t>(used);
  int left = Caller.MinutesLeft - Time.TimeAdjust - Time.MinutesInDoor;
  Time.TimeLeft = static_cast<int16_t>(left < 1 ? 0 : left);
}

int32_t SECONDSOFDAY() {
  return SecondsOfDayNow();
}

void ResetAllState() {
  Caller = {};
  Start = {};
  Input = {};
  Time = {};
  Output = {};
  Err = {};
  Writing = {};
  Earned = {};
}
