// SFDOORS.DAT: the 33 lines, the local and flag rules, the logon time, damaged files,
// and the write-back, which returns the extra-time line as the BBS wrote it.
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

class SfDoorsTest : public DropFileTest {
 protected:
  void Read(const std::vector<std::string>& lines) {
    Place("SFDOORS.DAT", lines);
    ReadSfDoorsDat();
  }
};

TEST_F(SfDoorsTest, ReadsEveryLine) {
  Read(FixtureLines("SFDOORS.DAT"));
  const CallerRecord& c = Caller;
  EXPECT_EQ(c.DropFileKind, KindSfDoorsDat);
  EXPECT_EQ(c.UserRecord, 42);
  EXPECT_EQ(c.UserName, "John Q Public");
  EXPECT_EQ(c.Password, "SECRET");
  EXPECT_EQ(c.UserFirstName, "John");
  EXPECT_EQ(c.ConnectSpeed, "2400");
  EXPECT_EQ(c.ComPort, 2);
  EXPECT_EQ(c.MinutesLeft, 59);
  EXPECT_EQ(c.SfDoorsLine8, 1024);
  EXPECT_EQ(c.SfDoorsLine9, "C:\\SF\\");
  EXPECT_EQ(c.AnsiFlagText, "TRUE");
  EXPECT_EQ(c.AnsiActive, -1);
  EXPECT_EQ(c.GraphicsMode, -1);
  EXPECT_EQ(c.SecurityLevel, 50);
  EXPECT_EQ(c.TotalUploads, 17);
  EXPECT_EQ(c.TotalDownloads, 230);
  EXPECT_EQ(c.TimeAllowed, 90);
  EXPECT_EQ(c.LogonSecond, 37800);
  EXPECT_EQ(c.LogonTime, "10:30");
  EXPECT_EQ(c.LogonMinute, 620);  // the clock's, not line 15's
  EXPECT_EQ(c.ExtraTimeSeconds, 300);
  EXPECT_EQ(c.SfDoorsLine17, "FALSE");
  EXPECT_EQ(c.SfDoorsLine18, "TRUE");
  EXPECT_EQ(c.SfDoorsLine19, "FALSE");
  EXPECT_EQ(c.SfDoorsLine20, "FALSE");
  EXPECT_EQ(c.ErrorCorrected, 1);
  EXPECT_EQ(c.SfDoorsLine22, "C:\\SF\\DOORS\\");
  EXPECT_EQ(c.SfDoorsLine23, "C:\\SF\\MSGS\\");
  EXPECT_EQ(c.NodeNumber, 3);
  EXPECT_EQ(c.SfDoorsLine25, 0);
  EXPECT_EQ(c.FilesToday, 3);
  EXPECT_EQ(c.DailyKLimit, 1024);
  EXPECT_EQ(c.DailyKDownloaded, 120);
  EXPECT_EQ(c.TotalKUploaded, 845);
  EXPECT_EQ(c.TotalKDownloaded, 12034);
  EXPECT_EQ(c.HomePhone, "217-555-0134");
  EXPECT_EQ(c.UserCity, "Springfield, IL");
  EXPECT_EQ(c.FossilText, "FOSSIL");
  EXPECT_EQ(c.LocalDisplay, -1);
  EXPECT_EQ(c.LastDateOn, "03-15-94");
  EXPECT_EQ(c.TimesOn, 1);
  EXPECT_EQ(c.MessagesPosted, 0);
}

TEST_F(SfDoorsTest, LineRules) {
  struct Case {
    int line;
    std::string text;
    std::function<void(const CallerRecord&)> check;
  } cases[] = {
      {5, "0", [](auto& c) { EXPECT_EQ(c.ConnectSpeed, "LOCAL"); }},
      {5, "", [](auto& c) { EXPECT_EQ(c.ConnectSpeed, "LOCAL"); }},
      {5, "14400", [](auto& c) { EXPECT_EQ(c.ConnectSpeed, "14400"); }},
      {10, "true",
       [](auto& c) {
         EXPECT_EQ(c.AnsiActive, -1);
         EXPECT_EQ(c.GraphicsMode, -1);
       }},
      {10, "FALSE",
       [](auto& c) {
         EXPECT_EQ(c.AnsiActive, 0);
         EXPECT_EQ(c.GraphicsMode, 0);
       }},
      {21, "true", [](auto& c) { EXPECT_EQ(c.ErrorCorrected, 1); }},
      {21, "FALSE", [](auto& c) { EXPECT_EQ(c.ErrorCorrected, 0); }},
      {15, "34500",
       [](auto& c) {
         EXPECT_EQ(c.LogonTime, "9:35");
         EXPECT_EQ(c.LogonMinute, 620);
       }},
      {15, "32700", [](auto& c) { EXPECT_EQ(c.LogonTime, "9:5"); }},
      {15, "0", [](auto& c) { EXPECT_EQ(c.LogonTime, "0:0"); }},
      {16, "0", [](auto& c) { EXPECT_EQ(c.ExtraTimeSeconds, 0); }},
      {16, "2.5", [](auto& c) { EXPECT_EQ(c.ExtraTimeSeconds, 150); }},
      {33, "", [](auto& c) { EXPECT_EQ(c.FossilText, ""); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("line " + std::to_string(k.line) + " \"" + k.text + "\"");
    ResetAllState();
    Read(WithLine(FixtureLines("SFDOORS.DAT"), k.line, k.text));
    k.check(Caller);
  }
}

TEST_F(SfDoorsTest, DamagedFiles) {
  Read(FirstLines(FixtureLines("SFDOORS.DAT"), 11));
  EXPECT_EQ(Caller.SecurityLevel, 50);
  EXPECT_EQ(Caller.NodeNumber, 0);
  EXPECT_EQ(Caller.LogonTime, "0:0");
  EXPECT_FALSE(dir_.Exists("KELVAN.ERR"));

  struct Case {
    int line;
    std::string text;
  } bad[] = {{14, "32768"}, {16, "35791395"}, {25, "2147483648"}};
  for (const auto& k : bad) {
    SCOPED_TRACE(k.line);
    ResetAllState();
    std::remove("KELVAN.ERR");
    ExpectErrorEnd([&] { Read(WithLine(FixtureLines("SFDOORS.DAT"), k.line, k.text)); }, 6,
                   ReaderLocation::SfDoorsDat);
  }
  ResetAllState();
  std::remove("KELVAN.ERR");
  std::remove("SFDOORS.DAT");
  Caller.DropFilePath = "SFDOORS.DAT";
  ExpectErrorEnd([] { ReadSfDoorsDat(); }, 53, ReaderLocation::SfDoorsDat);
}

TEST_F(SfDoorsTest, WriteBack) {
  const std::vector<std::string> full = FixtureLines("SFDOORS.DAT");
  auto changed = [](std::vector<std::string> lines) {
    return WithLine(WithLine(lines, 7, "44"), 11, "20");
  };
  struct Case {
    const char* what;
    std::vector<std::string> read;
    std::vector<std::string> written;
  } cases[] = {
      {"level and time left", full, changed(full)},
      // The extra time comes back in the BBS's minutes, not multiplied.
      {"extra time of 2.5 minutes", WithLine(full, 16, "2.5"), changed(WithLine(full, 16, "2.5"))},
      {"a local call", WithLine(full, 5, "0"), changed(WithLine(full, 5, "0"))},
      {"no error correction", WithLine(full, 21, "FALSE"), changed(WithLine(full, 21, "FALSE"))},
      {"lower-case true", WithLine(full, 21, "true"), changed(full)},
      {"no line 33", FirstLines(full, 32), changed(FirstLines(full, 32))},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ResetAllState();
    Read(k.read);
    Caller.SecurityLevel = 20;
    Time.TimeLeft = 44;
    PUTSFDOORS();
    EXPECT_EQ(Written("SFDOORS.DAT"), JoinCrLf(k.written));
  }
}

TEST_F(SfDoorsTest, AFailedWriteLeavesTheOldFileWhole) {
  const std::string original = FixtureText("SFDOORS.DAT");
  Place("SFDOORS.DAT", original);
  ReadSfDoorsDat();
  InjectWriteFaultForTesting(50);
  ExpectErrorEnd([] { PUTSFDOORS(); }, 61, WriterLocation::SfDoors);
  EXPECT_EQ(Written("SFDOORS.DAT"), original);
}

}  // namespace
