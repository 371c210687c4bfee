// The time limit, the keyboard time-out and the idle re-open of the port.
#pragma once
#include <cstdint>

void TIMECHECK(int32_t& lastActivity);

// Tells the caller's line the limits of a send that waits: the keyboard time-out for a
// terminal that takes nothing, and the moment the time limit ends the call.  Run by each
// TIMECHECK and once the line is open.
void WatchSends();

// Whole seconds from `now` (a second of the day) to the next second at which TIMECHECK
// acts or its outcome can change: the keyboard time-out, the time limit (only ever at the
// start of a minute), every second of an idle re-open window.  At least 1.
int32_t SecondsToNextTimeCheck(int32_t lastActivity, int32_t now);
