// The write-back entry: the time left is recomputed before any writer runs, and each
// line-oriented kind is written by its own writer; USERINFO.DAT also updates the DOOR.SYS
// beside it, which holds the level.
#include <string>
#include <utility>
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

// Lines as a BBS may write them: each with its own ending.
std::string Joined(const std::vector<std::pair<std::string, std::string>>& lines) {
  std::string out;
  for (const auto& [text, ending] : lines) out += text + ending;
  return out;
}

TEST_F(WriteBackTest, UserInfoChangesOnlyTheLevelAndTimeLinesOfDoorSys) {
  using Lines = std::vector<std::pair<std::string, std::string>>;
  auto asRead = [](const std::vector<std::string>& lines) {
    Lines out;
    for (const auto& l : lines) out.emplace_back(l, "\r\n");
    return out;
  };
  const Lines fixture = asRead(FixtureLines("DOOR.SYS"));
  // Blanks around texts and numbers, an LF-only line, no ending on the last line, and a
  // DOS end-of-file mark after it.
  Lines odd = fixture;
  odd[9].first = " John Q Public ";
  odd[2].second = "\n";
  odd[14].first = "  50";
  odd[35].first = "JQ ";
  odd[51].second = "";
  Lines short12(fixture.begin(), fixture.begin() + 12);
  short12.back().second = "";
  struct Case {
    const char* name;
    std::string before;
    int level;
    std::string after;
  } cases[] = {
      {"as the BBS wrote it", Joined(fixture), 20,
       [&] {
         Lines l = fixture;
         l[14].first = "20";
         l[18].first = "52";
         return Joined(l);
       }()},
      {"odd bytes stay byte for byte", Joined(odd) + "\x1a", 20,
       [&] {
         Lines l = odd;
         l[14].first = "20";
         l[18].first = "52";
         return Joined(l) + "\x1a";
       }()},
      {"a level that did not change keeps its line", Joined(odd), 50,
       [&] {
         Lines l = odd;
         l[18].first = "52";
         return Joined(l);
       }()},
      {"a short file grows to the minutes-left line", Joined(short12), 20,
       [&] {
         Lines l = short12;
         l.back().second = "\r\n";
         l.resize(19, {"", "\r\n"});
         l[14].first = "20";
         l[18].first = "52";
         return Joined(l);
       }()},
  };
  const std::vector<std::string> userInfo = FixtureLines("USERINFO.DAT");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ResetAllState();
    dir_.Write("door.sys", k.before);
    Place("USERINFO.DAT", userInfo);
    Caller.DropFilePath = "DOOR.SYS";
    ReadDoorSys();
    Caller.DropFilePath = "USERINFO.DAT";
    ReadUserInfoDat();
    PassTime();  // 47 minutes left from USERINFO.DAT
    Caller.SecurityLevel = k.level;
    WRITEBACK();
    EXPECT_EQ(Caller.DropFilePath, "USERINFO.DAT");
    EXPECT_EQ(Written("USERINFO.DAT"), JoinCrLf(WithLine(userInfo, 8, "52")));
    EXPECT_EQ(Written("door.sys"), k.after);
    EXPECT_FALSE(dir_.Exists("DOOR.SYS"));
  }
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
