// DORINFOx.DEF: 13 trimmed lines, read into the caller record and written back from the
// same fields.  The x of the name is the node number.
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

// COM1..COM4 by name; any other name still means port 1.
int16_t PortOfName(const std::string& name) {
  for (int n = 2; n <= 4; ++n)
    if (name == "COM" + std::to_string(n)) return static_cast<int16_t>(n);
  return 1;
}

// The digit of DORINFOx.DEF: the eighth of the path's last twelve characters.
int16_t NodeOfPath(const std::string& path) {
  std::string tail = RightText(path, 12);
  int16_t node = tail.size() >= 8 ? NumberInt16(tail.substr(7, 1)) : 0;
  return node < 1 ? 1 : node;
}

}  // namespace

void ReadDorinfoDef() {
  TRAP(ReaderLocation::DorinfoDef, [] {
    CallerRecord& c = Caller;
    c.DropFileKind = KindDorinfoDef;
    CheckDropFile(c.DropFilePath, ReaderLocation::DorinfoDef);
    const std::vector<std::string> lines = ReadDropFileLines(c.DropFilePath, 13, true);
    auto line = [&lines](int n) -> const std::string& { return LineOf(lines, n); };

    c.DropFileBbsName = line(1);
    c.DorinfoSysopFirstName = line(2);
    c.DorinfoSysopLastName = line(3);
    c.ComPortText = line(4);
    // "2400 BAUD,N,8,1": the speed is the first word; without a blank there is none.
    c.RawSpeedText = line(5);
    size_t blank = line(5).find(' ');
    if (blank != std::string::npos) c.ConnectSpeed = line(5).substr(0, blank);

    if (c.ComPortText == "COM0") {
      c.ComPort = 1;
      c.ConnectSpeed = "LOCAL";
    } else {
      c.ComPort = PortOfName(c.ComPortText);
    }

    c.RecordLockingText = line(6);
    c.UserFirstName = line(7);
    c.UserLastName = line(8);
    c.UserCity = line(9);
    c.GraphicsText = line(10);
    c.GraphicsMode = line(10) == "0" ? 0 : -1;
    c.SecurityLevel = NumberInt32(line(11));
    c.MinutesLeft = NumberInt16(line(12));
    c.FossilText = line(13);
    c.UserName = c.UserFirstName + " " + c.UserLastName;

    c.NodeNumber = NodeOfPath(c.DropFilePath);
    c.LocalDisplay = -1;
    c.LogonTime = ClockHhMm();
    c.LogonMinute = MinutesOfDay(c.LogonTime);
    c.TimesOn = 1;
    c.LastDateOn = "01-01-80";
  });
}

void PUTDORINFO() {
  TRAP(WriterLocation::Dorinfo, [] {
    const CallerRecord& c = Caller;
    std::vector<std::string> lines = {
        TrimBlanks(c.DropFileBbsName),
        c.DorinfoSysopFirstName,
        c.DorinfoSysopLastName,
        c.LocalMode == 1 ? std::string("COM0") : c.ComPortText,
        c.RawSpeedText,
        c.RecordLockingText,
        c.UserFirstName,
        c.UserLastName,
        c.UserCity,
        c.GraphicsText,
        // These two alone keep the leading blank of a number that is not negative.
        StrNumber(c.SecurityLevel),
        StrNumber(Time.TimeLeft),
    };
    if (!c.FossilText.empty()) lines.push_back(c.FossilText);
    ReplaceDropFile(lines);
  });
}
