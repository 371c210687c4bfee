// GTUSER.BBS: the security class, the fields found between the blanks, the time left
// from the two limits (also across midnight), and lines that lack fields.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "drop_file_test.h"
#include "dropfiles/door_state.h"
#include "dropfiles/reader_helpers.h"
#include "dropfiles/readers.h"
#include "dropfiles/writers.h"

namespace {

// Each test builds a one-line GTUSER.BBS in the scratch directory, runs the reader on it and
// checks the global Caller. Sample makes that line from ten fields with one swapped, and Read puts
// it on disk and parses it. Tables of cases call ResetAllState before each read, because Caller is
// shared and would otherwise carry values over. The last tests cover reads that must end the
// program, and a write-back that must leave the file alone.
class GtUserTest : public DropFileTest {
 protected:
  void Read(const std::string& line) {
    Place("GTUSER.BBS", line + "\r\n");
    ReadGtUserBbs();
  }
  // The sample line with one field replaced (0 = the class character).
  static std::string Sample(int field, const std::string& text) {
    // The name takes two fields, so the two limits are fields 7 and 8 and the logon time is field
    // 9.
    std::vector<std::string> f = {"A",    "John",     "Public", "XYZ", "2400,14400",
                                  "ANSI", "03-14-94", "60",     "45",  "10:00"};
    f[field] = text;
    std::string line = f[0];
    for (size_t i = 1; i < f.size(); ++i) line += " " + f[i];
    return line;
  }
};

TEST_F(GtUserTest, ReadsTheLine) {
  // The other tests build on Sample, so it must first match the fixture byte for byte.
  ASSERT_EQ(Sample(0, "A") + "\r\n", FixtureText("GTUSER.BBS"));
  // Start-up takes the port and node from the door configuration.
  Caller.ComPort = 2;
  Caller.ComPortText = "2";
  Caller.NodeNumber = 4;
  Place("GTUSER.BBS", FixtureText("GTUSER.BBS"));
  ReadGtUserBbs();
  const CallerRecord& c = Caller;
  EXPECT_EQ(c.DropFileKind, KindGtUserBbs);
  EXPECT_EQ(c.SecurityLevel, 52);
  EXPECT_EQ(c.UserFirstName, "John");
  EXPECT_EQ(c.UserLastName, "Public");
  EXPECT_EQ(c.UserName, "John Public");
  EXPECT_EQ(c.ConnectSpeed, "14400");
  EXPECT_EQ(c.GraphicsMode, -1);
  EXPECT_EQ(c.LastDateOn, "03-14-94");
  EXPECT_EQ(c.LogonTime, "10:00");
  EXPECT_EQ(c.LogonMinute, 600);
  // Limits 60 and 45, logged on at 10:00, read at 10:20.
  EXPECT_EQ(c.MinutesLeft, 25);
  EXPECT_EQ(c.LocalDisplay, -1);
  EXPECT_EQ(c.ComPort, 2);
  EXPECT_EQ(c.ComPortText, "2");
  EXPECT_EQ(c.NodeNumber, 4);
  EXPECT_EQ(c.TimesOn, 0);
  EXPECT_EQ(c.MessagesPosted, 0);
}

// Digits count down from 62, capitals from 52 and small letters from 26, so 'Z' gives 52 - 25 =
// 27. Anything else gives 63, also a byte above 127.
TEST_F(GtUserTest, SecurityClass) {
  struct Case {
    std::string c;
    int level;
  } cases[] = {{"0", 62}, {"9", 53}, {"A", 52}, {"Z", 27},
               {"a", 26}, {"z", 1},  {"#", 63}, {"\xE9", 63}};
  for (const auto& k : cases) {
    ResetAllState();
    Read(Sample(0, k.c));
    EXPECT_EQ(Caller.SecurityLevel, k.level) << k.c;
  }
}

// The smaller limit counts, less the 20 minutes since logon: a first limit of 30 leaves 30 - 20 =
// 10, and a second of 10 leaves -10, not 0. The speed is what follows the comma, or the whole
// field without one.
TEST_F(GtUserTest, FieldRules) {
  struct Case {
    int field;
    std::string text;
    std::function<void(const CallerRecord&)> check;
  } cases[] = {
      {2, ";",
       [](auto& c) {
         EXPECT_EQ(c.UserLastName, " ");
         EXPECT_EQ(c.UserName, "John  ");
       }},
      {4, "2400", [](auto& c) { EXPECT_EQ(c.ConnectSpeed, "2400"); }},
      {4, "LOCAL", [](auto& c) { EXPECT_EQ(c.ConnectSpeed, "LOCAL"); }},
      {4, "2400,LOCAL", [](auto& c) { EXPECT_EQ(c.ConnectSpeed, "LOCAL"); }},
      {4, "2400,", [](auto& c) { EXPECT_EQ(c.ConnectSpeed, ""); }},
      {5, "ansi", [](auto& c) { EXPECT_EQ(c.GraphicsMode, 0); }},
      {5, "NONE", [](auto& c) { EXPECT_EQ(c.GraphicsMode, 0); }},
      {7, "30", [](auto& c) { EXPECT_EQ(c.MinutesLeft, 10); }},
      {8, "90", [](auto& c) { EXPECT_EQ(c.MinutesLeft, 40); }},
      {8, "10", [](auto& c) { EXPECT_EQ(c.MinutesLeft, -10); }},
      {9, "10:20", [](auto& c) { EXPECT_EQ(c.MinutesLeft, 45); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("field " + std::to_string(k.field) + " \"" + k.text + "\"");
    ResetAllState();
    Read(Sample(k.field, k.text));
    k.check(Caller);
  }
}

TEST_F(GtUserTest, ALogonBeforeMidnightCountsTheMinutesAcrossIt) {
  clock().Set(DateTime{1994, 3, 16, 0, 10, 0, 0});
  Read(Sample(9, "23:50"));
  // 23:50 is minute 23 * 60 + 50 = 1430, later than the present minute 10, so the reader must
  // count into the next day.
  EXPECT_EQ(Caller.LogonMinute, 1430);
  EXPECT_EQ(Caller.MinutesLeft, 25);  // 20 minutes spent of the 45
}

TEST_F(GtUserTest, ALineWithoutItsFieldsIsAnIllegalFunctionCall) {
  struct Case {
    const char* what;
    std::string bytes;
    int error;
  } cases[] = {
      {"an empty file", "", 5},
      {"a blank line", "   \r\n", 5},
      {"a name only", "A John Public\r\n", 5},
      {"no logon time", "A John Public XYZ 2400 ANSI 03-14-94 60 45\r\n", 5},
      {"both limits beyond 16 bits",
       "A John Public XYZ 2400,14400 ANSI 03-14-94 40000 40000 10:00\r\n", 6},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ResetAllState();
    // ExpectErrorEnd accepts exactly one logged line, so the report of the case before must go.
    std::remove("KELVAN.ERR");
    Place("GTUSER.BBS", k.bytes);
    ExpectErrorEnd([] { ReadGtUserBbs(); }, k.error, ReaderLocation::GtUserBbs);
  }
  // Place would create the file, so the missing-file case sets the path by hand.
  ResetAllState();
  std::remove("KELVAN.ERR");
  std::remove("GTUSER.BBS");
  Caller.DropFilePath = "GTUSER.BBS";
  ExpectErrorEnd([] { ReadGtUserBbs(); }, 53, ReaderLocation::GtUserBbs);
}

TEST_F(GtUserTest, OnlyTheFirstLineCountsAndNothingIsWrittenBack) {
  // The second line's class 'z' would give level 1, so level 52 below proves it was not read.
  const std::string bytes = FixtureText("GTUSER.BBS") + "z Other Caller\r\n";
  Place("GTUSER.BBS", bytes);
  ReadGtUserBbs();
  EXPECT_EQ(Caller.SecurityLevel, 52);
  Caller.SecurityLevel = 10;
  // Here -1 means that WRITEBACK returned; a run that ends the program gives 0.
  EXPECT_EQ(ExitCodeOf([] { WRITEBACK(); }), -1);
  EXPECT_EQ(Written("GTUSER.BBS"), bytes);
}

}  // namespace
