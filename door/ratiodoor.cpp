// The ratio door: messages posted per 100 logons, the house rule, and the caller's
// security level moved inside the range the rule governs.
#include "door/ratiodoor.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "dropfiles/reader_helpers.h"
#include "dropfiles/readers.h"
#include "framework/endcall.h"
#include "framework/input.h"
#include "framework/showfile.h"
#include "framework/startup.h"
#include "output/colorprint.h"
#include "platform/dos/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/errors.h"
#include "platform/dos/syslog.h"

namespace {

// What the next PRINTLINE hands to COLORPRINT.
struct PrintSettingsRecord {
  std::string text;
  int fg = 0, bg = 0, blink = 0, bell = 0, row = 0, col = 0;
  int newline = 1, centre = 0, textCase = 0, macros = 0;
};
PrintSettingsRecord PrintSettings;

constexpr int kCentred = 1;

// Drop-in for the maker's credit: plain and short.
const char* const kCreditText = " - posting ratio door";
const char* const kContactLine = "Questions about your access? Leave your sysop a message.";

bool InColour() {
  return PrintSettings.fg != 7;
}

void Line(int row, int col, int centre, const std::string& text) {
  PrintSettings.row = row;
  PrintSettings.col = col;
  PrintSettings.centre = centre;
  PrintSettings.text = text;
  PRINTLINE();
}

// The file is read as it always was; an item a sysop may have mistyped ("1O", a note
// copied beside the value) is said once in the system log with the value taken.
void WarnOfUnplainItems(const std::vector<SettingItem>& items) {
  for (const SettingItem& item : items) {
    if (PlainSettingItem(item.text)) continue;
    const size_t lineNumber = static_cast<size_t>(Start.ConfigLinesRead) + item.line + 1;
    SystemLog(Caller.NodeNumber, Start.ConfigPath + " line " + std::to_string(lineNumber) + ": \"" +
                                     item.text + "\" read as " +
                                     std::to_string(SettingValue(item.text)));
  }
}

RatioSettings ReadSettings() {
  std::vector<std::string> lines;
  if (Start.ConfigFile) {
    try {
      // Seven items need at most seven lines.
      while (lines.size() < 7 && !Start.ConfigFile->AtEnd())
        lines.push_back(Start.ConfigFile->ReadLine());
    } catch (const DosError&) {
      // A file that ends early leaves the rest of the settings at their defaults.
    }
  }
  Start.ConfigFile.reset();
  const std::vector<SettingItem> items = SettingItemsOnLines(lines, 7);
  WarnOfUnplainItems(items);
  std::vector<std::string> texts;
  for (const SettingItem& item : items) texts.push_back(item.text);
  return SettingsOfItems(texts);
}

std::string Percent(int value) {
  return StrNumber(value) + "%";
}

// One line appended to ACTIVITY.00<node>, byte for byte what the DOS echo appended.
void AppendActivityLine(const std::string& ratioText) {
  DateTime now = TheClock().Now();
  std::string line = "      # POSTMETER [" + ratioText + "] executed at " + TwoDigits(now.hour) +
                     ":" + TwoDigits(now.minute) + " on " + DateTextShort(now) + " \r\n";
  try {
    // AppendToFile resolves the name's spelling itself.
    AppendToFile("ACTIVITY.00" + std::to_string(Caller.NodeNumber), line);
  } catch (const DosError&) {
    // A log that cannot be written is not noticed; the call goes on.
  }
}

// Linux BBSes fill DOOR.SYS line 34 with a directory of their own, where this door's title
// screens never are: there, the one beside the door is shown.  Line 34 is the drop file's
// word, so its directory is read with the rights of the drop file's owner.
void ShowTitleScreen(const std::string& name) {
  if (!Caller.GenDirectory.empty()) {
    const std::string doorSys = Caller.DropFileKind == KindUserInfoDat
                                    ? DoorSysBesideUserInfo(Caller.DropFilePath)
                                    : Caller.DropFilePath;
    std::string inGen = Caller.GenDirectory + name;
    bool there;
    {
      NamedBy byDropFile(doorSys);
      there = FILEEXISTS(inGen) == -1;
    }
    if (there) {
      SHOWFILE(inGen, 0, 1, doorSys);
      return;
    }
  }
  std::string beside = name;
  SHOWFILE(beside, 0, 1);
}

// One line in the system log when the drop file gives every caller 0 posts because it
// holds no count at all: the sysop would otherwise never learn why everyone is demoted.
void WarnOfMissingPostCount() {
  if (Caller.PostCountRead) return;
  std::string what;
  std::string path = Caller.DropFilePath;
  if (Caller.DropFileKind == KindDoorSys || Caller.DropFileKind == KindUserInfoDat) {
    if (Caller.DropFileKind == KindUserInfoDat) path = DoorSysBesideUserInfo(path);
    what = "DOOR.SYS line 52 is missing or empty";
  } else {
    what = "this kind of drop file carries none";
  }
  SystemLog(Caller.NodeNumber, "Warning: " + path + " holds no count of messages posted (" + what +
                                   "): every caller counts 0 posts");
}

[[noreturn]] void NotGoverned() {
  SHOWCREDITS();
  NEWLINE(1);
  ENDCALL("Y");
}

}  // namespace

EarnedLevelRule EarnedLevelFor(int16_t ratio, const RatioSettings& s) {
  EarnedLevelRule rule;
  rule.Set = true;
  if (ratio >= 50) {
    rule.AtLeast = std::max<int32_t>(s.ExcellentLevel, s.QualifiedLevel);
  } else if (ratio >= s.RequiredRatio) {
    rule.AtLeast = s.QualifiedLevel;
  } else {
    rule.AtMost = s.DemotionLevel;
  }
  return rule;
}

RatioSettings WithDefaults(RatioSettings s) {
  const auto orDefault = [](int16_t& value, int16_t fallback) {
    if (value == 0) value = fallback;
  };
  orDefault(s.RequiredRatio, 10);
  orDefault(s.DemotionLevel, 10);
  orDefault(s.QualifiedLevel, 20);
  orDefault(s.ExcellentLevel, 20);
  orDefault(s.LowestGovernedLevel, 10);
  orDefault(s.GovernedLevelLimit, 100);
  return s;
}

int16_t SettingValue(const std::string& item) {
  double v = std::nearbyint(NumberValue(item));
  if (v < -32768.0 || v > 32767.0) return 0;
  return static_cast<int16_t>(v);
}

RatioSettings SettingsOfItems(const std::vector<std::string>& items) {
  RatioSettings s;
  int16_t* fields[] = {&s.RequiredRatio,  &s.DemotionLevel,       &s.QualifiedLevel,
                       &s.ExcellentLevel, &s.LowestGovernedLevel, &s.GovernedLevelLimit,
                       &s.ActivityLogOn};
  for (size_t i = 0; i < 7 && i < items.size(); ++i) *fields[i] = SettingValue(items[i]);
  return s;
}

bool PlainSettingItem(const std::string& item) {
  if (item.empty()) return true;
  const size_t digits = item[0] == '-' || item[0] == '+' ? 1 : 0;
  if (digits == item.size()) return false;
  return item.find_first_not_of("0123456789", digits) == std::string::npos;
}

std::vector<std::string> SettingItems(const std::vector<std::string>& lines, size_t count) {
  std::vector<std::string> texts;
  for (SettingItem& item : SettingItemsOnLines(lines, count)) texts.push_back(std::move(item.text));
  return texts;
}

std::vector<SettingItem> SettingItemsOnLines(const std::vector<std::string>& lines, size_t count) {
  std::vector<SettingItem> items;
  size_t li = 0, pos = 0;
  auto nextLine = [&] {
    ++li;
    pos = 0;
  };
  while (items.size() < count && li < lines.size()) {
    const std::string& line = lines[li];
    while (pos < line.size() && line[pos] == ' ') ++pos;
    size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != ',') ++pos;
    // An empty line, or a line end right after a comma, is an item of value 0.
    items.push_back({line.substr(start, pos - start), li});
    if (pos >= line.size()) {
      nextLine();
    } else if (line[pos] == ',') {
      ++pos;
    } else {
      // Only an item that ended at a blank takes one comma or the line end along.
      while (pos < line.size() && line[pos] == ' ') ++pos;
      if (pos >= line.size()) {
        nextLine();
      } else if (line[pos] == ',') {
        ++pos;
      }
    }
  }
  return items;
}

int16_t PostingRatioOf(int16_t posted, int16_t timesOn) {
  int32_t logons = timesOn < 1 ? 1 : timesOn;
  int32_t product = 100 * static_cast<int32_t>(posted);
  int32_t q = product / logons;
  if ((product % logons != 0) && ((product < 0) != (logons < 0))) --q;  // toward -infinity
  if (q > 32767) q = 32767;
  if (q < -32768) q = -32768;
  return static_cast<int16_t>(q);
}

void RESETPRINT() {
  int fg = PrintSettings.fg;
  std::string text = PrintSettings.text;
  PrintSettings = {};
  PrintSettings.fg = fg;  // a colour chosen once stays for the following lines
  PrintSettings.text = text;
}

void PRINTLINE() {
  const PrintSettingsRecord& p = PrintSettings;
  COLORPRINT(p.text, p.fg, p.bg, p.blink, p.bell, p.row, p.col, p.newline, p.centre, p.textCase,
             p.macros);
  RESETPRINT();
}

void SHOWCREDITS() {
  if (InColour()) PrintSettings.fg = 13;
  Line(1, 0, kCentred, " " + Identity.ProductTitle + " " + Identity.VersionText + kCreditText);
  if (InColour()) PrintSettings.fg = 5;
  Line(2, 0, kCentred, kContactLine);
}

void ANYKEYPROMPT(int row) {
  GETANYKEY(30, "PRESS [ANY] KEY TO CONTINUE  ", 12, 0, row, 26);
  CLREOL(row, 26, PrintSettings.bg);
  RESETPRINT();
}

void RATIODOOR(const std::string& argsTail) {
  Identity.ProductTitle = "Postmeter";
  Identity.VersionText = " v1.0\xE1";
  PrintSettings = {};

  STARTUP(argsTail);
  RatioSettings s = ReadSettings();

  // The ratio and the level it earns follow from the drop file and the settings alone, so
  // they are known before anything waits on the caller: a call that ends from here on, a
  // hang-up during the ANSI probe included, gets the level the ratio earns.
  const int16_t ratio = PostingRatioOf(Caller.MessagesPosted, Caller.TimesOn);
  const std::string ratioText = Percent(ratio);

  // A 0 is the setting's default; settings 1 to 4 matter only to a governed caller.
  s = WithDefaults(s);
  const bool governed = Caller.SecurityLevel >= static_cast<int32_t>(s.LowestGovernedLevel) &&
                        Caller.SecurityLevel < static_cast<int32_t>(s.GovernedLevelLimit);
  if (governed) {
    Earned = EarnedLevelFor(ratio, s);
    WarnOfMissingPostCount();
  }

  ANSIPROBE();
  RESETPRINT();
  CLRSCR(0);

  if (s.ActivityLogOn != 0) AppendActivityLine(ratioText);
  std::string titleName = Caller.AnsiActive == 0 ? "title.bbs" : "title.scr";
  if (!governed) NotGoverned();

  PrintSettings.fg = Caller.AnsiActive == 0 ? 7 : 13;
  PrintSettings.bg = 0;

  if (ratio < s.RequiredRatio) {
    ShowTitleScreen(titleName);
    ANYKEYPROMPT(21);
  }
  CLRSCR(0);
  SHOWCREDITS();

  if (InColour()) PrintSettings.fg = 14;
  Line(5, 0, kCentred,
       "  A Posting Ratio of" + StrNumber(s.RequiredRatio) +
           " Messages per 100 Logons or       Has Been Established");
  if (InColour()) PrintSettings.bg = 1;
  Line(5, 52, 0, Percent(s.RequiredRatio) + " ");
  Line(7, 0, kCentred, "For Access To Certain Areas Of The " + Caller.BbsName + " BBS!");
  if (InColour()) {
    PrintSettings.fg = 14;
    PrintSettings.bg = ratio >= s.RequiredRatio ? 1 : 4;
  }
  Line(10, 0, kCentred, " Your Current Posting Ratio Is:" + ratioText + " ");

  // Each ending moves the level as the earned rule says: raised to the excellent and then
  // the qualified level, raised to the qualified level, or lowered to the demotion level.
  if (ratio >= 50) {
    APPLYEARNEDLEVEL();
    Line(12, 0, kCentred,
         "Thank You " + Caller.UserName + " For Your " + "Excellent " + "Participation!");
    WAITSECONDS(3);
    NEWLINE(1);
    ENDCALL("Y");
  }
  if (ratio >= s.RequiredRatio) {
    APPLYEARNEDLEVEL();
    Line(12, 0, kCentred, "Thank You " + Caller.UserName + " For Your " + "Participation!");
    WAITSECONDS(3);
    NEWLINE(1);
    ENDCALL("Y");
  }
  PrintSettings.bell = 1;
  Line(12, 0, kCentred, "To Qualify For More Access You Must Increase Your Post Ratio By     ");
  PrintSettings.bg = 4;
  Line(12, 70, 0, Percent(s.RequiredRatio - ratio) + " ");
  APPLYEARNEDLEVEL();
  if (Start.ShortfallPause) WAITSECONDS(3);
  NEWLINE(1);
  ENDCALL("Y");
}
