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
// The settings as a call uses them: a 0 in settings 1 to 6 is that setting's default.
RatioSettings WithDefaults(RatioSettings s);
// The level a governed caller's ratio earns, as the ending for that ratio moves it.
EarnedLevelRule EarnedLevelFor(int16_t ratio, const RatioSettings& s);
// One item of the settings rule and the index, in the lines given, of the line it is on.
struct SettingItem {
  std::string text;
  size_t line = 0;
};
// Splits configuration lines into at most count items of the settings rule.
std::vector<SettingItem> SettingItemsOnLines(const std::vector<std::string>& lines, size_t count);
std::vector<std::string> SettingItems(const std::vector<std::string>& lines, size_t count);
// The value a call takes from an item: its leading number; 0 (the default) when it has none
// or does not fit 16 bits.
int16_t SettingValue(const std::string& item);
// The settings in file order from their items; missing ones stay 0.
RatioSettings SettingsOfItems(const std::vector<std::string>& items);
// Whether an item is read as it is written: empty (the default) or a plain number, an
// optional sign and digits.  "1O", "10%" and "2.5" are not.
bool PlainSettingItem(const std::string& item);
// 100 * posted / timesOn rounded down, timesOn below 1 counted as 1, clamped to 16 bits.
int16_t PostingRatioOf(int16_t posted, int16_t timesOn);
