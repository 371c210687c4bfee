// GTUSER.BBS: one line of blank-separated fields.  The port and the node come from the
// door configuration (start-up reads them); the file is never written back.
#include <algorithm>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/reader_helpers.h"
#include "dropfiles/readers.h"
#include "dropfiles/text_fields.h"
#include "output/errorreport.h"
#include "platform/dos/clock.h"
#include "platform/dos/errors.h"

namespace {

// The security class letter: digits, capitals and small letters map onto three bands.
int32_t LevelOfClass(const std::string& line) {
  if (line.empty()) return 63;
  unsigned char c = static_cast<unsigned char>(line[0]);
  if (c >= '0' && c <= '9') return 110 - c;
  if (c >= 'A' && c <= 'Z') return 117 - c;
  if (c >= 'a' && c <= 'z') return 123 - c;
  return 63;
}

// Position (1-based) of the first blank at or after start; 0 when there is none.
size_t BlankFrom(const std::string& line, size_t start) {
  if (start < 1 || start > line.size()) return 0;
  size_t at = line.find(' ', start - 1);
  return at == std::string::npos ? 0 : at + 1;
}

// The trimmed part of the line from blank position `from` up to blank position `to`.  A
// field whose blanks are missing (a start of 0 or an end before its start) means the line
// lacks fields: an illegal function call, as the trap reports it.
std::string FieldBetween(const std::string& line, size_t from, size_t to) {
  if (from < 1 || to < from) ThrowDosError(5);
  if (from > line.size()) return "";
  return TrimBlanks(line.substr(from - 1, to - from));
}

}  // namespace

void ReadGtUserBbs() {
  TRAP(ReaderLocation::GtUserBbs, [] {
    CallerRecord& c = Caller;
    c.DropFileKind = KindGtUserBbs;
    CheckDropFile(c.DropFilePath, ReaderLocation::GtUserBbs);
    const std::string line = LineOf(ReadDropFileLines(c.DropFilePath, 1, true), 1);

    c.SecurityLevel = LevelOfClass(line);

    size_t p[10] = {};
    p[1] = BlankFrom(line, 1);
    for (int i = 2; i <= 6; ++i) p[i] = BlankFrom(line, p[i - 1] + 1);
    p[7] = BlankFrom(line, p[6] + 2);  // the date may itself start with a blank
    p[8] = BlankFrom(line, p[7] + 1);
    p[9] = BlankFrom(line, p[8] + 1);

    c.UserFirstName = FieldBetween(line, p[1], p[2]);
    c.UserLastName = FieldBetween(line, p[2], p[3]);
    if (c.UserLastName == ";") c.UserLastName = " ";
    c.UserName = c.UserFirstName + " " + c.UserLastName;

    // "2400,14400": the connection speed follows the comma.
    const std::string speed = FieldBetween(line, p[4], p[5]);
    size_t comma = speed.find(',');
    if (comma == std::string::npos) {
      c.ConnectSpeed = speed;
    } else {
      std::string after = speed.substr(comma + 1);
      after.erase(after.find_last_not_of(' ') + 1);
      c.ConnectSpeed = after;
    }
    if (Contains(speed, "LOCAL")) c.ConnectSpeed = "LOCAL";

    if (FieldBetween(line, p[5], p[6]) == "ANSI") c.GraphicsMode = -1;
    c.LastDateOn = FieldBetween(line, p[6], p[7]);
    const double limit1 = NumberValue(FieldBetween(line, p[7], p[8]));
    const double limit2 = NumberValue(FieldBetween(line, p[8], p[9]));

    c.LogonTime = RightText(line, 5);
    c.LogonMinute = MinutesOfDay(c.LogonTime);

    // A call that began before midnight and reaches the door after it has spent the
    // minutes across midnight, not a negative number of them.
    int spent = MinuteOfDayNow() - c.LogonMinute;
    if (spent < 0) spent += 1440;
    c.MinutesLeft = RoundInt16(std::min(limit1, limit2) - spent);
    c.LocalDisplay = -1;
  });
}
