// The time limit, the keyboard time-out and the idle re-open of the port.
#pragma once
#include <cstdint>

void TIMECHECK(int32_t& lastActivity);
