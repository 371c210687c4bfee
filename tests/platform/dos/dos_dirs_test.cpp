// A door run as root among files another user controls: the links it follows, the rights
// it reads and writes with, the paths named inside a file, and the directory it keeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/errors.h"
#include "support/dos_error.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t Nobody = 65534;
constexpr uid_t Stranger = 4242;  // a third user, with no name

// The scratch tree of a BBS whose user is nobody, beside root's own files:
//   nobodys/            nobody's node directory
//     own.txt           nobody's file
//     roots-drop.txt    root's own drop file there, one link, 0600
//     strangers.txt     a third user's file, 0600
//     hard.txt          a second hard link of roots/secret.txt
//   roots/secret.txt    root's, 0640, in root's directory
class RootAmongNobodysFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own files for other users";
    // A BBS's tree is open to the BBS's user on its way down.
    chmod(dir_.path().c_str(), 0755);
    dir_.Write("nobodys/own.txt", "nobody's\r\n");
    dir_.Write("nobodys/roots-drop.txt", "root's drop\r\n");
    dir_.Write("nobodys/strangers.txt", "stranger's\r\n");
    dir_.Write("roots/secret.txt", "secret\r\n");
    Own("nobodys", Nobody);
    Own("nobodys/own.txt", Nobody);
    Own("nobodys/strangers.txt", Stranger);
    chmod(P("nobodys/strangers.txt").c_str(), 0600);
    chmod(P("nobodys/roots-drop.txt").c_str(), 0600);
    chmod(P("roots/secret.txt").c_str(), 0640);
    ASSERT_EQ(link(P("roots/secret.txt").c_str(), P("nobodys/hard.txt").c_str()), 0);
  }

  std::string P(const std::string& name) const { return (dir_.path() / name).string(); }
  void Own(const std::string& name, uid_t uid) const {
    ASSERT_EQ(lchown(P(name).c_str(), uid, uid), 0) << name;
  }
  // A link at name to target, owned by uid.
  void Link(const std::string& target, const std::string& name, uid_t uid) const {
    fs::create_symlink(target, dir_.path() / name);
    Own(name, uid);
  }

  ScratchDir dir_;
};

TEST_F(RootAmongNobodysFiles, LinksAreFollowedOnlyForRootTheDoorOrTheTargetsOwner) {
  Link("../roots/secret.txt", "nobodys/to-secret.txt", Nobody);
  Link("own.txt", "nobodys/to-own.txt", Nobody);
  Link("../roots/secret.txt", "nobodys/sysops.txt", 0);
  Link("own.txt", "nobodys/strangers-link.txt", Stranger);
  Link("../roots", "nobodys/to-roots", Nobody);
  Link(".", "nobodys/here", Nobody);
  Link("nobodys", "sysops-node", 0);
  Link("nobodys/to-roots", "via-nobodys-link", 0);

  struct Case {
    const char* path;
    int error;  // 0: read, giving text
    const char* text;
  } cases[] = {
      // Last component a link.
      {"nobodys/to-secret.txt", 70, nullptr},
      {"nobodys/to-own.txt", 0, "nobody's\r\n"},
      {"nobodys/sysops.txt", 0, "secret\r\n"},
      {"nobodys/strangers-link.txt", 70, nullptr},
      // A link on the way.
      {"nobodys/to-roots/secret.txt", 70, nullptr},
      {"nobodys/here/own.txt", 0, "nobody's\r\n"},
      {"sysops-node/own.txt", 0, "nobody's\r\n"},
      // Root's link to nobody's link: nobody's link still obeys the rule.
      {"via-nobodys-link/secret.txt", 70, nullptr},
      // In nobody's directory with nobody's rights: root's own single-linked file is
      // read, a stranger's file and a second link to root's file are not.
      {"nobodys/own.txt", 0, "nobody's\r\n"},
      {"nobodys/roots-drop.txt", 0, "root's drop\r\n"},
      {"nobodys/strangers.txt", 70, nullptr},
      {"nobodys/hard.txt", 70, nullptr},
      {"roots/secret.txt", 0, "secret\r\n"},
  };
  for (const Case& c : cases) {
    std::string got;
    EXPECT_EQ(ErrorOf([&] { got = ReadWholeFile(P(c.path)); }), c.error) << c.path;
    if (c.text != nullptr) {
      EXPECT_EQ(got, c.text) << c.path;
    }
    EXPECT_EQ(FILEEXISTS(P(c.path)), c.error == 0 ? -1 : 0) << c.path;
    // Root's own rights again after each.
    EXPECT_EQ(setfsuid(static_cast<uid_t>(-1)), 0) << c.path;
  }
}

TEST_F(RootAmongNobodysFiles, WritesGoNowhereALinkOfNobodysPoints) {
  Link("../roots/secret.txt", "nobodys/KELVAN.ERR", Nobody);
  Link("../roots/made.txt", "nobodys/ACTIVITY.001", Nobody);
  Link("../roots/secret.txt", "nobodys/DOOR.SYS", Nobody);
  EXPECT_EQ(ErrorOf([&] { AppendToFile(P("nobodys/KELVAN.ERR"), "line\r\n"); }), 70);
  EXPECT_EQ(ErrorOf([&] { AppendToFile(P("nobodys/ACTIVITY.001"), "line\r\n"); }), 70);
  EXPECT_EQ(ErrorOf([&] { ReplaceFile(P("nobodys/DOOR.SYS"), "new\r\n"); }), 70);
  EXPECT_EQ(ErrorOf([&] { WriteRecord(P("nobodys/hard.txt"), 2, 1, {'x', 'y'}); }), 70);
  EXPECT_EQ(dir_.Read("roots/secret.txt"), "secret\r\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "roots/made.txt"));
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "nobodys/DOOR.SYS"));
}

TEST_F(RootAmongNobodysFiles, FilesMadeInNobodysDirectoryAreNobodys) {
  ReplaceFile(P("nobodys/own.txt"), "new\r\n");
  AppendToFile(P("nobodys/KELVAN.ERR"), "line\r\n");
  ReplaceFile(P("nobodys/CHAIN.TXT"), "x\r\n");
  // Root's own drop file is replaced by root and stays root's.
  ReplaceFile(P("nobodys/roots-drop.txt"), "new drop\r\n");
  struct {
    const char* name;
    uid_t owner;
    const char* text;
  } expected[] = {{"nobodys/own.txt", Nobody, "new\r\n"},
                  {"nobodys/KELVAN.ERR", Nobody, "line\r\n"},
                  {"nobodys/CHAIN.TXT", Nobody, "x\r\n"},
                  {"nobodys/roots-drop.txt", 0, "new drop\r\n"}};
  for (const auto& e : expected) {
    struct stat st {};
    ASSERT_EQ(stat(P(e.name).c_str(), &st), 0) << e.name;
    EXPECT_EQ(st.st_uid, e.owner) << e.name;
    EXPECT_EQ(dir_.Read(e.name), e.text) << e.name;
  }
  EXPECT_EQ(fs::status(P("nobodys/roots-drop.txt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(RootAmongNobodysFiles, PathsNamedInAFileAreUsedWithItsOwnersRights) {
  dir_.Write("roots/pcboard.dat", "root's own\r\n");
  struct Case {
    const char* namingFile;
    const char* named;
    int error;
  } cases[] = {
      {"nobodys/own.txt", "roots/secret.txt", 70},
      {"nobodys/own.txt", "nobodys/own.txt", 0},
      // root's file names anything root may read.
      {"roots/pcboard.dat", "roots/secret.txt", 0},
      // A naming file that is not there names nothing that opens.
      {"nobodys/missing.dat", "nobodys/own.txt", 70},
  };
  for (const Case& c : cases) {
    {
      NamedBy scope(P(c.namingFile));
      EXPECT_EQ(ErrorOf([&] { ReadRecord(P(c.named), 4, 1); }), c.error)
          << c.namingFile << " naming " << c.named;
      EXPECT_EQ(ErrorOf([&] { WriteRecord(P(c.named), 1, 1, {'s'}); }), c.error)
          << c.namingFile << " naming " << c.named;
    }
    // Outside the scope root reads it again.
    EXPECT_EQ(ErrorOf([&] { ReadRecord(P(c.named), 4, 1); }), 0) << c.named;
  }
  EXPECT_EQ(dir_.Read("roots/secret.txt"), "secret\r\n");
  EXPECT_EQ(dir_.Read("nobodys/own.txt"), "sobody's\r\n");
}

// A name in the working directory, opened without a directory handle, obeys the same rule
// as one named by its whole path.
TEST_F(RootAmongNobodysFiles, NamesInTheWorkingDirectoryObeyTheSameRule) {
  dir_.Write("roots/pcboard.dat", "root's own\r\n");
  struct Case {
    const char* cwd;
    const char* namingFile;  // nullptr: none
    const char* named;
    int error;
  } cases[] = {
      {"nobodys", nullptr, "own.txt", 0},
      {"nobodys", nullptr, "strangers.txt", 70},
      {"nobodys", nullptr, "roots-drop.txt", 0},
      // Root's file, but a second link to it is nobody's doing.
      {"nobodys", nullptr, "hard.txt", 70},
      {"roots", nullptr, "secret.txt", 0},
      {"roots", "nobodys/own.txt", "secret.txt", 70},
      {"roots", "nobodys/own.txt", "SECRET.TXT", 70},
      {"roots", "roots/pcboard.dat", "secret.txt", 0},
  };
  for (const Case& c : cases) {
    fs::current_path(P(c.cwd));
    {
      std::optional<NamedBy> scope;
      if (c.namingFile) scope.emplace(P(c.namingFile));
      EXPECT_EQ(ErrorOf([&] { ReadWholeFile(c.named); }), c.error)
          << c.cwd << "/" << c.named << " named by " << (c.namingFile ? c.namingFile : "none");
    }
    fs::current_path(dir_.path());
  }
}

// The node directory swapped for a link between the reading and the writing: the write
// goes where the drop file was read.
TEST_F(RootAmongNobodysFiles, ADirectoryIsKeptFromItsFirstUse) {
  fs::create_directory(dir_.path() / "nobodys/node1");
  dir_.Write("nobodys/node1/DOOR.SYS", "old\r\n");
  Own("nobodys/node1", Nobody);
  Own("nobodys/node1/DOOR.SYS", Nobody);
  EXPECT_EQ(ReadWholeFile(P("nobodys/node1/DOOR.SYS")), "old\r\n");
  fs::rename(dir_.path() / "nobodys/node1", dir_.path() / "nobodys/node1.real");
  Link("../roots", "nobodys/node1", Nobody);
  ReplaceFile(P("nobodys/node1/DOOR.SYS"), "new\r\n");
  AppendToFile(P("nobodys/node1/ACTIVITY.001"), "line\r\n");
  EXPECT_EQ(dir_.Read("nobodys/node1.real/DOOR.SYS"), "new\r\n");
  EXPECT_EQ(dir_.Read("nobodys/node1.real/ACTIVITY.001"), "line\r\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "roots/DOOR.SYS"));
  EXPECT_FALSE(fs::exists(dir_.path() / "roots/ACTIVITY.001"));
  // A directory removed (not renamed) is looked for again, by the same rule.
  fs::remove_all(dir_.path() / "nobodys/node1.real");
  EXPECT_EQ(ErrorOf([&] { ReplaceFile(P("nobodys/node1/DOOR.SYS"), "again\r\n"); }), 70);
  EXPECT_FALSE(fs::exists(dir_.path() / "roots/DOOR.SYS"));
}

}  // namespace

namespace {

int OpenDescriptors() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n - 1;  // the listing's own
}

// In a child: its exit status is f's DOS error number, 200 when it returns.
int InChild(const std::function<void()>& f) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 200;
    try {
      f();
    } catch (const DosError& e) {
      code = e.number;
    } catch (...) {
      code = 201;
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The directories kept open count against the descriptor limit: the working directory
// costs none, and handles not in use give way to the file a write-back needs.
TEST(DirectoryHandles, TheWorkingDirectoryCostsNoneAndIdleOnesGiveWay) {
  ScratchDir dir;
  for (const char* name : {"a/f", "b/f", "c/f", "d/DOOR.SYS", "f"}) dir.Write(name, "x\r\n");
  const std::string root = dir.path().string();
  EXPECT_EQ(InChild([&] {
              ForgetDirectoriesForTesting();
              const int before = OpenDescriptors();
              ReadWholeFile(root + "/f");
              if (OpenDescriptors() != before) _exit(101);
              ReadWholeFile(root + "/a/f");
              if (OpenDescriptors() != before + 1) _exit(102);
              ReadWholeFile(root + "/b/f");
              ReadWholeFile(root + "/c/f");
              // Room for one more descriptor only: d's walk and its temporary file need
              // the handles of a, b and c.
              const rlim_t limit = static_cast<rlim_t>(OpenDescriptors() + 8);
              const rlimit lim{limit, limit};
              if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(103);
              int last = -1;
              for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) last = fd;
              if (last < 0) _exit(104);
              close(last);
              ReplaceFile(root + "/d/DOOR.SYS", "new\r\n");
            }),
            200);
  EXPECT_EQ(dir.Read("d/DOOR.SYS"), "new\r\n");
}
