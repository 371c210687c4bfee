// The write-back entry: the time left is recomputed before any writer runs, and each
// line-oriented kind is written by its own writer; USERINFO.DAT also updates the DOOR.SYS
// beside it, which holds the level.
#include <string>
#include <vector>

#include "drop_file_test.h"
#include "dropfiles/door_state.h"
#include "dropfiles/readers.h"
#include "dropfiles/writers.h"

namespace {

class WriteBackTest : public DropFileTest {
 protected:
  // Five minutes in the door (10:15 to 10:20) and ten minutes given by the sysop.
  void PassTime() {
    Time.DoorStartMinute = 615;
    Time.TimeAdjust = -10;
  }
};

TEST_F(WriteBackTest, EachKindGetsItsWriterWithTheCurrentTimeLeft) {
  struct Case {
    const char* file;
    void (*read)();
    int levelLine, timeLine;
    std::string level, timeLeft;  // as the format writes them
  } cases[] = {
      {"DOOR.SYS", ReadDoorSys, 15, 19, "20", "64"},
      {"CALLINFO.BBS", ReadCallInfoBbs, 4, 5, "20", "64"},
      {"DORINFO1.DEF", ReadDorinfoDef, 11, 12, " 20", " 64"},
      {"SFDOORS.DAT", ReadSfDoorsDat, 11, 7, "20", "64"},
      {"TRIBBS.SYS", ReadTriBbsSys, 4, 7, "20", "64"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    ResetAllState();
    const std::vector<std::string> original = FixtureLines(k.file);
    Place(k.file, original);
    k.read();
    ASSERT_EQ(Caller.MinutesLeft, 59);
    PassTime();
    Caller.SecurityLevel = 20;
    EXPECT_EQ(ExitCodeOf([] { WRITEBACK(); }), -1);
    EXPECT_EQ(Time.TimeLeft, 64);
    std::vector<std::string> expected =
        WithLine(WithLine(original, k.levelLine, k.level), k.timeLine, k.timeLeft);
    if (std::string(k.file) == "CALLINFO.BBS") expected[8] = "15";  // minutes used: 10:05 on
    EXPECT_EQ(Written(k.file), JoinCrLf(expected));
  }
}

TEST_F(WriteBackTest, UserInfoAlsoWritesTheLevelIntoDoorSys) {
  const std::vector<std::string> doorSys = FixtureLines("DOOR.SYS");
  const std::vector<std::string> userInfo = FixtureLines("USERINFO.DAT");
  dir_.Write("door.sys", JoinCrLf(doorSys));
  Place("USERINFO.DAT", userInfo);
  Caller.DropFilePath = "DOOR.SYS";
  ReadDoorSys();
  Caller.DropFilePath = "USERINFO.DAT";
  ReadUserInfoDat();
  PassTime();  // 47 minutes left from USERINFO.DAT
  Caller.SecurityLevel = 20;
  WRITEBACK();
  EXPECT_EQ(Caller.DropFilePath, "USERINFO.DAT");
  EXPECT_EQ(Written("USERINFO.DAT"), JoinCrLf(WithLine(userInfo, 8, "52")));
  // DOOR.SYS carries what USERINFO.DAT replaced, as the BBS will read both.
  std::vector<std::string> door = WithLine(WithLine(doorSys, 15, "20"), 19, "52");
  door = WithLine(WithLine(WithLine(door, 10, "Jane Doe"), 36, "JD"), 43, "03-12-94");
  door = WithLine(door, 44, "09:58");
  EXPECT_EQ(Written("door.sys"), JoinCrLf(door));
  EXPECT_FALSE(dir_.Exists("DOOR.SYS"));
}

TEST_F(WriteBackTest, KindsWithoutAWriterWriteNothing) {
  for (int kind : {0, 5, 9, 11}) {
    ResetAllState();
    Place("CHAIN.TXT", FixtureText("CHAIN.TXT"));
    Caller.DropFileKind = static_cast<int16_t>(kind);
    EXPECT_EQ(ExitCodeOf([] { WRITEBACK(); }), -1) << kind;
    EXPECT_EQ(Written("CHAIN.TXT"), FixtureText("CHAIN.TXT"));
  }
}

TEST_F(WriteBackTest, AWriterThatCannotWriteEndsTheProgram) {
  Place("TRIBBS.SYS", FixtureText("TRIBBS.SYS"));
  ReadTriBbsSys();
  // The drop file's directory is gone by the end of the call.
  Caller.DropFilePath = "GONE/TRIBBS.SYS";
  ExpectErrorEnd([] { WRITEBACK(); }, 76, WriterLocation::TriBbs);
}

}  // namespace
