// Helpers every drop-file reader shares.
//
// Numbers from text follow BASIC's VAL, made exact: blanks and tabs are skipped wherever
// they stand (" 1 2" is 12), then an optional sign, digits and an optional fraction after
// a point; the first other character ends the number.  No exponent and no &H forms: a
// BBS never writes them, and "1E9" in a counter line is more likely junk than a
// thousand million.  Rounding is done on the decimal digits themselves, so a half goes
// to the even neighbour exactly and a line of a million digits cannot wrap around.
#include "dropfiles/reader_helpers.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "dropfiles/caller_record.h"
#include "output/errorreport.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/errors.h"
#include "platform/dos/syslog.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The leading number of a text, split into its parts.
struct ParsedNumber {
  bool negative = false;
  std::string whole;     // integer digits, leading zeros removed
  std::string fraction;  // digits after the point
};

ParsedNumber ParseNumber(const std::string& text) {
  ParsedNumber n;
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && IsBlank(text[i])) ++i;
  };
  skip();
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    n.negative = text[i] == '-';
    ++i;
  }
  bool point = false;
  for (;; ++i) {
    skip();
    if (i >= text.size()) break;
    char c = text[i];
    if (IsDigit(c)) {
      if (point) {
        n.fraction.push_back(c);
      } else if (!(n.whole.empty() && c == '0')) {
        n.whole.push_back(c);
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  return n;
}

// The rounded value (half to even), or overflow when it leaves [lo, hi].
long long RoundedInRange(const std::string& text, long long lo, long long hi) {
  ParsedNumber n = ParseNumber(text);
  if (n.whole.size() > 18) ThrowDosError(6);  // far beyond any field
  long long magnitude = n.whole.empty() ? 0 : std::stoll(n.whole);
  if (!n.fraction.empty()) {
    char first = n.fraction[0];
    bool restNonZero = n.fraction.find_first_not_of('0', 1) != std::string::npos;
    bool up = first > '5' || (first == '5' && (restNonZero || magnitude % 2 == 1));
    if (up) ++magnitude;
  }
  long long value = n.negative ? -magnitude : magnitude;
  if (value < lo || value > hi) ThrowDosError(6);
  return value;
}

}  // namespace

std::string FullPathOf(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  const std::string dir = CurrentDirectory();
  if (dir.empty()) return path;
  return dir + (dir.back() == '/' ? "" : "/") + path;
}

void CheckDropFile(const std::string& path, int location) {
  const std::string resolved = ResolvePath(path);
  if (FILEEXISTS(resolved)) return;
  // Which file was looked for, in full: the name in door.cfg may be relative, its
  // variables expanded, its letter case matched.
  const std::string where = FullPathOf(resolved);
  const std::string why = PathExists(resolved) ? "cannot be read: " : "not found: ";
  // The call ends here: a door at its descriptor limit still says why.
  MakeRoomForLastSteps();
  Console& con = TheConsole();
  con.Cls();
  con.Bell();
  con.SetColor(12, 0);
  con.Locate(19, 20);
  con.Print("Error reading System File!!");
  con.SetColor(7, 0);
  con.Locate(21, 1);
  con.Print("Drop file " + why + where);
  // The system log has it whether or not a sysop's screen shows it.
  SystemLog(Caller.NodeNumber,
            "Error reading System File!! " + path + " (drop file " + why + where + ")");
  WaitSecondsOrKey(4);
  ERRORREPORT(53, location);
}

std::vector<std::string> ReadDropFileLines(const std::string& path, int maxLine, bool trim) {
  std::vector<std::string> lines;
  if (maxLine <= 0) return lines;
  lines.resize(static_cast<size_t>(maxLine));
  TextReader file(ResolvePath(path));
  for (int n = 0; n < maxLine; ++n) {
    if (file.AtEnd()) break;
    std::string line = file.ReadLine();
    lines[n] = trim ? TrimBlanks(line) : std::move(line);
  }
  return lines;
}

const std::string& LineOf(const std::vector<std::string>& lines, int n) {
  static const std::string empty;
  if (n < 1 || static_cast<size_t>(n) > lines.size()) return empty;
  return lines[n - 1];
}

int16_t NumberInt16(const std::string& text) {
  return static_cast<int16_t>(RoundedInRange(text, std::numeric_limits<int16_t>::min(),
                                             std::numeric_limits<int16_t>::max()));
}

int32_t NumberInt32(const std::string& text) {
  return static_cast<int32_t>(RoundedInRange(text, std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::max()));
}

double NumberValue(const std::string& text) {
  ParsedNumber n = ParseNumber(text);
  std::string clean;
  if (n.negative) clean.push_back('-');
  clean.append(n.whole.empty() ? std::string("0") : n.whole);
  if (!n.fraction.empty()) {
    clean.push_back('.');
    clean.append(n.fraction);
  }
  return std::strtod(clean.c_str(), nullptr);  // HUGE_VAL for absurd lengths, never UB
}

int16_t MinutesOfDay(const std::string& clockText) {
  std::string hours = clockText.substr(0, 2);
  std::string minutes = clockText.size() > 2 ? clockText.substr(clockText.size() - 2) : clockText;
  double total = NumberValue(hours) * 60 + NumberValue(minutes);
  double rounded = std::nearbyint(total);  // default rounding mode: half to even
  if (!(rounded >= std::numeric_limits<int16_t>::min() &&
        rounded <= std::numeric_limits<int16_t>::max()))
    ThrowDosError(6);
  return static_cast<int16_t>(rounded);
}

std::string TrimBlanks(const std::string& s) {
  size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  size_t last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

std::string UpperCase(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string StrNumber(long value) {
  std::string text;
  if (value >= 0) text.push_back(' ');
  text.append(std::to_string(value));
  return text;
}
