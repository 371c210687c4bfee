// The time limit, the keyboard time-out and the idle re-open of the port.
#pragma once
#include <cstdint>

void TIMECHECK(int32_t& lastActivity);

// Whole seconds from `now` (a second of the day) to the next second at which TIMECHECK
// acts or its outcome can change: the keyboard time-out, the time limit (only ever at the
// start of a minute), every second of an idle re-open window.  At least 1.
int32_t SecondsToNextTimeCheck(int32_t lastActivity, int32_t now);
