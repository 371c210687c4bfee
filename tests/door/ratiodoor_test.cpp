// The ratio door end to end in-process: settings, ratio, governed range and level outcome,
// the activity line and the ratio screen sent to the caller.
#include "door/ratiodoor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/door_fixture.h"
#include "support/scratch_dir.h"
#include "support/syslog_sink.h"

namespace {

TEST(SettingItems, ItemRule) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> items;
  } cases[] = {
      {{"10", "20", "30"}, {"10", "20", "30"}},
      {{"10,20,30,40,50,60,1"}, {"10", "20", "30", "40", "50", "60", "1"}},
      {{"", "7"}, {"", "7"}},
      {{"10 posts needed", "5"}, {"10", "posts", "needed", "5"}},
      {{"  12  ,  13", "14"}, {"12", "13", "14"}},
      {{"12 ", "13"}, {"12", "13"}},
      {{"12 ,", "13"}, {"12", "", "13"}},
      {{"1,", "2"}, {"1", "", "2"}},
      {{"1,2,", "", "3"}, {"1", "2", "", "", "3"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SettingItems(c.lines, 7), c.items) << c.lines[0];
  }
  EXPECT_EQ(SettingItems({"1,2,3,4,5,6,7,8,9"}, 7).size(), 7u);
}

TEST(SettingItems, OnlyASignAndDigitsAreReadAsWritten) {
  struct Case {
    const char* item;
    bool plain;
  } cases[] = {{"10", true},        {"-1", true}, {"+5", true},   {"007", true},  {"", true},
               {"1O", false},       {"O", false}, {"10%", false}, {"2.5", false}, {"-", false},
               {"required", false}, {"+", false}, {"1\t", false}, {"5-", false}};
  for (const auto& c : cases) EXPECT_EQ(PlainSettingItem(c.item), c.plain) << c.item;
}

TEST(SettingItems, EachItemKnowsItsLine) {
  const std::vector<SettingItem> items = SettingItemsOnLines({"10 required ratio", "", "2,5"}, 99);
  std::vector<std::pair<std::string, size_t>> got;
  for (const SettingItem& i : items) got.emplace_back(i.text, i.line);
  const std::vector<std::pair<std::string, size_t>> expected = {
      {"10", 0}, {"required", 0}, {"ratio", 0}, {"", 1}, {"2", 2}, {"5", 2}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(SettingItemsOnLines({"1,2,3,4,5,6,7,8"}, 7).size(), 7u);
}

TEST(PostingRatio, RoundsDownAndStaysIn16Bits) {
  struct Case {
    int16_t posted, timesOn, ratio;
  } cases[] = {{53, 100, 53}, {2, 3, 66},   {1, 8, 12},        {-1, 3, -34},       {0, 5, 0},
               {5, 0, 500},   {5, -3, 500}, {32767, 1, 32767}, {-32768, 1, -32768}};
  for (const auto& c : cases)
    EXPECT_EQ(PostingRatioOf(c.posted, c.timesOn), c.ratio) << c.posted << "/" << c.timesOn;
}

// The sample node's DOOR.SYS (every line filled, as a BBS writes it) with the fields a test
// varies.
std::string DoorSys(int level, int timesOn, int posted, const std::string& port = "COM1:") {
  std::ifstream in(std::string(POSTMETER_SOURCE_DIR) + "/examples/node/DOOR.SYS", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> l = SplitCrLf(text);
  l[0] = port;
  l[9] = "Test Caller";
  l[14] = std::to_string(level);
  l[15] = std::to_string(timesOn);
  l[33] = "C:\\GEN\\";
  l[51] = std::to_string(posted);
  return JoinCrLf(l);
}

class RatioDoorRun : public DoorTest {
 protected:
  // Runs a whole call; the caller's terminal answers the ANSI probe when ansi is set.
  int Run(const std::string& settings, bool ansi = true, const std::string& drop = "DOOR.SYS") {
    dir_.Write("door.cfg", drop + "\r\nTest BBS\r\nSam\r\nSysop\r\n" + settings);
    answered_ = false;
    if (ansi) {
      clock().OnAdvance = [this](ManualClock&) {
        if (!answered_ && line_->sent.find("\x1b[6n") != std::string::npos) {
          answered_ = true;
          for (char c : std::string("\x1b[1;1R")) line_->input.push_back(c);
        }
      };
    }
    return ExitCodeOf([] { RATIODOOR("door.cfg FD"); });
  }
  int LevelWritten() { return std::stoi(SplitCrLf(dir_.Read("DOOR.SYS"))[14]); }
  ScratchDir dir_;
  bool answered_ = false;
};

TEST_F(RatioDoorRun, LevelOutcomes) {
  struct Case {
    const char* name;
    std::string settings;
    int level, timesOn, posted;
    int expected;
  } cases[] = {
      {"defaults, ratio 5 demotes 50 to 10", "", 50, 100, 5, 10},
      {"defaults, ratio 10 keeps 50", "", 50, 100, 10, 50},
      {"defaults, ratio 70 keeps 50", "", 50, 100, 70, 50},
      {"defaults, ratio 10 raises 15 to 20", "", 15, 100, 10, 20},
      {"defaults, ratio 70 raises 15 to 20", "", 15, 100, 70, 20},
      {"below the range is not governed", "", 9, 100, 0, 9},
      {"at the lowest governed level", "", 10, 100, 50, 20},
      {"at the limit is not governed", "", 100, 100, 0, 100},
      {"required 60 with ratio 55 takes the excellent ending", "60\r\n0\r\n30\r\n40\r\n", 15, 100,
       55, 40},
      // Qualified and excellent levels apart, so that the two endings can be told apart.
      {"exactly 50 is excellent", "10\r\n0\r\n30\r\n40\r\n", 15, 100, 50, 40},
      {"49 is only qualified", "10\r\n0\r\n30\r\n40\r\n", 15, 100, 49, 30},
      {"-1 makes everyone qualify", "-1\r\n", 15, 100, 0, 20},
      {"demotion never raises", "0\r\n10\r\n0\r\n0\r\n1\r\n", 5, 100, 0, 5},
      {"all settings on one line", "20,15,25,30,10,90,0\r\n", 50, 100, 10, 15},
      {"a setting outside 16 bits takes its default", "99999\r\n", 50, 100, 10, 50},
      {"a comma at a line end leaves an empty item", "30,\r\n0\r\n40\r\n0\r\n0\r\n0\r\n1\r\n", 15,
       100, 30, 20},
      // A qualified level above the excellent one: the excellent ending raises to both.
      {"excellent below qualified: raised to the qualified level", "10\r\n0\r\n40\r\n30\r\n", 15,
       100, 55, 40},
      {"excellent below qualified: exactly 50 too", "10\r\n0\r\n40\r\n30\r\n", 15, 100, 50, 40},
      {"excellent below qualified: from between the two", "10\r\n0\r\n40\r\n30\r\n", 35, 100, 80,
       40},
      {"excellent below qualified: above both stays", "10\r\n0\r\n40\r\n30\r\n", 45, 100, 80, 45},
      {"excellent left at its default under a qualified 30", "10\r\n0\r\n30\r\n", 15, 100, 60, 30},
      {"required 60, ratio 55, qualified above excellent", "60\r\n0\r\n40\r\n30\r\n", 15, 100, 55,
       40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    dir_.Write("DOOR.SYS", DoorSys(c.level, c.timesOn, c.posted));
    EXPECT_EQ(Run(c.settings), 0);
    EXPECT_EQ(LevelWritten(), c.expected);
    TearDown();
  }
}

// The door.cfg lines before the settings for a DOOR.SYS and for a GTUSER.BBS, which has
// the port and node on lines 5 and 6.
const char* const DoorSysHeader = "DOOR.SYS\r\nTest BBS\r\nSam\r\nSysop\r\n";
const char* const GtUserHeader = "GTUSER.BBS\r\nTest BBS\r\nSam\r\nSysop\r\n2\r\n1\r\n";

TEST_F(RatioDoorRun, ItemsThatAreNoPlainNumberAreLoggedOnceWithTheValueTaken) {
  struct Case {
    const char* name;
    std::string configName, header, settings;
    int level;  // written back
    std::vector<std::string> logged;
  } cases[] = {
      {"a letter O for a zero",
       "door.cfg",
       DoorSysHeader,
       "1O\r\n10\r\n20\r\n20\r\n10\r\n1OO\r\n1\r\n",
       50,
       {"door.cfg line 5: \"1O\" read as 1", "door.cfg line 10: \"1OO\" read as 1"}},
      // The eighth item is not read, so it is not said either.
      {"one line, the name as given",
       "Door.Cfg",
       DoorSysHeader,
       "2.5,10%,0,20,10,100,0,x\r\n",
       50,
       {"Door.Cfg line 5: \"2.5\" read as 2", "Door.Cfg line 5: \"10%\" read as 10"}},
      {"after GTUSER.BBS's port and node",
       "door.cfg",
       GtUserHeader,
       "required\r\n",
       10,
       {"door.cfg line 7: \"required\" read as 0"}},
      {"plain numbers and empty lines",
       "door.cfg",
       DoorSysHeader,
       "10\r\n\r\n-5\r\n+20\r\n",
       10,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    dir_.Write("DOOR.SYS", DoorSys(50, 100, 3));
    dir_.Write("GTUSER.BBS", "A John Public XYZ 2400,14400 ANSI 03-14-94 60 45 10:00\r\n");
    dir_.Write("door.cfg", c.header + c.settings);
    SyslogSink log;
    EXPECT_EQ(ExitCodeOf([&] { RATIODOOR(c.configName + " FD"); }), 0);
    std::vector<std::string> logged;
    for (const std::string& m : log.Messages()) {
      const size_t at = m.find(": " + c.configName + " line ");
      if (at != std::string::npos) logged.push_back(m.substr(at + 2));
    }
    EXPECT_EQ(logged, c.logged);
    if (c.header == DoorSysHeader) {
      EXPECT_EQ(LevelWritten(), c.level);
    }
    TearDown();
  }
}

// A sample drop file of tests/dropfiles/fixtures, as its BBS wrote it.
std::string DropFixture(const std::string& name) {
  std::ifstream in(std::string(POSTMETER_SOURCE_DIR) + "/tests/dropfiles/fixtures/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The end of a whole call writes the earned level back into every kind the door writes:
// each sample caller is at level 50 with no posts (only DOOR.SYS counts them, and it says
// 0), so falls short and goes down to the demotion level, 12 here.
TEST_F(RatioDoorRun, EveryWrittenKindGetsTheEarnedLevelBack) {
  struct Case {
    const char* drop;     // door.cfg line 1
    const char* written;  // the file that holds the level
    int levelLine;
    const char* level;  // as the format writes it
  } cases[] = {
      {"DOOR.SYS", "DOOR.SYS", 15, "12"},
      {"USERINFO.DAT", "DOOR.SYS", 15, "12"},  // the DOOR.SYS beside it holds the level
      {"CALLINFO.BBS", "CALLINFO.BBS", 4, "12"},
      {"DORINFO1.DEF", "DORINFO1.DEF", 11, " 12"},
      {"SFDOORS.DAT", "SFDOORS.DAT", 11, "12"},
      {"TRIBBS.SYS", "TRIBBS.SYS", 4, "12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drop);
    SetUp();
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove(e.path());
    const std::string drop = c.drop;
    if (drop == "DOOR.SYS" || drop == "USERINFO.DAT") dir_.Write("DOOR.SYS", DoorSys(50, 100, 0));
    if (drop != "DOOR.SYS") dir_.Write(drop, DropFixture(drop));
    ASSERT_NE(SplitCrLf(dir_.Read(c.written)).at(c.levelLine - 1).find("50"), std::string::npos);
    EXPECT_EQ(Run("0\r\n12\r\n", true, drop), 0);
    const std::vector<std::string> lines = SplitCrLf(dir_.Read(c.written));
    ASSERT_GE(lines.size(), static_cast<size_t>(c.levelLine));
    EXPECT_EQ(lines[c.levelLine - 1], c.level);
    TearDown();
  }
}

TEST_F(RatioDoorRun, WritesBackOnlyLevelAndMinutesLeft) {
  // A qualified caller: no key prompt, so no minute passes before the write-back.
  std::string before = DoorSys(15, 100, 10);
  dir_.Write("DOOR.SYS", before);
  ASSERT_EQ(Run(""), 0);
  auto a = SplitCrLf(before), b = SplitCrLf(dir_.Read("DOOR.SYS"));
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (i == 14 || i == 18) continue;
    EXPECT_EQ(a[i], b[i]) << "line " << i + 1;
  }
  EXPECT_EQ(b[14], "20");
  EXPECT_EQ(b[18], "60");  // no minute passed on the manual clock before the write-back
}

TEST_F(RatioDoorRun, ActivityLineByteForByte) {
  dir_.Write("DOOR.SYS", DoorSys(50, 100, 42));
  ASSERT_EQ(Run("0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n1\r\n"), 0);
  EXPECT_EQ(dir_.Read("ACTIVITY.001"),
            "      # POSTMETER [ 42%] executed at 10:20 on 03-15-94 \r\n");
}

// Setting 7 is a switch: any value but 0 turns the log on, for governed callers and the
// others alike.
TEST_F(RatioDoorRun, AnyNonZeroSettingSevenWritesTheActivityLine) {
  for (const char* value : {"1", "-1", "2", "-32768"}) {
    for (const int level : {50, 5}) {
      SCOPED_TRACE(std::string("setting 7 = ") + value + ", level " + std::to_string(level));
      SetUp();
      std::filesystem::remove(dir_.path() / "ACTIVITY.001");
      dir_.Write("DOOR.SYS", DoorSys(level, 100, 42));
      ASSERT_EQ(Run(std::string("0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n") + value + "\r\n"), 0);
      EXPECT_EQ(dir_.Read("ACTIVITY.001"),
                "      # POSTMETER [ 42%] executed at 10:20 on 03-15-94 \r\n");
      TearDown();
    }
  }
}

TEST_F(RatioDoorRun, NoActivityLineWhenOff) {
  dir_.Write("DOOR.SYS", DoorSys(50, 100, 42));
  ASSERT_EQ(Run(""), 0);
  EXPECT_FALSE(dir_.Exists("ACTIVITY.001"));
}

TEST_F(RatioDoorRun, RatioScreenForAnsiCaller) {
  dir_.Write("DOOR.SYS", DoorSys(50, 100, 42));
  ASSERT_EQ(Run(""), 0);
  const std::string& s = line_->sent;
  EXPECT_NE(s.find("\x1b[5;1f\x1b[1;33;40m  A Posting Ratio of 10 Messages per 100 Logons or"
                   "       Has Been Established\x1b[0m"),
            std::string::npos);
  EXPECT_NE(s.find("\x1b[5;52f\x1b[1;33;44m 10% \x1b[0m"), std::string::npos);
  EXPECT_NE(s.find("Your Current Posting Ratio Is: 42% "), std::string::npos);
  EXPECT_NE(s.find("Thank You Test Caller For Your Participation!"), std::string::npos);
  EXPECT_NE(s.find("Thank You For Using "), std::string::npos);
}

TEST_F(RatioDoorRun, PlainCallerGetsNoEscapes) {
  dir_.Write("DOOR.SYS", DoorSys(50, 100, 42));
  ASSERT_EQ(Run("", /*ansi=*/false), 0);
  // Only the probe itself carries an ESC.
  std::string after = line_->sent.substr(line_->sent.find("[6n") + 3);
  EXPECT_EQ(after.find('\x1b'), std::string::npos);
  EXPECT_NE(after.find("Your Current Posting Ratio Is: 42% "), std::string::npos);
}

TEST_F(RatioDoorRun, ShortfallShowsTitleAndPromptThenDemotes) {
  dir_.Write("DOOR.SYS", DoorSys(50, 100, 3));
  ASSERT_EQ(Run(""), 0);
  EXPECT_EQ(LevelWritten(), 10);
  // The title screen is looked for in the general directory, which has none.
  EXPECT_NE(line_->sent.find("File Not Found!"), std::string::npos);
  EXPECT_NE(line_->sent.find("PRESS [ANY] KEY TO CONTINUE  "), std::string::npos);
  EXPECT_NE(line_->sent.find("Increase Your Post Ratio By     "), std::string::npos);
  EXPECT_NE(line_->sent.find("\x1b[12;70f\x1b[1;33;41m 7% \x1b[0m"), std::string::npos);
}

TEST_F(RatioDoorRun, TitleBesideTheDoorWhenTheGeneralDirectoryHasNone) {
  dir_.Write("DOOR.SYS", DoorSys(50, 100, 3));
  dir_.Write("title.scr", "The house rule, from beside the door\r\n");
  ASSERT_EQ(Run(""), 0);
  EXPECT_NE(line_->sent.find("The house rule, from beside the door"), std::string::npos);
  EXPECT_EQ(line_->sent.find("File Not Found!"), std::string::npos);
}

TEST_F(RatioDoorRun, CallerHangsUpAtKeyPrompt) {
  dir_.Write("DOOR.SYS", DoorSys(50, 100, 3));
  clock().OnAdvance = [this](ManualClock&) {
    if (line_->sent.find("PRESS [ANY] KEY") != std::string::npos) line_->carrierLost = true;
  };
  EXPECT_EQ(ExitCodeOf([this] {
              dir_.Write("door.cfg", "DOOR.SYS\r\nTest BBS\r\nSam\r\nSysop\r\n");
              RATIODOOR("door.cfg FD");
            }),
            0);
  // Dropped before the ratio screen, but after the ratio (3%) was known: the level it earns
  // is written back.
  EXPECT_EQ(LevelWritten(), 10);
  EXPECT_EQ(line_->sent.find("Thank You For Using"), std::string::npos);
}

}  // namespace
