// The level in WWIV's user.lst: one byte of the caller's record written, every other byte
// of the file as it was, and nothing at all written (one system-log line instead) when the
// file or the record is not plainly the caller's.
#include <string>
#include <vector>

#include "drop_file_test.h"
#include "dropfiles/door_state.h"
#include "dropfiles/readers.h"
#include "dropfiles/writers.h"
#include "dropfiles/wwiv_userbase.h"
#include "support/syslog_sink.h"

namespace {

using namespace WwivUserRecord;

// A user.lst of record 0 and users 1 to 3, every byte of it set (so that a byte written
// where it should not be shows), each user with a handle and a level.
std::string UserList() {
  const char* handles[] = {"", "SYSOP", "LOW POSTER", "HIGH POSTER"};
  const int levels[] = {0, 255, 50, 15};
  std::string file(4 * Size, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 % 251 + 1);
  for (int n = 0; n < 4; ++n) {
    std::string name(handles[n]);
    name.resize(NameSize, '\0');
    file.replace(n * Size, NameSize, name);
    file[n * Size + LevelOffset] = static_cast<char>(levels[n]);
  }
  return file;
}

// The file with user n's level byte set to level.
std::string WithLevel(std::string file, int n, int level) {
  file[n * Size + LevelOffset] = static_cast<char>(level);
  return file;
}

class WwivUserBaseTest : public DropFileTest {
 protected:
  std::string Path() const { return (dir_.path() / "data" / "user.lst").string(); }
};

TEST_F(WwivUserBaseTest, OnlyTheCallersLevelByteIsWrittenAndOnlyIntoTheCallersRecord) {
  const std::string full = UserList();
  struct Case {
    const char* what;
    std::string file;
    int number;
    std::string handle;
    int level;
    std::string after;   // the file afterwards
    std::string reason;  // a part of the reason given, "" when written
  } cases[] = {
      {"the caller's record", full, 2, "LOW POSTER", 10, WithLevel(full, 2, 10), ""},
      {"the handle in another letter case", full, 3, "High Poster", 20, WithLevel(full, 3, 20), ""},
      {"the level to 0", full, 2, "LOW POSTER", 0, WithLevel(full, 2, 0), ""},
      {"the level already there", full, 2, "LOW POSTER", 50, full, ""},
      {"the last user", full, 3, "HIGH POSTER", 255, WithLevel(full, 3, 255), ""},
      {"another user's handle", full, 2, "HIGH POSTER", 10, full,
       "user 2 of " + Path() + " is \"LOW POSTER\", not the caller \"HIGH POSTER\""},
      {"a handle that only begins the same", full, 2, "LOW", 10, full, "not the caller"},
      {"a short file", full.substr(0, 3 * Size + 100), 2, "LOW POSTER", 10,
       full.substr(0, 3 * Size + 100), "is not a whole number of 1024-byte records (3172 bytes)"},
      {"a record number beyond the file", full, 4, "LOW POSTER", 10, full,
       "holds no user 4 (its last is 3)"},
      {"record 0, which is no user", full, 0, "", 10, full, "names no user number"},
      {"an empty file", "", 1, "SYSOP", 10, "", "holds no user 1 (its last is 0)"},
      {"a level above a byte", full, 2, "LOW POSTER", 256, full, "does not fit"},
      {"a negative level", full, 2, "LOW POSTER", -1, full, "does not fit"},
      {"no handle", full, 2, "", 10, full, "line 36 names no user"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    dir_.Write("data/user.lst", k.file);
    const std::string why = WriteWwivLevel(Path(), k.number, k.handle, k.level);
    if (k.reason.empty()) {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(k.reason), std::string::npos) << why;
    }
    EXPECT_TRUE(dir_.Read("data/user.lst") == k.after) << "user.lst changed where it must not";
  }
}

TEST_F(WwivUserBaseTest, AUserListThatCannotBeUsedIsNamedNotTouched) {
  dir_.Write("data/user.lst", UserList());
  EXPECT_NE(WriteWwivLevel((dir_.path() / "nodata" / "user.lst").string(), 2, "LOW POSTER", 10)
                .find("cannot be opened (error 76)"),
            std::string::npos);
  EXPECT_NE(WriteWwivLevel((dir_.path() / "data" / "users.lst").string(), 2, "LOW POSTER", 10)
                .find("cannot be opened (error 53)"),
            std::string::npos);
  // A directory where the file should be, and a user.lst the sysop made read-only.
  EXPECT_NE(WriteWwivLevel((dir_.path() / "data").string(), 2, "LOW POSTER", 10)
                .find("cannot be opened (error 75)"),
            std::string::npos);
  std::filesystem::permissions(
      Path(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  EXPECT_NE(WriteWwivLevel(Path(), 2, "LOW POSTER", 10).find("cannot be written (error 70)"),
            std::string::npos);
  EXPECT_TRUE(dir_.Read("data/user.lst") == UserList());
}

// The write-back under the word WWIV, from the DOOR.SYS WWIV writes: its user number on
// line 26, its data directory on line 33 and the handle on line 36.
class WwivWriteBackTest : public WwivUserBaseTest {
 protected:
  // A DOOR.SYS of user 2 naming this directory's data/ as WWIV's.
  void PlaceDoorSys(const std::string& handle, const std::string& dataDir) {
    std::vector<std::string> lines = FixtureLines("DOOR.SYS");
    lines = WithLine(WithLine(WithLine(lines, 26, "2"), 33, dataDir), 36, handle);
    Place("DOOR.SYS", lines);
    ReadDoorSys();
    Start.WwivUserBase = true;
  }
  std::vector<std::string> WrittenLines() { return SplitCrLf(Written("DOOR.SYS")); }
  SyslogSink log_;
};

TEST_F(WwivWriteBackTest, TheNewLevelReachesDoorSysAndTheUserBase) {
  dir_.Write("data/user.lst", UserList());
  // WWIV names its data directory without the final slash.
  PlaceDoorSys("LOW POSTER", (dir_.path() / "data").string());
  Caller.SecurityLevel = 10;
  EXPECT_EQ(ExitCodeOf([] { WRITEBACK(); }), -1);
  EXPECT_EQ(WrittenLines()[14], "10");
  EXPECT_TRUE(dir_.Read("data/user.lst") == WithLevel(UserList(), 2, 10));
  EXPECT_EQ(log_.Messages().size(), 0u);
}

TEST_F(WwivWriteBackTest, NothingInTheUserBaseCostsTheDoorSysWriteBack) {
  struct Case {
    const char* what;
    std::string handle, dataDir, userList;
  } cases[] = {
      {"another user's record", "HIGH POSTER", "data/", UserList()},
      {"a short user.lst", "LOW POSTER", "data/", UserList().substr(0, 1000)},
      {"no user.lst", "LOW POSTER", "nowhere/", ""},
      {"no data directory on line 33", "LOW POSTER", "", UserList()},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ResetAllState();
    dir_.Write("data/user.lst", k.userList);
    PlaceDoorSys(k.handle, k.dataDir.empty() ? "" : (dir_.path() / k.dataDir).string());
    log_.Messages();
    Caller.SecurityLevel = 10;
    EXPECT_EQ(ExitCodeOf([] { WRITEBACK(); }), -1);
    EXPECT_EQ(WrittenLines()[14], "10");
    EXPECT_TRUE(dir_.Read("data/user.lst") == k.userList);
    const std::vector<std::string> logged = log_.Messages();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("WWIV's user base not written: "), std::string::npos) << logged[0];
    EXPECT_FALSE(dir_.Exists("KELVAN.ERR"));
  }
}

TEST_F(WwivWriteBackTest, WithoutTheWordTheUserBaseIsLeftAlone) {
  dir_.Write("data/user.lst", UserList());
  PlaceDoorSys("LOW POSTER", (dir_.path() / "data").string());
  Start.WwivUserBase = false;
  Caller.SecurityLevel = 10;
  EXPECT_EQ(ExitCodeOf([] { WRITEBACK(); }), -1);
  EXPECT_EQ(WrittenLines()[14], "10");
  EXPECT_TRUE(dir_.Read("data/user.lst") == UserList());
  EXPECT_EQ(log_.Messages().size(), 0u);
}

}  // namespace
