// CALLINFO.BBS: every line to its field, the speed codes and port names, the optional
// lines 31 to 36, damaged files, and the write-back.
#include <cstdio>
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

class CallInfoTest : public DropFileTest {
 protected:
  void Read(const std::vector<std::string>& lines) {
    Place("CALLINFO.BBS", lines);
    ReadCallInfoBbs();
  }
};

TEST_F(CallInfoTest, ReadsEveryLineOfAFullFile) {
  Read(FixtureLines("CALLINFO.BBS"));
  const CallerRecord& c = Caller;
  EXPECT_EQ(c.DropFileKind, KindCallInfoBbs);
  EXPECT_EQ(c.UserName, "John Q Public");
  EXPECT_EQ(c.ConnectSpeed, "9600");
  EXPECT_EQ(c.UserCity, "Springfield, IL");
  EXPECT_EQ(c.SecurityLevel, 50);
  EXPECT_EQ(c.MinutesLeft, 59);
  EXPECT_EQ(c.GraphicsText, "COLOR");
  EXPECT_EQ(c.GraphicsMode, -1);
  EXPECT_EQ(c.Password, "SECRET");
  EXPECT_EQ(c.UserRecord, 42);
  EXPECT_EQ(c.MinutesUsed, 6);
  EXPECT_EQ(c.CallInfoLine10, "YES");
  EXPECT_EQ(c.LogonTimeText, "10:05 03-15-94");
  EXPECT_EQ(c.LogonTime, "10:05");
  EXPECT_EQ(c.LogonMinute, 605);
  EXPECT_EQ(c.ConferencesText, "1,2,3");
  EXPECT_EQ(c.FilesToday, 3);
  EXPECT_EQ(c.DailyKLimit, 1024);
  EXPECT_EQ(c.DailyKDownloaded, 120);
  EXPECT_EQ(c.CallInfoLine16, 0);
  EXPECT_EQ(c.HomePhone, "217-555-0134");
  EXPECT_EQ(c.CallInfoDateText, "03/14/94 21:47");
  EXPECT_EQ(c.LastDateOn, "03-14-94");
  EXPECT_EQ(c.ExpertMode, "N");
  EXPECT_EQ(c.Protocol, "Z");
  EXPECT_EQ(c.LastScanDate, "03-10-94");
  EXPECT_EQ(c.TimesOn, 123);
  EXPECT_EQ(c.PageLength, 24);
  EXPECT_EQ(c.CallInfoLine24, "0");
  EXPECT_EQ(c.TotalUploads, 17);
  EXPECT_EQ(c.TotalDownloads, 230);
  EXPECT_EQ(c.CallInfoLine27, "1");
  EXPECT_EQ(c.CallInfoLine28, "REMOTE");
  EXPECT_EQ(c.ComPortText, "COM2");
  EXPECT_EQ(c.ComPort, 2);
  EXPECT_EQ(c.BirthDate, "07-04-65");
  EXPECT_EQ(c.PortSpeed, "38400");
  EXPECT_EQ(c.CallInfoLine32, "8N1");
  EXPECT_EQ(c.CallInfoLine33, "V.42BIS/MNP");
  EXPECT_EQ(c.ErrorCorrected, -1);
  EXPECT_EQ(c.CallInfoLine34, "N");
  EXPECT_EQ(c.NodeNumber, 3);
  EXPECT_EQ(c.CallInfoLine36, "ANSI");
  EXPECT_EQ(c.LocalDisplay, -1);
  EXPECT_EQ(c.MessagesPosted, 0);
}

TEST_F(CallInfoTest, LineRules) {
  using Edit = std::vector<std::pair<int, std::string>>;
  struct Case {
    Edit edits;
    std::function<void(const CallerRecord&)> check;
  } cases[] = {
      {{{2, "0"}}, [](auto& c) { EXPECT_EQ(c.ConnectSpeed, "2400"); }},
      {{{2, "1"}}, [](auto& c) { EXPECT_EQ(c.ConnectSpeed, "300"); }},
      {{{2, "2"}}, [](auto& c) { EXPECT_EQ(c.ConnectSpeed, "1200"); }},
      {{{2, "4"}}, [](auto& c) { EXPECT_EQ(c.ConnectSpeed, "19200"); }},
      {{{2, "5"}},
       [](auto& c) {
         EXPECT_EQ(c.ConnectSpeed, "LOCAL");
         EXPECT_EQ(c.ComPort, 2);
       }},
      {{{2, "14400"}}, [](auto& c) { EXPECT_EQ(c.ConnectSpeed, "14400"); }},
      {{{28, "local"}}, [](auto& c) { EXPECT_EQ(c.ConnectSpeed, "LOCAL"); }},
      {{{29, "COM1:"}},
       [](auto& c) {
         EXPECT_EQ(c.ComPort, 1);
         EXPECT_EQ(c.ConnectSpeed, "9600");
       }},
      {{{29, "COM4"}}, [](auto& c) { EXPECT_EQ(c.ComPort, 4); }},
      {{{29, "COM0"}},
       [](auto& c) {
         EXPECT_EQ(c.ComPort, 0);
         EXPECT_EQ(c.ConnectSpeed, "LOCAL");
       }},
      {{{29, "com2"}},
       [](auto& c) {
         EXPECT_EQ(c.ComPort, 0);
         EXPECT_EQ(c.ConnectSpeed, "LOCAL");
       }},
      {{{29, ""}},
       [](auto& c) {
         EXPECT_EQ(c.ComPort, 0);
         EXPECT_EQ(c.ConnectSpeed, "LOCAL");
       }},
      {{{6, "color"}},
       [](auto& c) {
         EXPECT_EQ(c.GraphicsMode, 0);
         EXPECT_EQ(c.GraphicsText, "color");
       }},
      {{{6, "MONO"}}, [](auto& c) { EXPECT_EQ(c.GraphicsMode, 0); }},
      {{{18, "03/07/94"}}, [](auto& c) { EXPECT_EQ(c.LastDateOn, "03-07-94"); }},
      {{{11, "7:05"}},
       [](auto& c) {
         EXPECT_EQ(c.LogonTime, "7:05");
         EXPECT_EQ(c.LogonMinute, 425);
       }},
      {{{35, "0"}}, [](auto& c) { EXPECT_EQ(c.NodeNumber, 1); }},
      {{{35, "-3"}}, [](auto& c) { EXPECT_EQ(c.NodeNumber, 1); }},
      {{{35, "4"}}, [](auto& c) { EXPECT_EQ(c.NodeNumber, 4); }},
      {{{35, ""}}, [](auto& c) { EXPECT_EQ(c.NodeNumber, 1); }},
      {{{33, "HST"}}, [](auto& c) { EXPECT_EQ(c.ErrorCorrected, 0); }},
      {{{33, "mnp"}}, [](auto& c) { EXPECT_EQ(c.ErrorCorrected, 0); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("line " + std::to_string(k.edits[0].first) + " \"" + k.edits[0].second + "\"");
    ResetAllState();
    std::vector<std::string> lines = FixtureLines("CALLINFO.BBS");
    for (const auto& [n, text] : k.edits) lines = WithLine(lines, n, text);
    Read(lines);
    k.check(Caller);
  }
}

TEST_F(CallInfoTest, ShortAndEmptyFilesAreNotErrors) {
  Read(FirstLines(FixtureLines("CALLINFO.BBS"), 30));
  EXPECT_EQ(Caller.NodeNumber, 1);
  EXPECT_EQ(Caller.PortSpeed, "");
  EXPECT_EQ(Caller.ErrorCorrected, 0);
  EXPECT_EQ(Caller.ComPort, 2);

  ResetAllState();
  Read({});
  EXPECT_EQ(Caller.ConnectSpeed, "LOCAL");  // no port line
  EXPECT_EQ(Caller.ComPort, 0);
  EXPECT_EQ(Caller.NodeNumber, 1);
  EXPECT_EQ(Caller.LogonMinute, 0);
  EXPECT_FALSE(dir_.Exists("KELVAN.ERR"));
}

TEST_F(CallInfoTest, FailuresEndTheProgramWithTheirError) {
  ExpectErrorEnd([this] { Read(WithLine(FixtureLines("CALLINFO.BBS"), 5, "40000")); }, 6,
                 ReaderLocation::CallInfoBbs);
  ResetAllState();
  std::remove("KELVAN.ERR");
  ExpectErrorEnd([this] { Read(WithLine(FixtureLines("CALLINFO.BBS"), 35, "70000")); }, 6,
                 ReaderLocation::CallInfoBbs);
  ResetAllState();
  std::remove("KELVAN.ERR");
  std::remove("CALLINFO.BBS");
  Caller.DropFilePath = "CALLINFO.BBS";
  ExpectErrorEnd([] { ReadCallInfoBbs(); }, 53, ReaderLocation::CallInfoBbs);
}

TEST_F(CallInfoTest, WriteBack) {
  const std::vector<std::string> full = FixtureLines("CALLINFO.BBS");
  struct Case {
    const char* what;
    std::vector<std::string> read;
    std::vector<std::string> written;
  } cases[] = {
      {"level, time left and minutes used", full,
       WithLine(WithLine(WithLine(full, 4, "20"), 5, "44"), 9, "15")},
      {"a speed that is no code", WithLine(full, 2, "14400"),
       WithLine(WithLine(WithLine(WithLine(full, 2, "14400"), 4, "20"), 5, "44"), 9, "15")},
      // An older BBS's 30 lines come back as 36, with the node number the reader chose.
      {"30 lines", FirstLines(full, 30),
       WithLine(WithLine(WithLine(WithLine(FirstLines(full, 30), 4, "20"), 5, "44"), 9, "15"), 36,
                "")},
  };
  cases[2].written[34] = "1";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ResetAllState();
    Read(k.read);
    Caller.SecurityLevel = 20;
    Caller.MinutesUsed = 15;
    Time.TimeLeft = 44;
    PUTCALLINFO();
    EXPECT_EQ(Written("CALLINFO.BBS"), JoinCrLf(k.written));
  }
}

TEST_F(CallInfoTest, WriteBackTurnsSpeedsIntoCodes) {
  struct Case {
    std::string speed, code;
  } cases[] = {{"2400", "0"},  {"300", "1"},   {"1200", "2"},      {"9600", "3"},
               {"19200", "4"}, {"LOCAL", "5"}, {"28800", "28800"}, {"local", "local"}};
  for (const auto& k : cases) {
    ResetAllState();
    Read(FixtureLines("CALLINFO.BBS"));
    Caller.ConnectSpeed = k.speed;
    PUTCALLINFO();
    EXPECT_EQ(SplitCrLf(Written("CALLINFO.BBS"))[1], k.code) << k.speed;
  }
}

TEST_F(CallInfoTest, AFailedWriteLeavesTheOldFileWhole) {
  const std::string original = FixtureText("CALLINFO.BBS");
  Place("CALLINFO.BBS", original);
  ReadCallInfoBbs();
  Caller.SecurityLevel = 20;
  InjectWriteFaultForTesting(10);
  ExpectErrorEnd([] { PUTCALLINFO(); }, 61, WriterLocation::CallInfo);
  EXPECT_EQ(Written("CALLINFO.BBS"), original);
}

}  // namespace
