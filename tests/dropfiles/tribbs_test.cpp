// TRIBBS.SYS: 18 untrimmed lines, the few that are trimmed for their test, damaged
// files, and the write-back.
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

class TriBbsTest : public DropFileTest {
 protected:
  void Read(const std::vector<std::string>& lines) {
    Place("TRIBBS.SYS", lines);
    ReadTriBbsSys();
  }
};

TEST_F(TriBbsTest, ReadsEveryLine) {
  Caller.SysopName = "From The Configuration";
  Read(FixtureLines("TRIBBS.SYS"));
  const CallerRecord& c = Caller;
  EXPECT_EQ(c.DropFileKind, KindTriBbsSys);
  EXPECT_EQ(c.UserRecord, 42);
  EXPECT_EQ(c.UserName, "John Q Public");
  EXPECT_EQ(c.UserFirstName, "John");
  EXPECT_EQ(c.Password, "SECRET");
  EXPECT_EQ(c.SecurityLevel, 50);
  EXPECT_EQ(c.ExpertMode, "N");
  EXPECT_EQ(c.AnsiActive, -1);
  EXPECT_EQ(c.GraphicsMode, 0);  // this format does not say
  EXPECT_EQ(c.MinutesLeft, 59);
  EXPECT_EQ(c.HomePhone, "217-555-0134");
  EXPECT_EQ(c.UserCity, "Springfield, IL");
  EXPECT_EQ(c.BirthDate, "07/04/65");
  EXPECT_EQ(c.NodeNumber, 3);
  EXPECT_EQ(c.ComPort, 2);
  EXPECT_EQ(c.ConnectSpeed, "14400");
  EXPECT_EQ(c.PortSpeed, "38400");
  EXPECT_EQ(c.TriBbsLine15, "2");
  EXPECT_EQ(c.ErrorCorrected, -1);
  EXPECT_EQ(c.DropFileBbsName, "The Lighthouse BBS");
  EXPECT_EQ(c.SysopName, "Sam Sysop");
  EXPECT_EQ(c.LocalDisplay, -1);
  EXPECT_EQ(c.LogonTime, "10:20");
  EXPECT_EQ(c.LogonMinute, 620);
  EXPECT_EQ(c.TimesOn, 1);
  EXPECT_EQ(c.LastDateOn, "01-01-80");
  EXPECT_EQ(c.MessagesPosted, 0);
}

TEST_F(TriBbsTest, LineRules) {
  using Edit = std::vector<std::pair<int, std::string>>;
  struct Case {
    Edit edits;
    std::function<void(const CallerRecord&)> check;
  } cases[] = {
      {{{2, "John Q Public "}}, [](auto& c) { EXPECT_EQ(c.UserName, "John Q Public "); }},
      {{{2, "Cher"}},
       [](auto& c) {
         EXPECT_EQ(c.UserName, "Cher");
         EXPECT_EQ(c.UserFirstName, "");
       }},
      {{{13, "0"}, {14, "0"}},
       [](auto& c) {
         EXPECT_EQ(c.ConnectSpeed, "LOCAL");
         EXPECT_EQ(c.PortSpeed, "LOCAL");
       }},
      {{{14, "0"}}, [](auto& c) { EXPECT_EQ(c.PortSpeed, "14400"); }},
      {{{13, " 0"}}, [](auto& c) { EXPECT_EQ(c.ConnectSpeed, " 0"); }},
      {{{6, " Y"}}, [](auto& c) { EXPECT_EQ(c.AnsiActive, -1); }},
      {{{6, "y"}}, [](auto& c) { EXPECT_EQ(c.AnsiActive, 0); }},
      {{{16, "N"}}, [](auto& c) { EXPECT_EQ(c.ErrorCorrected, 0); }},
      {{{16, "Y  "}}, [](auto& c) { EXPECT_EQ(c.ErrorCorrected, -1); }},
      {{{5, "  Y "}}, [](auto& c) { EXPECT_EQ(c.ExpertMode, "Y"); }},
      {{{18, "  Sam Sysop  "}}, [](auto& c) { EXPECT_EQ(c.SysopName, "Sam Sysop"); }},
      {{{9, " Springfield "}}, [](auto& c) { EXPECT_EQ(c.UserCity, " Springfield "); }},
      {{{4, " 75 "}}, [](auto& c) { EXPECT_EQ(c.SecurityLevel, 75); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("line " + std::to_string(k.edits[0].first) + " \"" + k.edits[0].second + "\"");
    ResetAllState();
    std::vector<std::string> lines = FixtureLines("TRIBBS.SYS");
    for (const auto& [n, text] : k.edits) lines = WithLine(lines, n, text);
    Read(lines);
    k.check(Caller);
  }
}

TEST_F(TriBbsTest, DamagedFiles) {
  Caller.SysopName = "From The Configuration";
  Read(FirstLines(FixtureLines("TRIBBS.SYS"), 7));
  EXPECT_EQ(Caller.MinutesLeft, 59);
  EXPECT_EQ(Caller.ConnectSpeed, "");
  EXPECT_EQ(Caller.SysopName, "");
  EXPECT_FALSE(dir_.Exists("KELVAN.ERR"));

  ResetAllState();
  ExpectErrorEnd([this] { Read(WithLine(FixtureLines("TRIBBS.SYS"), 11, "99999")); }, 6,
                 ReaderLocation::TriBbsSys);
  ResetAllState();
  std::remove("KELVAN.ERR");
  std::remove("TRIBBS.SYS");
  Caller.DropFilePath = "TRIBBS.SYS";
  ExpectErrorEnd([] { ReadTriBbsSys(); }, 53, ReaderLocation::TriBbsSys);
}

TEST_F(TriBbsTest, WriteBack) {
  const std::vector<std::string> full = FixtureLines("TRIBBS.SYS");
  auto changed = [](std::vector<std::string> lines) {
    return WithLine(WithLine(lines, 4, "20"), 7, "44");
  };
  struct Case {
    const char* what;
    std::vector<std::string> read;
    std::vector<std::string> written;
  } cases[] = {
      {"level and time left", full, changed(full)},
      {"blanks kept where the line is not trimmed", WithLine(full, 2, " John Q Public "),
       changed(WithLine(full, 2, " John Q Public "))},
      {"a local call", WithLine(WithLine(full, 13, "0"), 14, "0"),
       changed(WithLine(WithLine(full, 13, "0"), 14, "0"))},
      {"no ANSI, no error correction", WithLine(WithLine(full, 6, "N"), 16, "N"),
       changed(WithLine(WithLine(full, 6, "N"), 16, "N"))},
      {"flags with blanks", WithLine(WithLine(full, 6, " Y"), 16, "junk"),
       changed(WithLine(WithLine(full, 6, "Y"), 16, "N"))},
      {"a short file", FirstLines(full, 10),
       WithLine(
           WithLine(WithLine(WithLine(changed(FirstLines(full, 10)), 11, "0"), 12, "0"), 16, "N"),
           18, "")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ResetAllState();
    Read(k.read);
    Caller.SecurityLevel = 20;
    Time.TimeLeft = 44;
    PUTTRIBBS();
    EXPECT_EQ(Written("TRIBBS.SYS"), JoinCrLf(k.written));
  }
}

TEST_F(TriBbsTest, AFailedWriteLeavesTheOldFileWhole) {
  const std::string original = FixtureText("TRIBBS.SYS");
  Place("TRIBBS.SYS", original);
  ReadTriBbsSys();
  InjectWriteFaultForTesting(20);
  ExpectErrorEnd([] { PUTTRIBBS(); }, 61, WriterLocation::TriBbs);
  EXPECT_EQ(Written("TRIBBS.SYS"), original);
}

}  // namespace
