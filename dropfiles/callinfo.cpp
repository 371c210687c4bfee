// CALLINFO.BBS: 36 trimmed lines, read into the caller record and written back line by
// line from the same fields.
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "dropfiles/reader_helpers.h"
#include "dropfiles/readers.h"
#include "dropfiles/text_fields.h"
#include "dropfiles/writers.h"
#include "output/errorreport.h"

namespace {

// Line 2 holds a speed code; anything that is not a code is the speed itself.
struct SpeedCode {
  const char* code;
  const char* speed;
};
// Searched in both directions, so codes and speeds must each stay unique; a duplicate would be
// hidden by the earlier row.
constexpr SpeedCode SpeedCodes[] = {
    {"0", "2400"}, {"1", "300"}, {"2", "1200"}, {"3", "9600"}, {"4", "19200"}, {"5", "LOCAL"},
};

// A line of "3" gives "9600"; "38400" matches no code and comes back as it is.
std::string SpeedOfCode(const std::string& line) {
  for (const auto& row : SpeedCodes)
    if (line == row.code) return row.speed;
  return line;
}

// The reverse for the write-back: "9600" becomes "3", and a speed outside the table goes out as
// text.
std::string CodeOfSpeed(const std::string& speed) {
  for (const auto& row : SpeedCodes)
    if (speed == row.speed) return row.code;
  return speed;
}

// Exactly COM1..COM4, with or without the colon; 0 for anything else.
int16_t PortOfName(const std::string& name) {
  for (int n = 1; n <= 4; ++n) {
    std::string com = "COM" + std::to_string(n);
    // The whole name is compared, so COM10 gives 0 instead of passing for COM1.
    if (name == com || name == com + ":") return static_cast<int16_t>(n);
  }
  return 0;
}

// Only the first eight characters count: 10/05/24 becomes 10-05-24. The whole line stays in
// CallInfoDateText, which the write-back uses.
std::string LastCallDate(const std::string& line) {
  std::string date = LeftText(line, 8);
  for (char& c : date)
    if (c == '/') c = '-';
  return date;
}

}  // namespace

void ReadCallInfoBbs() {
  TRAP(ReaderLocation::CallInfoBbs, [] {
    CallerRecord& c = Caller;
    c.DropFileKind = KindCallInfoBbs;
    CheckDropFile(c.DropFilePath, ReaderLocation::CallInfoBbs);
    const std::vector<std::string> lines = ReadDropFileLines(c.DropFilePath, 36, true);
    // Counts from 1, so each number matches the ones beside the list in PUTCALLINFO.
    auto line = [&lines](int n) -> const std::string& { return LineOf(lines, n); };

    c.UserName = line(1);
    c.ConnectSpeed = SpeedOfCode(line(2));
    c.UserCity = line(3);
    c.SecurityLevel = NumberInt32(line(4));
    c.MinutesLeft = NumberInt16(line(5));
    c.GraphicsText = line(6);
    // An exact match: anything but upper-case COLOR turns graphics off.
    c.GraphicsMode = line(6) == "COLOR" ? -1 : 0;
    c.Password = line(7);
    c.UserRecord = NumberInt16(line(8));
    c.MinutesUsed = NumberInt16(line(9));
    c.CallInfoLine10 = line(10);
    c.LogonTimeText = line(11);
    // The first five characters, hh:mm, are enough for LogonMinute, from which TIMELEFT counts the
    // minutes used.
    c.LogonTime = TrimBlanks(LeftText(line(11), 5));
    c.LogonMinute = MinutesOfDay(c.LogonTime);
    c.ConferencesText = line(12);
    c.FilesToday = NumberInt32(line(13));
    c.DailyKLimit = NumberInt32(line(14));
    c.DailyKDownloaded = NumberInt32(line(15));
    c.CallInfoLine16 = NumberInt32(line(16));
    c.HomePhone = line(17);
    c.CallInfoDateText = line(18);
    c.LastDateOn = LastCallDate(line(18));
    c.ExpertMode = line(19);
    c.Protocol = line(20);
    c.LastScanDate = line(21);
    c.TimesOn = NumberInt16(line(22));
    c.PageLength = NumberInt16(line(23));
    c.CallInfoLine24 = line(24);
    c.TotalUploads = NumberInt32(line(25));
    c.TotalDownloads = NumberInt32(line(26));
    c.CallInfoLine27 = line(27);
    c.CallInfoLine28 = line(28);
    if (UpperCase(TrimBlanks(line(28))) == "LOCAL") c.ConnectSpeed = "LOCAL";

    // A port name that is not one of the four serial ports means the BBS's own keyboard,
    // whatever the speed code said.
    c.ComPortText = line(29);
    c.ComPort = PortOfName(line(29));
    if (c.ComPort == 0) c.ConnectSpeed = "LOCAL";

    c.BirthDate = line(30);
    c.NodeNumber = 1;
    // Older BBSes write only 30 lines; an empty line keeps the field as it was.
    if (!line(31).empty()) c.PortSpeed = line(31);
    if (!line(32).empty()) c.CallInfoLine32 = line(32);
    if (!line(33).empty()) {
      c.CallInfoLine33 = line(33);
      // MNP anywhere in the line counts as error correction; otherwise the field is left alone.
      if (Contains(line(33), "MNP")) c.ErrorCorrected = -1;
    }
    if (!line(34).empty()) c.CallInfoLine34 = line(34);
    if (!line(35).empty()) {
      c.NodeNumber = NumberInt16(line(35));
      // Zero or a negative number falls back to node 1.
      if (c.NodeNumber < 1) c.NodeNumber = 1;
    }
    if (!line(36).empty()) c.CallInfoLine36 = line(36);
    c.LocalDisplay = -1;
  });
}

void PUTCALLINFO() {
  TRAP(WriterLocation::CallInfo, [] {
    const CallerRecord& c = Caller;
    auto num = [](long v) { return std::to_string(v); };
    // The position in this list is the line number in the file, so an entry added or dropped
    // shifts those after it. The list has 36 entries even when the file read had 30.
    ReplaceDropFile({
        c.UserName,                   // 1
        CodeOfSpeed(c.ConnectSpeed),  // 2
        c.UserCity,                   // 3
        num(c.SecurityLevel),         // 4
        num(Time.TimeLeft),           // 5
        c.GraphicsText,               // 6
        c.Password,                   // 7
        num(c.UserRecord),            // 8
        num(c.MinutesUsed),           // 9
        c.CallInfoLine10,             // 10
        c.LogonTimeText,              // 11
        c.ConferencesText,            // 12
        num(c.FilesToday),            // 13
        num(c.DailyKLimit),           // 14
        num(c.DailyKDownloaded),      // 15
        num(c.CallInfoLine16),        // 16
        c.HomePhone,                  // 17
        c.CallInfoDateText,           // 18
        c.ExpertMode,                 // 19
        c.Protocol,                   // 20
        c.LastScanDate,               // 21
        num(c.TimesOn),               // 22
        num(c.PageLength),            // 23
        c.CallInfoLine24,             // 24
        num(c.TotalUploads),          // 25
        num(c.TotalDownloads),        // 26
        c.CallInfoLine27,             // 27
        c.CallInfoLine28,             // 28
        c.ComPortText,                // 29
        c.BirthDate,                  // 30
        c.PortSpeed,                  // 31
        c.CallInfoLine32,             // 32
        c.CallInfoLine33,             // 33
        c.CallInfoLine34,             // 34
        num(c.NodeNumber),            // 35
        c.CallInfoLine36,             // 36
    });
  });
}
