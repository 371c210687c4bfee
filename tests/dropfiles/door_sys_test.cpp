// DOOR.SYS and USERINFO.DAT: every line to its field, the port and flag rules, short and
// damaged files, and the write-back that changes only the level and the time left.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "drop_file_test.h"
#include "dropfiles/door_state.h"
#include "dropfiles/reader_helpers.h"
#include "dropfiles/readers.h"
#include "dropfiles/writers.h"
#include "platform/dos/dos.h"

namespace {

class DoorSysTest : public DropFileTest {};

TEST_F(DoorSysTest, ReadsEveryLineOfAFullFile) {
  Place("DOOR.SYS", FixtureText("DOOR.SYS"));
  ReadDoorSys();
  const CallerRecord& c = Caller;
  EXPECT_EQ(c.DropFileKind, KindDoorSys);
  EXPECT_EQ(c.ComPortText, "COM2:");
  EXPECT_EQ(c.ComPort, 2);
  EXPECT_EQ(c.BaudText, "19200");
  EXPECT_EQ(c.ConnectSpeed, "19200");
  EXPECT_EQ(c.DataBits, 8);
  EXPECT_EQ(c.NodeNumber, 3);
  EXPECT_EQ(c.PortSpeed, "38400");
  EXPECT_EQ(c.LocalDisplay, -1);
  EXPECT_EQ(c.PrinterOn, 0);
  EXPECT_EQ(c.PageBell, -1);
  EXPECT_EQ(c.CallerAlarm, -1);
  EXPECT_EQ(c.UserName, "John Q Public");
  EXPECT_EQ(c.UserCity, "Springfield, IL");
  EXPECT_EQ(c.HomePhone, "217-555-0134");
  EXPECT_EQ(c.DataPhone, "217-555-0199");
  EXPECT_EQ(c.Password, "SECRET");
  EXPECT_EQ(c.SecurityLevel, 50);
  EXPECT_EQ(c.TimesOn, 123);
  EXPECT_EQ(c.LastDateOn, "03-14-94");
  EXPECT_EQ(c.SecondsLeftText, "3540");
  EXPECT_EQ(c.MinutesLeft, 59);
  EXPECT_EQ(c.GraphicsText, "GR");
  EXPECT_EQ(c.GraphicsMode, -1);
  EXPECT_EQ(c.PageLength, 24);
  EXPECT_EQ(c.ExpertMode, "N");
  EXPECT_EQ(c.ConferencesText, "1,2,3,4,5");
  EXPECT_EQ(c.ConferenceText, "1");
  EXPECT_EQ(c.ExpirationDate, "12-31-99");
  EXPECT_EQ(c.UserRecord, 42);
  EXPECT_EQ(c.Protocol, "Z");
  EXPECT_EQ(c.TotalUploads, 17);
  EXPECT_EQ(c.TotalDownloads, 230);
  EXPECT_EQ(c.DailyKDownloaded, 120);
  EXPECT_EQ(c.DailyKLimit, 1024);
  EXPECT_EQ(c.BirthDate, "07-04-65");
  EXPECT_EQ(c.MainDirectory, "C:\\PCB\\MAIN\\");
  EXPECT_EQ(c.GenDirectory, "C:\\PCB\\GEN\\");
  EXPECT_EQ(c.DoorSysSysopName, "Sam Sysop");
  EXPECT_EQ(c.UserAlias, "Johnny");
  EXPECT_EQ(c.EventTime, "02:30");
  EXPECT_EQ(c.ErrorCorrected, 1);
  EXPECT_EQ(c.DoorSysLine39, "Y");
  EXPECT_EQ(c.RecordLockingText, "N");
  EXPECT_EQ(c.DefaultColor, 7);
  EXPECT_EQ(c.TimeCredits, 0);
  EXPECT_EQ(c.LastScanDate, "03-10-94");
  EXPECT_EQ(c.LogonTime, "10:05");
  EXPECT_EQ(c.LogonMinute, 605);
  EXPECT_EQ(c.LastCallTime, "21:47");
  EXPECT_EQ(c.DailyFileLimit, 25);
  EXPECT_EQ(c.FilesToday, 3);
  EXPECT_EQ(c.TotalKUploaded, 845);
  EXPECT_EQ(c.TotalKDownloaded, 12034);
  EXPECT_EQ(c.UserComment, "Nice caller");
  EXPECT_EQ(c.DoorsOpened, 8);
  EXPECT_EQ(c.MessagesPosted, 37);
}

TEST_F(DoorSysTest, LineRules) {
  struct Case {
    int line;
    std::string text;
    std::function<void(const CallerRecord&)> check;
  } cases[] = {
      {1, "COM4:",
       [](auto& c) {
         EXPECT_EQ(c.ComPort, 4);
         EXPECT_EQ(c.ConnectSpeed, "19200");
       }},
      {1, "COM0:",
       [](auto& c) {
         EXPECT_EQ(c.ComPort, 0);
         EXPECT_EQ(c.ConnectSpeed, "LOCAL");
       }},
      {1, "COM1",
       [](auto& c) {
         EXPECT_EQ(c.ComPort, 0);
         EXPECT_EQ(c.ConnectSpeed, "LOCAL");
       }},
      {1, "com1:",
       [](auto& c) {
         EXPECT_EQ(c.ComPort, 0);
         EXPECT_EQ(c.ConnectSpeed, "LOCAL");
       }},
      {1, "COM5:",
       [](auto& c) {
         EXPECT_EQ(c.ComPort, 0);
         EXPECT_EQ(c.BaudText, "19200");
       }},
      {1, "  COM3:  ",
       [](auto& c) {
         EXPECT_EQ(c.ComPort, 3);
         EXPECT_EQ(c.ComPortText, "COM3:");
       }},
      {20, "gr",
       [](auto& c) {
         EXPECT_EQ(c.GraphicsMode, 0);
         EXPECT_EQ(c.GraphicsText, "gr");
       }},
      {20, "NG", [](auto& c) { EXPECT_EQ(c.GraphicsMode, 0); }},
      {20, "", [](auto& c) { EXPECT_EQ(c.GraphicsMode, 0); }},
      {17, "01/15/94", [](auto& c) { EXPECT_EQ(c.LastDateOn, "01-15-94"); }},
      {17, "01-15-1994", [](auto& c) { EXPECT_EQ(c.LastDateOn, "01-15-94"); }},
      {17, "", [](auto& c) { EXPECT_EQ(c.LastDateOn, ""); }},
      {17, "1", [](auto& c) { EXPECT_EQ(c.LastDateOn, "1--1"); }},
      {38, "y", [](auto& c) { EXPECT_EQ(c.ErrorCorrected, 0); }},
      {6, "y", [](auto& c) { EXPECT_EQ(c.LocalDisplay, 0); }},
      {7, "Y", [](auto& c) { EXPECT_EQ(c.PrinterOn, -1); }},
      {15, "   123   ", [](auto& c) { EXPECT_EQ(c.SecurityLevel, 123); }},
      {15, "12 posts", [](auto& c) { EXPECT_EQ(c.SecurityLevel, 12); }},
      {15, "none", [](auto& c) { EXPECT_EQ(c.SecurityLevel, 0); }},
      {52, "2.5", [](auto& c) { EXPECT_EQ(c.MessagesPosted, 2); }},
      {52, "3.5", [](auto& c) { EXPECT_EQ(c.MessagesPosted, 4); }},
      {28, "2000000000", [](auto& c) { EXPECT_EQ(c.TotalUploads, 2000000000); }},
      // What Mystic writes for every caller.
      {46, "32768", [](auto& c) { EXPECT_EQ(c.DailyFileLimit, 32768); }},
      // No logon time: the call started when the door read the file (10:20:30).
      {44, "",
       [](auto& c) {
         EXPECT_EQ(c.LogonTime, "10:20");
         EXPECT_EQ(c.LogonMinute, 620);
       }},
      {44, "07:05", [](auto& c) { EXPECT_EQ(c.LogonMinute, 425); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("line " + std::to_string(k.line) + " \"" + k.text + "\"");
    ResetAllState();
    Place("DOOR.SYS", WithLine(FixtureLines("DOOR.SYS"), k.line, k.text));
    ReadDoorSys();
    k.check(Caller);
  }
}

TEST_F(DoorSysTest, ShortAndEmptyFilesAreNotErrors) {
  Place("DOOR.SYS", FirstLines(FixtureLines("DOOR.SYS"), 40));
  EXPECT_EQ(ExitCodeOf([] { ReadDoorSys(); }), -1);
  EXPECT_EQ(Caller.MessagesPosted, 0);
  EXPECT_EQ(Caller.TimesOn, 123);
  EXPECT_EQ(Caller.LogonTime, "10:20");
  EXPECT_EQ(Caller.RecordLockingText, "N");

  ResetAllState();
  Place("DOOR.SYS", std::string());
  EXPECT_EQ(ExitCodeOf([] { ReadDoorSys(); }), -1);
  EXPECT_EQ(Caller.ComPort, 0);
  EXPECT_EQ(Caller.ConnectSpeed, "LOCAL");
  EXPECT_EQ(Caller.SecurityLevel, 0);
  EXPECT_EQ(Caller.LastDateOn, "");
  EXPECT_FALSE(dir_.Exists("KELVAN.ERR"));
}

TEST_F(DoorSysTest, LinuxLineEndsAndLowerCaseName) {
  std::string text;
  for (const auto& l : FixtureLines("DOOR.SYS")) text += l + "\n";
  dir_.Write("door.sys", text);
  Caller.DropFilePath = "DOOR.SYS";
  ReadDoorSys();
  EXPECT_EQ(Caller.MessagesPosted, 37);
  EXPECT_EQ(Caller.UserName, "John Q Public");
  Time.TimeLeft = 59;
  PUTDOORSYS();
  // The BBS's own file is replaced (in its spelling), with CR LF lines.
  EXPECT_FALSE(dir_.Exists("DOOR.SYS"));
  EXPECT_EQ(Written("door.sys"), FixtureText("DOOR.SYS"));
}

TEST_F(DoorSysTest, FailuresEndTheProgramWithTheirError) {
  struct Case {
    const char* what;
    int line;
    std::string text;
    int error;
  } cases[] = {
      {"times on beyond 16 bits", 16, "40000", 6},
      {"level beyond 32 bits", 15, "3000000000", 6},
      {"a negative record number beyond 16 bits", 26, "-32769", 6},
      {"a number of a thousand digits", 52, std::string(1000, '9'), 6},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ResetAllState();
    std::remove("KELVAN.ERR");
    Place("DOOR.SYS", WithLine(FixtureLines("DOOR.SYS"), k.line, k.text));
    ExpectErrorEnd([] { ReadDoorSys(); }, k.error, ReaderLocation::DoorSys);
  }
  ResetAllState();
  std::remove("KELVAN.ERR");
  Caller.DropFilePath = "DOOR.SYS";
  std::remove("DOOR.SYS");
  ExpectErrorEnd([] { ReadDoorSys(); }, 53, ReaderLocation::DoorSys);
}

TEST_F(DoorSysTest, WriteBackChangesOnlyTheLevelAndTimeLeft) {
  const std::vector<std::string> original = FixtureLines("DOOR.SYS");
  Place("DOOR.SYS", original);
  ReadDoorSys();
  Caller.SecurityLevel = 20;
  Time.TimeLeft = 44;
  PUTDOORSYS();
  EXPECT_EQ(Written("DOOR.SYS"), JoinCrLf(WithLine(WithLine(original, 15, "20"), 19, "44")));
}

TEST_F(DoorSysTest, WriteBackKeepsTheFormItRead) {
  const std::vector<std::string> full = FixtureLines("DOOR.SYS");
  struct Case {
    const char* what;
    std::vector<std::string> read;
    std::vector<std::string> written;
  } cases[] = {
      {"32 lines, no directories", FirstLines(full, 32), FirstLines(full, 32)},
      {"33 lines, no general directory", FirstLines(full, 33), FirstLines(full, 33)},
      {"34 lines", FirstLines(full, 34),
       // Lines 35 on were not read; the logon time is the clock's.
       WithLine(WithLine(WithLine(FirstLines(full, 34), 38, "N"), 44, "10:20"), 52, "0")},
      {"34 lines, no main directory", WithLine(FirstLines(full, 34), 33, ""),
       WithLine(WithLine(WithLine(WithLine(FirstLines(full, 34), 33, ""), 38, "N"), 44, "10:20"),
                52, "0")},
      {"a long file whose main directory is empty", WithLine(full, 33, ""), WithLine(full, 33, "")},
      {"a long file whose general directory is empty", WithLine(full, 34, ""),
       WithLine(full, 34, "")},
      {"slashes in the date of last call", WithLine(full, 17, "03/14/94"), full},
      // Not "--": a BBS that left the date out gets no made-up one back.
      {"no date of last call", WithLine(full, 17, ""), WithLine(full, 17, "")},
  };
  // Lines 35 to 51 of the 34-line cases are empty, 38 is "N", the numbers 0.
  for (int c : {2, 3})
    for (int n : {41, 42, 46, 47, 48, 49, 51}) cases[c].written[n - 1] = "0";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ResetAllState();
    Place("DOOR.SYS", k.read);
    ReadDoorSys();
    Time.TimeLeft = 59;
    PUTDOORSYS();
    EXPECT_EQ(SplitCrLf(Written("DOOR.SYS")), k.written);
  }
}

TEST_F(DoorSysTest, AFailedWriteLeavesTheOldFileWhole) {
  const std::string original = FixtureText("DOOR.SYS");
  Place("DOOR.SYS", original);
  ReadDoorSys();
  Caller.SecurityLevel = 20;
  InjectWriteFaultForTesting(100);
  ExpectErrorEnd([] { PUTDOORSYS(); }, 61, WriterLocation::DoorSys);
  EXPECT_EQ(Written("DOOR.SYS"), original);
  // Nothing half-written is left beside it.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DOOR.SYS", "KELVAN.ERR"}));
}

class UserInfoTest : public DropFileTest {
 protected:
  // Start-up's order: the DOOR.SYS of the directory, then USERINFO.DAT.
  void ReadBoth(const std::vector<std::string>& userInfo) {
    dir_.Write("DOOR.SYS", FixtureText("DOOR.SYS"));
    Place("USERINFO.DAT", userInfo);
    Caller.DropFilePath = "DOOR.SYS";
    ReadDoorSys();
    Caller.DropFilePath = "USERINFO.DAT";
    ReadUserInfoDat();
  }
};

TEST_F(UserInfoTest, ReplacesWhatDoorSysGaveAndKeepsTheRest) {
  ReadBoth(FixtureLines("USERINFO.DAT"));
  const CallerRecord& c = Caller;
  EXPECT_EQ(c.DropFileKind, KindUserInfoDat);
  EXPECT_EQ(c.UserName, "Jane Doe");
  EXPECT_EQ(c.ConnectSpeed, "14400");
  EXPECT_EQ(c.CallInfoLine27, "ARQ/V42BIS");
  EXPECT_EQ(c.DoorSysLine39, "Y");
  EXPECT_EQ(c.ErrorCorrected, 1);
  EXPECT_EQ(c.LogonTimeText, "09:58 03-15-94");
  EXPECT_EQ(c.LogonTime, "09:58");
  EXPECT_EQ(c.LogonMinute, 598);
  EXPECT_EQ(c.CallInfoLine10, "Regular");
  EXPECT_EQ(c.MinutesLeft, 47);
  EXPECT_EQ(c.UserInfoLine9, "Main Board");
  EXPECT_EQ(c.LastConference, 2);
  EXPECT_EQ(c.UserInfoLine11, 5);
  EXPECT_EQ(c.UserInfoLine12, "Wildflower");
  EXPECT_EQ(c.UserInfoLine13, 1);
  EXPECT_EQ(c.CallInfoLine36, "Alpha");
  EXPECT_EQ(c.UserAlias, "JD");
  EXPECT_EQ(c.UserInfoLine16, "English");
  EXPECT_EQ(c.UserInfoLine17, 2048);
  EXPECT_EQ(c.UserInfoLine18, 4096);
  EXPECT_EQ(c.LastScanDate, "03-12-94");
  // From DOOR.SYS.
  EXPECT_EQ(c.SecurityLevel, 50);
  EXPECT_EQ(c.MessagesPosted, 37);
  EXPECT_EQ(c.TimesOn, 123);
  EXPECT_EQ(c.ComPort, 2);
}

TEST_F(UserInfoTest, LineRules) {
  struct Case {
    int line;
    std::string text;
    std::function<void(const CallerRecord&)> check;
  } cases[] = {
      {5, "N", [](auto& c) { EXPECT_EQ(c.ErrorCorrected, 0); }},
      {5, "y", [](auto& c) { EXPECT_EQ(c.ErrorCorrected, 0); }},
      {2, "LOCAL", [](auto& c) { EXPECT_EQ(c.ConnectSpeed, "LOCAL"); }},
      {6, "7:05 ", [](auto& c) { EXPECT_EQ(c.LogonTime, "7:05"); }},
      // Without a logon time the one DOOR.SYS gave stands.
      {6, "",
       [](auto& c) {
         EXPECT_EQ(c.LogonTime, "10:05");
         EXPECT_EQ(c.LogonMinute, 605);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("line " + std::to_string(k.line) + " \"" + k.text + "\"");
    ResetAllState();
    ReadBoth(WithLine(FixtureLines("USERINFO.DAT"), k.line, k.text));
    k.check(Caller);
  }
}

TEST_F(UserInfoTest, WriteBackChangesOnlyTheTimeLeft) {
  std::vector<std::string> original = FixtureLines("USERINFO.DAT");
  ReadBoth(original);
  Caller.SecurityLevel = 20;  // lives in DOOR.SYS
  Time.TimeLeft = 30;
  PUTUSERINFO();
  EXPECT_EQ(Written("USERINFO.DAT"), JoinCrLf(WithLine(original, 8, "30")));
}

TEST_F(UserInfoTest, DamagedFiles) {
  ReadBoth({"Jane Doe", "14400"});
  EXPECT_EQ(Caller.MinutesLeft, 0);
  EXPECT_EQ(Caller.UserAlias, "");
  EXPECT_EQ(Caller.LogonTime, "10:05");

  ResetAllState();
  ExpectErrorEnd([this] { ReadBoth(WithLine(FixtureLines("USERINFO.DAT"), 11, "99999")); }, 6,
                 ReaderLocation::UserInfoDat);

  ResetAllState();
  std::remove("KELVAN.ERR");
  std::remove("USERINFO.DAT");
  Caller.DropFilePath = "USERINFO.DAT";
  ExpectErrorEnd([] { ReadUserInfoDat(); }, 53, ReaderLocation::UserInfoDat);
}

}  // namespace
