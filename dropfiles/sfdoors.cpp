// SFDOORS.DAT: 33 trimmed lines, read into the caller record and written back from the
// same fields.
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "dropfiles/reader_helpers.h"
#include "dropfiles/readers.h"
#include "dropfiles/text_fields.h"
#include "dropfiles/writers.h"
#include "output/errorreport.h"
#include "platform/dos/clock.h"

void ReadSfDoorsDat() {
  TRAP(ReaderLocation::SfDoorsDat, [] {
    CallerRecord& c = Caller;
    c.DropFileKind = KindSfDoorsDat;
    c.LocalDisplay = -1;
    c.LastDateOn = DateTextShort(TheClock().Now());
    c.LogonTime = ClockHhMm();
    c.LogonMinute = MinutesOfDay(c.LogonTime);
    c.TimesOn = 1;
    CheckDropFile(c.DropFilePath, ReaderLocation::SfDoorsDat);
    const std::vector<std::string> lines = ReadDropFileLines(c.DropFilePath, 33, true);
    auto line = [&lines](int n) -> const std::string& { return LineOf(lines, n); };

    c.UserRecord = NumberInt16(line(1));
    c.UserName = line(2);
    c.Password = line(3);
    c.UserFirstName = line(4);
    c.ConnectSpeed = NumberValue(line(5)) == 0 ? "LOCAL" : line(5);
    c.ComPort = NumberInt16(line(6));
    c.MinutesLeft = NumberInt16(line(7));
    c.SfDoorsLine8 = NumberInt32(line(8));
    c.SfDoorsLine9 = line(9);
    c.AnsiFlagText = line(10);
    if (UpperCase(line(10)) == "TRUE") {
      c.AnsiActive = -1;
      c.GraphicsMode = -1;
    }
    c.SecurityLevel = NumberInt32(line(11));
    c.TotalUploads = NumberInt32(line(12));
    c.TotalDownloads = NumberInt32(line(13));
    c.TimeAllowed = NumberInt16(line(14));
    c.LogonSecond = NumberInt32(line(15));
    // Written as the BBS does, without leading zeros ("9:5"); LogonMinute keeps the clock.
    c.LogonTime =
        std::to_string(c.LogonSecond / 3600) + ":" + std::to_string(c.LogonSecond % 3600 / 60);
    // The line is kept as read so that the write-back returns the minutes, not the
    // seconds kept here.
    c.SfDoorsLine16 = line(16);
    c.ExtraTimeSeconds = RoundInt32(NumberValue(line(16)) * 60);
    c.SfDoorsLine17 = line(17);
    c.SfDoorsLine18 = line(18);
    c.SfDoorsLine19 = line(19);
    c.SfDoorsLine20 = line(20);
    if (UpperCase(line(21)) == "TRUE") c.ErrorCorrected = 1;
    c.SfDoorsLine22 = line(22);
    c.SfDoorsLine23 = line(23);
    c.NodeNumber = NumberInt16(line(24));
    c.SfDoorsLine25 = NumberInt32(line(25));
    c.FilesToday = NumberInt32(line(26));
    c.DailyKLimit = NumberInt32(line(27));
    c.DailyKDownloaded = NumberInt32(line(28));
    c.TotalKUploaded = NumberInt32(line(29));
    c.TotalKDownloaded = NumberInt32(line(30));
    c.HomePhone = line(31);
    c.UserCity = line(32);
    if (!line(33).empty()) c.FossilText = line(33);
  });
}

void PUTSFDOORS() {
  TRAP(WriterLocation::SfDoors, [] {
    const CallerRecord& c = Caller;
    auto num = [](long v) { return std::to_string(v); };
    std::vector<std::string> lines = {
        num(c.UserRecord),                                              // 1
        c.UserName,                                                     // 2
        c.Password,                                                     // 3
        c.UserFirstName,                                                // 4
        c.ConnectSpeed == "LOCAL" ? std::string("0") : c.ConnectSpeed,  // 5
        num(c.ComPort),                                                 // 6
        num(Time.TimeLeft),                                             // 7
        num(c.SfDoorsLine8),                                            // 8
        c.SfDoorsLine9,                                                 // 9
        c.AnsiFlagText,                                                 // 10
        num(c.SecurityLevel),                                           // 11
        num(c.TotalUploads),                                            // 12
        num(c.TotalDownloads),                                          // 13
        num(c.TimeAllowed),                                             // 14
        num(c.LogonSecond),                                             // 15
        c.SfDoorsLine16,                                                // 16
        c.SfDoorsLine17,                                                // 17
        c.SfDoorsLine18,                                                // 18
        c.SfDoorsLine19,                                                // 19
        c.SfDoorsLine20,                                                // 20
        c.ErrorCorrected == 1 ? "TRUE" : "FALSE",                       // 21
        c.SfDoorsLine22,                                                // 22
        c.SfDoorsLine23,                                                // 23
        num(c.NodeNumber),                                              // 24
        num(c.SfDoorsLine25),                                           // 25
        num(c.FilesToday),                                              // 26
        num(c.DailyKLimit),                                             // 27
        num(c.DailyKDownloaded),                                        // 28
        num(c.TotalKUploaded),                                          // 29
        num(c.TotalKDownloaded),                                        // 30
        c.HomePhone,                                                    // 31
        c.UserCity,                                                     // 32
    };
    if (!c.FossilText.empty()) lines.push_back(c.FossilText);  // 33
    ReplaceDropFile(lines);
  });
}
