// TRIBBS.SYS: 18 lines read without trimming (names keep their blanks), written back
// line by line from the same fields.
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

constexpr int TriBbsLines = 18;

int16_t YesFlag(const std::string& line) {
  return TrimBlanks(line) == "Y" ? -1 : 0;
}

}  // namespace

void ReadTriBbsSys() {
  TRAP(ReaderLocation::TriBbsSys, [] {
    CallerRecord& c = Caller;
    c.DropFileKind = KindTriBbsSys;
    CheckDropFile(c.DropFilePath, ReaderLocation::TriBbsSys);
    const std::vector<std::string> lines =
        ReadDropFileLines(c.DropFilePath, TriBbsLines, /*trim=*/false);
    auto line = [&lines](int n) -> const std::string& { return LineOf(lines, n); };

    c.UserRecord = NumberInt16(line(1));
    c.UserName = line(2);
    size_t blank = c.UserName.find(' ');
    if (blank != std::string::npos) c.UserFirstName = c.UserName.substr(0, blank);
    c.Password = line(3);
    c.SecurityLevel = NumberInt32(line(4));
    c.ExpertMode = TrimBlanks(line(5));
    c.AnsiActive = YesFlag(line(6));
    c.MinutesLeft = NumberInt16(line(7));
    c.HomePhone = line(8);
    c.UserCity = line(9);
    c.BirthDate = line(10);
    c.NodeNumber = NumberInt16(line(11));
    c.ComPort = NumberInt16(line(12));
    c.ConnectSpeed = line(13) == "0" ? std::string("LOCAL") : line(13);
    c.PortSpeed = line(14) == "0" ? c.ConnectSpeed : line(14);
    c.TriBbsLine15 = line(15);
    c.ErrorCorrected = YesFlag(line(16));
    c.DropFileBbsName = line(17);
    c.SysopName = TrimBlanks(line(18));

    c.LocalDisplay = -1;
    c.LogonTime = ClockHhMm();
    c.LogonMinute = MinutesOfDay(c.LogonTime);
    c.TimesOn = 1;
    c.LastDateOn = "01-01-80";
  });
}

void PUTTRIBBS() {
  TRAP(WriterLocation::TriBbs, [] {
    const CallerRecord& c = Caller;
    auto num = [](long v) { return std::to_string(v); };
    auto yesNo = [](bool yes) { return std::string(yes ? "Y" : "N"); };
    ReplaceDropFile({
        num(c.UserRecord),                                              // 1
        c.UserName,                                                     // 2
        c.Password,                                                     // 3
        num(c.SecurityLevel),                                           // 4
        c.ExpertMode,                                                   // 5
        yesNo(c.AnsiActive == -1),                                      // 6
        num(Time.TimeLeft),                                             // 7
        c.HomePhone,                                                    // 8
        c.UserCity,                                                     // 9
        c.BirthDate,                                                    // 10
        num(c.NodeNumber),                                              // 11
        num(c.ComPort),                                                 // 12
        c.ConnectSpeed == "LOCAL" ? std::string("0") : c.ConnectSpeed,  // 13
        c.PortSpeed == "LOCAL" ? std::string("0") : c.PortSpeed,        // 14
        c.TriBbsLine15,                                                 // 15
        yesNo(c.ErrorCorrected == -1),                                  // 16
        c.DropFileBbsName,                                              // 17
        c.SysopName,                                                    // 18
    });
  });
}
