// The configuration check.  It reads the file with the same reader, path expansion,
// drop-file choice and settings rule as a call, so that what it says is what a call does;
// anything it shows from the file has its control bytes escaped, since the file may belong
// to the BBS's user and the sysop's terminal must not take commands from it.
#include "door/configcheck.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "door/ratiodoor.h"
#include "dropfiles/caller_record.h"
#include "dropfiles/reader_helpers.h"
#include "dropfiles/readers.h"
#include "framework/startup.h"
#include "output/errorreport.h"
#include "platform/dos/dos.h"
#include "platform/dos/errors.h"
#include "platform/dos/syslog.h"

namespace {

constexpr size_t Columns = 80;
// Lines before the settings (more for GTUSER.BBS: its port and node).
constexpr size_t HeaderLines = 4;

// Appends text as lines of at most 80 columns, broken at the last blank that fits (or, in a
// word longer than a line, anywhere); continuation lines are indented.
void AddWrapped(std::string& out, std::string text, size_t indent = 4) {
  while (text.size() > Columns) {
    const size_t lead = text.find_first_not_of(' ');
    // The search starts at index 80, so a blank just past the 80th column still counts and a line
    // may fill all 80 columns.
    size_t cut = text.rfind(' ', Columns);
    // A blank at or before the first word belongs to the indentation. Cutting there would strip
    // the indent, add it again below and never get shorter, so the line is cut at column 80
    // instead. This also needs an indent well below 80.
    if (cut == std::string::npos || cut <= lead) cut = Columns;
    out += text.substr(0, cut);
    out += '\n';
    const size_t rest = text.find_first_not_of(' ', cut);
    text = rest == std::string::npos ? "" : std::string(indent, ' ') + text.substr(rest);
    if (text.size() == indent) text.clear();
  }
  if (!text.empty()) out += text;
  out += '\n';
}

// A text from the file as shown: control bytes escaped, and cut to at most max characters.
std::string Shown(const std::string& text, size_t max = 60) {
  // Escaping comes before the cut, so max counts the characters that reach the terminal. With max
  // 60, a 61-character result keeps its first 57 and gets three dots; max must be at least 3, or
  // the subtraction wraps round.
  std::string shown = EscapedControls(text);
  if (shown.size() > max) shown = shown.substr(0, max - 3) + "...";
  return shown;
}

// Fills up with blanks on the right; a longer text is kept whole and pushes the columns after it
// to the right.
std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// The quotes come on top of max, so the result can be two characters longer.
std::string Quoted(const std::string& text, size_t max = 60) {
  return "\"" + Shown(text, max) + "\"";
}

// Runs of blanks as one (a line copied with its notes is mostly blanks).
std::string OneBlank(const std::string& text) {
  std::string out;
  for (const char c : TrimBlanks(text))
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

// What the report says of one kind of drop file. DropFile prints it as "name: words." and adds the
// full stop itself, so words ends without one.
struct KindWords {
  DropKind kind;
  const char* name;
  const char* words;
};
const KindWords Kinds[] = {
    {KindPcboardSys, "PCBOARD.SYS",
     "read with PCBOARD.DAT and the user file it names, and written back; it holds no count "
     "of messages posted, so every caller counts 0 posts"},
    {KindUsersSys, "USERS.SYS", "read and written back; it holds the caller's messages posted"},
    {KindDoorSys, "DOOR.SYS", "read and written back; line 52 holds the caller's messages posted"},
    {KindCallInfoBbs, "CALLINFO.BBS",
     "read and written back; it holds no count of messages posted, so every caller counts 0 "
     "posts"},
    {KindChainTxt, "CHAIN.TXT",
     "read but never written back, so a new level does not reach the BBS; it holds no count "
     "of messages posted, so every caller counts 0 posts"},
    {KindDorinfoDef, "DORINFOx.DEF",
     "read and written back; it holds no count of messages posted, so every caller counts 0 "
     "posts"},
    {KindSfDoorsDat, "SFDOORS.DAT",
     "read and written back; it holds no count of messages posted, so every caller counts 0 "
     "posts"},
    {KindUserInfoDat, "USERINFO.DAT",
     "read with the DOOR.SYS beside it, whose line 52 holds the caller's messages posted; both "
     "are written back"},
    {KindGtUserBbs, "GTUSER.BBS",
     "read but never written back, so a new level does not reach the BBS; it holds no count "
     "of messages posted, so every caller counts 0 posts"},
    {KindTriBbsSys, "TRIBBS.SYS",
     "read and written back; it holds no count of messages posted, so every caller counts 0 "
     "posts"},
};

// Null for a kind without a row in Kinds; DropFile reports that as a drop file no call can use.
const KindWords* WordsOf(DropKind kind) {
  for (const KindWords& k : Kinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

struct SettingWords {
  const char* meaning;
  int16_t fallback;  // the value a 0 stands for; setting 7 has none
};
// The order is that of the settings in the file, and ValueText relies on it: index 6 is the
// activity log, shown as on or off instead of with a default. The longest meaning has 42
// characters, the width Settings pads this column to.
const SettingWords SettingTable[7] = {
    {"required ratio, posts per 100 logons", 10},
    {"demotion level, for a caller below it", 10},
    {"qualified level, at least, at the ratio", 20},
    {"excellent level, at least, at 50 or more", 20},
    {"lowest governed level (below: left alone)", 10},
    {"governed level limit (from it: left alone)", 100},
    {"activity log, a line in ACTIVITY.00<node>", 0},
};

// Something to tell the sysop about one line. Findings are collected while the report is built and
// printed together by Finish; only those marked as errors change the exit code, the others appear
// as notes.
struct Finding {
  size_t line;  // 1-based; 0 for the file as a whole
  bool error;
  std::string text;
};

// Builds the report in out_ and the findings beside it, in the order of the file. Each step leaves
// something for the next: DropFile sets kind_, Names uses it to set settingsFrom_, and Settings
// starts reading there. Text and findings only accumulate, so an object serves for one Run.
class Checker {
 public:
  Checker(const std::string& configPath,
          const std::function<std::string(const std::string&)>& environment)
      : given_(configPath), environment_(environment) {}

  // Every way out goes through Finish, so a file that cannot be read or is too short still gets a
  // full report and exit code 1.
  ConfigCheck Run() {
    AddWrapped(out_, Shown(given_, 200) + ", as a call reads it:");
    out_ += '\n';
    try {
      lines_ = ReadTextLines(ResolvePath(given_));
    } catch (const DosError& e) {
      Add(0, true, std::string("cannot be read: ") + ErrorText(e.number));
      return Finish();
    }
    // The steps below index lines_[0] to lines_[3] without checking. The finding names the last
    // line there is; for an empty file that is 0, the file as a whole.
    if (lines_.size() < HeaderLines) {
      Add(lines_.size(), true,
          "the file ends before line 4; lines 1 to 4 name the drop file, the BBS and the "
          "sysop's first and last name, and a call stops with an error without them");
      return Finish();
    }
    DropFile();
    Names();
    Settings();
    return Finish();
  }

 private:
  void Add(size_t line, bool error, const std::string& text) {
    findings_.push_back({line, error, text});
  }

  // The value a call gets from the environment; an unset node number is checked as 1.
  std::string Variable(const std::string& name) {
    std::string value = environment_(name);
    if (value.empty()) {
      const bool node = name == "PCBNODE" || name == "WCNODEID";
      Add(1, false,
          name + " is not set here" +
              (node ? ": node 1 is checked" : ": checked as empty, as a call without it reads it"));
      if (node) value = "1";
    }
    return value;
  }

  void DropFile() {
    // The path is expanded with Variable as the lookup, so notes on unset variables are collected
    // as a by-product of the expansion.
    const std::string path =
        DropFilePathOf(lines_[0], [this](const std::string& name) { return Variable(name); });
    kind_ = DropKindOfPath(path);
    // Both kinds of slash and a drive letter make a path absolute: "DOOR.SYS" is relative,
    // "C:\BBS\DOOR.SYS" is not. An empty path does not count as relative either.
    const bool relative =
        !path.empty() && path[0] != '/' && path[0] != '\\' && !(path.size() >= 2 && path[1] == ':');
    AddWrapped(out_, "Drop file (line 1): " + Shown(path, 200));
    if (relative) {
      AddWrapped(out_,
                 "  in the directory the door runs in, here " + Shown(CurrentDirectory(), 200));
    }
    const KindWords* words = WordsOf(kind_);
    if (words == nullptr) {
      AddWrapped(out_,
                 "  of no kind the door reads: its name must end in PCBOARD.SYS, USERS.SYS, "
                 "DOOR.SYS, CALLINFO.BBS, CHAIN.TXT, DORINFOx.DEF, SFDOORS.DAT, USERINFO.DAT, "
                 "GTUSER.BBS or TRIBBS.SYS");
      Add(1, true, Quoted(path) + " is a drop file of no known kind; a call stops there");
      // Only this step ends here; the names and settings are still checked, so that one run shows
      // the other mistakes too.
      return;
    }
    AddWrapped(out_, std::string("  ") + words->name + ": " + words->words + ".");
    // USERINFO.DAT is read together with a DOOR.SYS, so both files are looked for.
    std::vector<std::string> files = {path};
    if (kind_ == KindUserInfoDat) files.push_back(DoorSysBesideUserInfo(path));
    for (const std::string& file : files) Presence(file);
  }

  // Whether a drop file is there now; a missing directory is an error, a missing file not
  // (the BBS writes it for each call).
  void Presence(const std::string& file) {
    const std::string resolved = ResolvePath(file);
    if (FILEEXISTS(resolved) == -1) {
      AddWrapped(out_, "  " + Shown(resolved, 200) + " is there now.");
      return;
    }
    // Reached only when the test for a readable file has failed, so something of that name exists
    // but is no use as a file. This is told in the report alone and is not counted as an error.
    if (PathExists(resolved)) {
      AddWrapped(out_, "  " + Shown(resolved, 200) +
                           " is there now, but cannot be read as a file by this user.");
      return;
    }
    const size_t slash = resolved.rfind('/');
    // A file directly under the root has its slash at index 0; taking at least one character gives
    // "/" as its directory, not an empty name. Without a slash the directory stays empty and is
    // not tested.
    const std::string dir =
        slash == std::string::npos ? "" : resolved.substr(0, std::max<size_t>(slash, 1));
    if (!dir.empty() && !PathExists(dir)) {
      Add(1, true, "no directory " + Shown(dir, 200) + " for the drop file");
      return;
    }
    Add(1, false, Shown(resolved, 200) + " is not there now (BBSes write it for each call)");
  }

  void Names() {
    AddWrapped(out_, "BBS name (line 2): " + Shown(TrimBlanks(lines_[1])));
    AddWrapped(out_, "Sysop (lines 3 and 4): " + Shown(TrimBlanks(lines_[2])) + " " +
                         Shown(TrimBlanks(lines_[3])));
    settingsFrom_ = HeaderLines;
    if (kind_ != KindGtUserBbs) return;
    // As a call reads them: below 1 (or no number) is 1.
    const char* names[] = {"Serial port (line 5): ", "Node number (line 6): "};
    // The file may end before the port or the node. The index then stops at the number of lines,
    // and Settings gets an empty range rather than one past the end.
    for (size_t i = 0; i < 2 && settingsFrom_ < lines_.size(); ++i, ++settingsFrom_) {
      int16_t value = 1;
      try {
        value = std::max<int16_t>(1, NumberInt16(lines_[settingsFrom_]));
      } catch (const DosError&) {
        // Too large: a call stops with an error there.
        Add(settingsFrom_ + 1, true, Quoted(lines_[settingsFrom_]) + " does not fit");
      }
      AddWrapped(out_, names[i] + std::to_string(value));
    }
  }

  // The value column of a setting: what the file says and what a call takes from it.
  static std::string ValueText(size_t index, const SettingItem* item) {
    const int16_t fallback = SettingTable[index].fallback;
    const bool activity = index == 6;
    const auto defaultText = [&] {
      return activity ? std::string("off") : "default " + std::to_string(fallback);
    };
    if (item == nullptr) return "missing: " + defaultText();
    if (item->text.empty()) return "empty: " + defaultText();
    const int16_t value = SettingValue(item->text);
    std::string written =
        PlainSettingItem(item->text) ? Shown(item->text, 8) : Quoted(item->text, 12);
    // The log is settled before the checks for zero, as 0 is a proper value here and means off.
    if (activity) return written + ": " + (value != 0 ? "on" : "off");
    if (value != 0) {
      return PlainSettingItem(item->text) ? written : written + ": " + std::to_string(value);
    }
    // A plain number that reads as 0 without being 0 is too large for the setting.
    const bool tooLarge =
        PlainSettingItem(item->text) && item->text.find_first_not_of("+-0") != std::string::npos;
    return written + (tooLarge ? ": too large, " : ": ") + defaultText();
  }

  void Settings() {
    const std::vector<std::string> rest(lines_.begin() + static_cast<long>(settingsFrom_),
                                        lines_.end());
    // Without a limit on the count, so that items after the seventh are seen and can be reported
    // below.
    const std::vector<SettingItem> items =
        SettingItemsOnLines(rest, std::numeric_limits<size_t>::max());
    const auto lineOf = [this](const SettingItem& item) { return settingsFrom_ + item.line + 1; };
    const size_t read = std::min<size_t>(items.size(), 7);

    std::string heading = "Settings";
    if (read > 0) {
      const size_t first = lineOf(items[0]), last = lineOf(items[read - 1]);
      heading += first == last
                     ? " (line " + std::to_string(first) + ")"
                     : " (lines " + std::to_string(first) + " to " + std::to_string(last) + ")";
    }
    out_ += '\n';
    AddWrapped(out_, heading + ":");
    for (size_t i = 0; i < 7; ++i) {
      const SettingItem* item = i < read ? &items[i] : nullptr;
      const std::string row = "  " + std::to_string(i + 1) + " " +
                              Padded(SettingTable[i].meaning, 42) + " " +
                              Padded(item ? "line " + std::to_string(lineOf(*item)) : "-", 7) +
                              " " + ValueText(i, item);
      // Continuation lines are indented by 16, deeper than the setting's number, so that they do
      // not look like a row of their own.
      AddWrapped(out_, row, 16);
      if (item != nullptr && !PlainSettingItem(item->text)) {
        Add(lineOf(*item), true,
            "setting " + std::to_string(i + 1) + " " + Quoted(item->text, 30) +
                " is no plain number; read as " + std::to_string(SettingValue(item->text)));
      }
    }
    if (read < 7) {
      Add(lines_.size(), true,
          "the file ends after " + std::to_string(read) +
              " of the 7 settings (the rest: " + "defaults)");
    }
    // Items past the seventh: a value on a line of its own beside one on a shared line, or a
    // note after a value, moves every later setting.  Empty ones (blank lines at the end) are
    // nothing.
    for (size_t i = 7; i < items.size(); ++i) {
      if (items[i].text.empty()) continue;
      const size_t line = lineOf(items[i]);
      // The whole line is quoted, not just the item, so that the sysop can find it. The first such
      // item is enough: it already shows that the values have moved.
      Add(line, true, "text after the seventh setting: " + Quoted(OneBlank(lines_[line - 1]), 24));
      leftover_ = true;
      break;
    }
    // Just the seven items a call uses go in, with defaults filled in, so the rule is told in the
    // numbers that take effect.
    Rule(WithDefaults(SettingsOfItems(Texts(items, read))));
  }

  static std::vector<std::string> Texts(const std::vector<SettingItem>& items, size_t count) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; ++i) texts.push_back(items[i].text);
    return texts;
  }

  // Puts the settings into a sentence. The governed levels run from the lowest up to, but not
  // including, the limit: 10 and 100 give "levels 10 to 99".
  void Rule(const RatioSettings& s) {
    std::string rule = "The rule: ";
    const int lowest = s.LowestGovernedLevel, limit = s.GovernedLevelLimit;
    if (lowest >= limit) {
      rule += "No caller is governed: the lowest governed level (" + std::to_string(lowest) +
              ") is not below the limit (" + std::to_string(limit) +
              "), so every caller keeps the level and sees only the credit lines.";
    } else {
      // The excellent level counts as at least the qualified one, so a better ratio never promises
      // less: excellent 15 with qualified 20 is told as 20.
      const int required = s.RequiredRatio,
                excellent = std::max(s.ExcellentLevel, s.QualifiedLevel);
      // At 50 posts per 100 logons a caller is excellent whatever ratio is required, so demotion
      // ends there at the latest. A required ratio of 60 is told as "below 50", and the middle
      // step for the qualified level is left out from 50 on.
      const int below = std::min(required, 50);
      rule += "Callers at levels " + std::to_string(lowest) + " to " + std::to_string(limit - 1) +
              " are governed; below " + std::to_string(below) +
              " posts per 100 logons they go down to level " + std::to_string(s.DemotionLevel);
      if (required < 50) {
        rule += ", at " + std::to_string(required) + " or more up to level " +
                std::to_string(s.QualifiedLevel) + " at least,";
      }
      rule += " and at 50 or more up to level " + std::to_string(excellent) + " at least";
      if (required > 50) rule += " (50 or more is excellent whatever the required ratio)";
      rule += "; other levels are left alone.";
    }
    rule += s.ActivityLogOn != 0 ? " Each call adds a line to ACTIVITY.00<node>."
                                 : " No activity line is written.";
    out_ += '\n';
    AddWrapped(out_, rule, 0);
  }

  ConfigCheck Finish() {
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    int errors = 0;
    if (!findings_.empty()) out_ += '\n';
    for (const Finding& f : findings_) {
      if (f.error) ++errors;
      const std::string where =
          Shown(given_, 200) + (f.line > 0 ? " line " + std::to_string(f.line) : "");
      AddWrapped(out_, where + ": " + (f.error ? "error: " : "note: ") + f.text);
    }
    out_ += '\n';
    if (errors == 0) {
      AddWrapped(out_, "No errors: a call reads the file as shown above.", 0);
    } else {
      AddWrapped(out_,
                 std::to_string(errors) + (errors == 1 ? " error" : " errors") +
                     ": a call does not read the file as it seems to mean (see above).",
                 0);
    }
    if (leftover_) {
      AddWrapped(out_,
                 "Text after the seventh setting means that a line holds more than one value "
                 "(two with a comma between, or a number with words after it), and every "
                 "setting after it has moved up one place or more.",
                 0);
    }
    // Notes alone leave the exit code at 0.
    return {out_, errors > 0 ? 1 : 0};
  }

  // The path as the user gave it, shown in the report and findings; it is resolved only for
  // reading.
  std::string given_;
  std::function<std::string(const std::string&)> environment_;
  // Indexed from 0, while findings and the report count lines from 1.
  std::vector<std::string> lines_;
  std::vector<Finding> findings_;
  DropKind kind_ = KindNone;
  bool leftover_ = false;
  size_t settingsFrom_ = HeaderLines;
  std::string out_;
};

}  // namespace

// The lookup of variables is passed in, so the caller decides which environment the file is
// checked against. Each check gets a fresh Checker, as its report only grows.
ConfigCheck CheckConfiguration(const std::string& configPath,
                               const std::function<std::string(const std::string&)>& environment) {
  return Checker(configPath, environment).Run();
}

// Exit code 0 means no errors, 1 errors in the file or a report that could not be written, 2 a
// wrong number of arguments.
int CheckMain(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("postmeter: --check takes one configuration file: postmeter --check DOOR.CFG\n",
               stderr);
    return 2;
  }
  const ConfigCheck check = CheckConfiguration(argv[2], ENVIRON);
  // Output may sit in the stdio buffer after fputs, so a full disk or closed pipe can show only at
  // the flush; without that test a lost report could end with code 0.
  if (std::fputs(check.report.c_str(), stdout) < 0 || std::fflush(stdout) != 0) return 1;
  return check.exitCode;
}
