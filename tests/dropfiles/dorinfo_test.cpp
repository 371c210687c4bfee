// DORINFOx.DEF: the 13 lines, the port and speed rules, the node from the file name,
// damaged files, and the write-back with its blank-led numbers.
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

class DorinfoTest : public DropFileTest {
 protected:
  void Read(const std::vector<std::string>& lines, const std::string& name = "DORINFO1.DEF") {
    Place(name, lines);
    ReadDorinfoDef();
  }
};

TEST_F(DorinfoTest, ReadsEveryLine) {
  Read(FixtureLines("DORINFO1.DEF"));
  const CallerRecord& c = Caller;
  EXPECT_EQ(c.DropFileKind, KindDorinfoDef);
  EXPECT_EQ(c.DropFileBbsName, "The Lighthouse BBS");
  EXPECT_EQ(c.DorinfoSysopFirstName, "Sam");
  EXPECT_EQ(c.DorinfoSysopLastName, "Sysop");
  EXPECT_EQ(c.ComPortText, "COM2");
  EXPECT_EQ(c.ComPort, 2);
  EXPECT_EQ(c.RawSpeedText, "2400 BAUD,N,8,1");
  EXPECT_EQ(c.ConnectSpeed, "2400");
  EXPECT_EQ(c.RecordLockingText, "0");
  EXPECT_EQ(c.UserFirstName, "JOHN");
  EXPECT_EQ(c.UserLastName, "PUBLIC");
  EXPECT_EQ(c.UserName, "JOHN PUBLIC");
  EXPECT_EQ(c.UserCity, "Springfield, IL");
  EXPECT_EQ(c.GraphicsText, "1");
  EXPECT_EQ(c.GraphicsMode, -1);
  EXPECT_EQ(c.SecurityLevel, 50);
  EXPECT_EQ(c.MinutesLeft, 59);
  EXPECT_EQ(c.FossilText, "-1");
  EXPECT_EQ(c.NodeNumber, 1);
  EXPECT_EQ(c.LocalDisplay, -1);
  EXPECT_EQ(c.LogonTime, "10:20");
  EXPECT_EQ(c.LogonMinute, 620);
  EXPECT_EQ(c.TimesOn, 1);
  EXPECT_EQ(c.LastDateOn, "01-01-80");
  EXPECT_EQ(c.MessagesPosted, 0);
}

TEST_F(DorinfoTest, LineRules) {
  struct Case {
    int line;
    std::string text;
    std::function<void(const CallerRecord&)> check;
  } cases[] = {
      {4, "COM0",
       [](auto& c) {
         EXPECT_EQ(c.ComPort, 1);
         EXPECT_EQ(c.ConnectSpeed, "LOCAL");
       }},
      {4, "COM1",
       [](auto& c) {
         EXPECT_EQ(c.ComPort, 1);
         EXPECT_EQ(c.ConnectSpeed, "2400");
       }},
      {4, "COM3", [](auto& c) { EXPECT_EQ(c.ComPort, 3); }},
      {4, "COM4", [](auto& c) { EXPECT_EQ(c.ComPort, 4); }},
      {4, "COM9",
       [](auto& c) {
         EXPECT_EQ(c.ComPort, 1);
         EXPECT_EQ(c.ConnectSpeed, "2400");
       }},
      {4, "com2", [](auto& c) { EXPECT_EQ(c.ComPort, 1); }},
      {5, "14400",
       [](auto& c) {
         EXPECT_EQ(c.ConnectSpeed, "");
         EXPECT_EQ(c.RawSpeedText, "14400");
       }},
      {5, "9600 BAUD", [](auto& c) { EXPECT_EQ(c.ConnectSpeed, "9600"); }},
      {10, "0", [](auto& c) { EXPECT_EQ(c.GraphicsMode, 0); }},
      {10, "", [](auto& c) { EXPECT_EQ(c.GraphicsMode, -1); }},
      {10, "00", [](auto& c) { EXPECT_EQ(c.GraphicsMode, -1); }},
      {8, "", [](auto& c) { EXPECT_EQ(c.UserName, "JOHN "); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("line " + std::to_string(k.line) + " \"" + k.text + "\"");
    ResetAllState();
    Read(WithLine(FixtureLines("DORINFO1.DEF"), k.line, k.text));
    k.check(Caller);
  }
}

TEST_F(DorinfoTest, NodeFromTheFileName) {
  struct Case {
    std::string name;
    int node;
  } cases[] = {{"DORINFO1.DEF", 1},
               {"DORINFO3.DEF", 3},
               {"DORINFOA.DEF", 1},
               {"DORINFO0.DEF", 1},
               {"NODE7/DORINFO9.DEF", 9}};
  for (const auto& k : cases) {
    ResetAllState();
    Read(FixtureLines("DORINFO1.DEF"), k.name);
    EXPECT_EQ(Caller.NodeNumber, k.node) << k.name;
  }
}

TEST_F(DorinfoTest, DamagedFiles) {
  Read(FirstLines(FixtureLines("DORINFO1.DEF"), 4));
  EXPECT_EQ(Caller.SecurityLevel, 0);
  EXPECT_EQ(Caller.GraphicsMode, -1);
  EXPECT_EQ(Caller.UserName, " ");
  EXPECT_FALSE(dir_.Exists("KELVAN.ERR"));

  ResetAllState();
  ExpectErrorEnd([this] { Read(WithLine(FixtureLines("DORINFO1.DEF"), 12, "32768")); }, 6,
                 ReaderLocation::DorinfoDef);
  ResetAllState();
  std::remove("KELVAN.ERR");
  Caller.DropFilePath = "DORINFO2.DEF";
  ExpectErrorEnd([] { ReadDorinfoDef(); }, 53, ReaderLocation::DorinfoDef);
}

TEST_F(DorinfoTest, WriteBack) {
  const std::vector<std::string> full = FixtureLines("DORINFO1.DEF");
  struct Case {
    const char* what;
    std::vector<std::string> read;
    int level, timeLeft, localMode;
    std::vector<std::string> written;
  } cases[] = {
      {"level and time left, blank-led", full, 10, 45, 0,
       WithLine(WithLine(full, 11, " 10"), 12, " 45")},
      {"a negative level", full, -1, 0, 0, WithLine(WithLine(full, 11, "-1"), 12, " 0")},
      {"a local call", full, 50, 59, 1, WithLine(full, 4, "COM0")},
      {"no line 13", FirstLines(full, 12), 50, 59, 0, FirstLines(full, 12)},
      {"blanks around the BBS name", WithLine(full, 1, "  The Lighthouse BBS  "), 50, 59, 0, full},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ResetAllState();
    Read(k.read);
    Caller.SecurityLevel = k.level;
    Caller.LocalMode = static_cast<int16_t>(k.localMode);
    Time.TimeLeft = static_cast<int16_t>(k.timeLeft);
    PUTDORINFO();
    EXPECT_EQ(Written("DORINFO1.DEF"), JoinCrLf(k.written));
  }
}

TEST_F(DorinfoTest, AFailedWriteLeavesTheOldFileWhole) {
  const std::string original = FixtureText("DORINFO1.DEF");
  Place("DORINFO1.DEF", original);
  ReadDorinfoDef();
  InjectWriteFaultForTesting(0);
  ExpectErrorEnd([] { PUTDORINFO(); }, 61, WriterLocation::Dorinfo);
  EXPECT_EQ(Written("DORINFO1.DEF"), original);
}

}  // namespace
