// The ratio door: the posting ratio, the governed range and the level changes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dropfiles/door_state.h"

// The program's entry; never returns (ends through ENDCALL).
[[noreturn]] void RATIODOOR(const std::string& argsTail);
void RESETPRINT();
void PRINTLINE();
void SHOWCREDITS();
void ANYKEYPROMPT(int row);

// The seven settings in file order.
struct RatioSettings {
  int16_t RequiredRatio = 0, DemotionLevel = 0, QualifiedLevel = 0, ExcellentLevel = 0;
  int16_t LowestGovernedLevel = 0, GovernedLevelLimit = 0, ActivityLogOn = 0;
};
// The level a governed caller's ratio earns, as the ending for that ratio moves it.
EarnedLevelRule EarnedLevelFor(int16_t ratio, const RatioSettings& s);
// Splits configuration lines into the seven items of the settings rule.
std::vector<std::string> SettingItems(const std::vector<std::string>& lines, size_t count);
// 100 * posted / timesOn rounded down, timesOn below 1 counted as 1, clamped to 16 bits.
int16_t PostingRatioOf(int16_t posted, int16_t timesOn);
