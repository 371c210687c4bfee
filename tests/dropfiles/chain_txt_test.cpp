// CHAIN.TXT: the lines the door uses, seconds turned into minutes, and damaged files.
// The file is never written back.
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

class ChainTxtTest : public DropFileTest {
 protected:
  void Read(const std::vector<std::string>& lines) {
    Place("CHAIN.TXT", lines);
    ReadChainTxt();
  }
};

TEST_F(ChainTxtTest, ReadsTheLinesTheDoorUses) {
  Read(FixtureLines("CHAIN.TXT"));
  const CallerRecord& c = Caller;
  EXPECT_EQ(c.DropFileKind, KindChainTxt);
  EXPECT_EQ(c.UserName, "John Q Public");
  EXPECT_EQ(c.LastDateOn, "03/14/94");
  EXPECT_EQ(c.SecurityLevel, 50);
  EXPECT_EQ(c.GraphicsMode, -1);
  EXPECT_EQ(c.MinutesLeft, 59);
  EXPECT_EQ(c.ConnectSpeed, "2400");
  EXPECT_EQ(c.ComPort, 2);
  EXPECT_EQ(c.MinutesUsed, 6);
  EXPECT_EQ(c.TotalUploads, 17);
  EXPECT_EQ(c.TotalDownloads, 230);
  EXPECT_EQ(c.LocalDisplay, -1);
  EXPECT_EQ(c.NodeNumber, 1);
  // Lines 1, 2 and those after 29 play no part.
  EXPECT_EQ(c.UserRecord, 0);
  EXPECT_EQ(c.UserAlias, "");
  EXPECT_EQ(c.TimesOn, 0);
  EXPECT_EQ(c.MessagesPosted, 0);
}

TEST_F(ChainTxtTest, LineRules) {
  struct Case {
    int line;
    std::string text;
    std::function<void(const CallerRecord&)> check;
  } cases[] = {
      {16, "3599", [](auto& c) { EXPECT_EQ(c.MinutesLeft, 59); }},
      {16, "3600", [](auto& c) { EXPECT_EQ(c.MinutesLeft, 60); }},
      {16, "-61", [](auto& c) { EXPECT_EQ(c.MinutesLeft, -1); }},
      {16, "1966020", [](auto& c) { EXPECT_EQ(c.MinutesLeft, 32767); }},
      {25, "119", [](auto& c) { EXPECT_EQ(c.MinutesUsed, 1); }},
      {20, "KB", [](auto& c) { EXPECT_EQ(c.ConnectSpeed, "LOCAL"); }},
      {20, "14400", [](auto& c) { EXPECT_EQ(c.ConnectSpeed, "14400"); }},
      {14, "0", [](auto& c) { EXPECT_EQ(c.GraphicsMode, 0); }},
      {14, "10", [](auto& c) { EXPECT_EQ(c.GraphicsMode, -1); }},
      {21, "0", [](auto& c) { EXPECT_EQ(c.ComPort, 0); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("line " + std::to_string(k.line) + " \"" + k.text + "\"");
    ResetAllState();
    Read(WithLine(FixtureLines("CHAIN.TXT"), k.line, k.text));
    k.check(Caller);
  }
}

TEST_F(ChainTxtTest, DamagedFiles) {
  Read(FirstLines(FixtureLines("CHAIN.TXT"), 12));
  EXPECT_EQ(Caller.SecurityLevel, 50);
  EXPECT_EQ(Caller.MinutesLeft, 0);
  EXPECT_EQ(Caller.ConnectSpeed, "");
  EXPECT_FALSE(dir_.Exists("KELVAN.ERR"));

  // Minutes that do not fit the 16-bit field.
  ResetAllState();
  ExpectErrorEnd([this] { Read(WithLine(FixtureLines("CHAIN.TXT"), 16, "1966080")); }, 6,
                 ReaderLocation::ChainTxt);
  ResetAllState();
  std::remove("KELVAN.ERR");
  std::remove("CHAIN.TXT");
  Caller.DropFilePath = "CHAIN.TXT";
  ExpectErrorEnd([] { ReadChainTxt(); }, 53, ReaderLocation::ChainTxt);
}

TEST_F(ChainTxtTest, IsNotWrittenBack) {
  const std::string original = FixtureText("CHAIN.TXT");
  Place("CHAIN.TXT", original);
  ReadChainTxt();
  Caller.SecurityLevel = 10;
  EXPECT_EQ(ExitCodeOf([] { WRITEBACK(); }), -1);
  EXPECT_EQ(Written("CHAIN.TXT"), original);
}

}  // namespace
