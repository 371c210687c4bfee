// The DOS file layer: names matched without regard to case, text lines as DOS and Linux
// BBSes write them, records, shared appends and the safe replacement of a drop file.
#include "platform/dos/dos.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos/clock.h"
#include "platform/dos/errors.h"
#include "support/dos_error.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs f in a child that is killed after five seconds, so that an open that blocks fails
// the test instead of hanging it.  The child's exit status is the DOS error number; 200
// means f returned, 201 something else was thrown, -1 the child was killed.
int ErrorOfInChild(const std::function<void()>& f) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(5);
    int code = 201;
    try {
      f();
      code = 200;
    } catch (const DosError& e) {
      code = e.number;
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> LinesOf(const std::string& path) {
  std::vector<std::string> lines;
  TextReader r(path);
  while (!r.AtEnd()) lines.push_back(r.ReadLine());
  return lines;
}

// nobody: the user an unprivileged child becomes.
constexpr uid_t Unprivileged = 65534;

bool RunningAsRoot() {
  return geteuid() == 0;
}

std::vector<std::string> DirectoryEntries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Names

TEST(ResolvePath, FindsDosSpellingsOfLinuxNames) {
  ScratchDir dir;
  dir.Write("BBS/node1/door.sys", "x");
  dir.Write("BBS/node1/Exact.TXT", "x");
  dir.Write("BBS/node1/exact.txt", "x");
  dir.Write("odd\\name", "x");  // a real Linux name holding a backslash
  const std::string root = dir.path().string();
  std::string dosRoot = root;
  for (char& c : dosRoot) {
    if (c == '/') c = '\\';
  }

  struct Case {
    std::string given, expected;
  } cases[] = {
      {"BBS/node1/door.sys", "BBS/node1/door.sys"},
      {"bbs/NODE1/DOOR.SYS", "BBS/node1/door.sys"},
      {"BBS\\NODE1\\DOOR.SYS", "BBS/node1/door.sys"},
      {"c:BBS\\node1\\Door.Sys", "BBS/node1/door.sys"},
      {"C:" + dosRoot + "\\BBS\\NODE1\\DOOR.SYS", root + "/BBS/node1/door.sys"},
      {root + "/bbs/Node1/DOOR.sys", root + "/BBS/node1/door.sys"},
      // The exact spelling wins; of two case variants, the first in byte order.
      {"BBS/node1/exact.txt", "BBS/node1/exact.txt"},
      {"BBS/NODE1/EXACT.TXT", "BBS/node1/Exact.TXT"},
      // A new file keeps its own name in the directory's real spelling.
      {"bbs/NODE1/ACTIVITY.001", "BBS/node1/ACTIVITY.001"},
      // Nothing below a missing directory can be matched.
      {"bbs/NODE9/DOOR.SYS", "BBS/NODE9/DOOR.SYS"},
      {"BBS/NODE1/../Node1/door.SYS", "BBS/node1/../node1/door.sys"},
      {"odd\\name", "odd\\name"},
      {std::string("bbs/node1/door.sys\0junk", 23), "BBS/node1/door.sys"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolvePath(c.given), c.expected) << "given " << c.given;
  }
}

TEST(ResolvePath, EveryFileServiceOpensTheDosSpelling) {
  ScratchDir dir;
  dir.Write("node1/door.sys", "one\r\ntwo\r\n");
  const std::string dos = "NODE1\\DOOR.SYS";
  EXPECT_EQ(FILEEXISTS(dos), -1);
  EXPECT_EQ(ReadTextLines(dos), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(ReadWholeFile(dos), "one\r\ntwo\r\n");
  EXPECT_EQ(FileLength(dos), 10);
  AppendToFile(dos, "three\r\n");
  ReplaceFile(dos, dir.Read("node1/door.sys") + "four\r\n");
  EXPECT_EQ(dir.Read("node1/door.sys"), "one\r\ntwo\r\nthree\r\nfour\r\n");
  EXPECT_EQ(DirectoryEntries(dir.path() / "node1"), (std::vector<std::string>{"door.sys"}));
}

TEST(FILEEXISTS, OnlyReadableRegularFilesCount) {
  ScratchDir dir;
  dir.Write("plain.txt", "x");
  dir.Write("empty.txt", "");
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  fs::create_symlink("plain.txt", dir.path() / "link.txt");
  fs::create_symlink("gone.txt", dir.path() / "dangling.txt");

  struct Case {
    std::string name;
    int expected;
  } cases[] = {
      {"plain.txt", -1}, {"PLAIN.TXT", -1},      {"empty.txt", -1},
      {"link.txt", -1},  {"missing", 0},         {"folder", 0},
      {"pipe", 0},       {"dangling.txt", 0},    {"", 0},
      {"/dev/null", 0},  {"nodir/plain.txt", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOfInChild([&] { _exit(FILEEXISTS(c.name) == -1 ? 100 : 101); }),
              c.expected == -1 ? 100 : 101)
        << c.name;
  }
  if (!RunningAsRoot()) {
    dir.Write("secret.txt", "x");
    chmod("secret.txt", 0);
    EXPECT_EQ(FILEEXISTS("secret.txt"), 0);
  }
}

// ---------------------------------------------------------------------------------------
// Text lines

TEST(TextReader, LineEndsOfDosAndLinux) {
  ScratchDir dir;
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\r\nb", {"a", "", "b"}},
      {"last line", {"last line"}},
      {"\r\n", {""}},
      {"", {}},
      // ^Z ends a DOS text file; what follows it is not text.
      {"a\r\nb\x1a", {"a", "b"}},
      {"a\x1a"
       "junk\r\n",
       {"a"}},
      {"\x1a\r\nhidden\r\n", {}},
      // Zero bytes and high bytes are kept as they are.
      {std::string("a\0b\r\n\0\r\n", 8), {std::string("a\0b", 3), std::string(1, '\0')}},
      {"\xb0\xdb\xff\r\n", {"\xb0\xdb\xff"}},
      {"  blanks kept  \r\n", {"  blanks kept  "}},
  };
  for (const Case& c : cases) {
    dir.Write("t.txt", c.bytes);
    EXPECT_EQ(LinesOf("t.txt"), c.lines) << testing::PrintToString(c.bytes);
  }
}

TEST(TextReader, ReadingPastTheEndIsError62) {
  ScratchDir dir;
  dir.Write("t.txt", "only\r\n");
  TextReader r("t.txt");
  EXPECT_FALSE(r.AtEnd());
  EXPECT_EQ(r.ReadLine(), "only");
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(ErrorOf([&] { r.ReadLine(); }), 62);
  EXPECT_TRUE(r.AtEnd());
}

TEST(TextReader, LinesAcrossReadBuffersStayWhole) {
  ScratchDir dir;
  // Line ends falling on every offset around the reader's buffer sizes must neither split
  // a CR LF into two line ends nor lose bytes.
  for (size_t len : {4095u, 4096u, 65534u, 65535u, 65536u, 131071u}) {
    const std::string a(len, 'a'), b(len / 3 + 1, 'b');
    dir.Write("t.txt", a + "\r\n" + b + "\r\nend");
    EXPECT_EQ(LinesOf("t.txt"), (std::vector<std::string>{a, b, "end"})) << len;
  }
}

TEST(TextReader, AFileWithoutLineEndsIsRefusedNotSwallowed) {
  ScratchDir dir;
  dir.Write("t.txt", std::string(3 << 20, 'x'));
  TextReader r("t.txt");
  EXPECT_EQ(ErrorOf([&] { r.ReadLine(); }), 14);
}

TEST(TextReader, ReadsWhileTheBbsAppends) {
  ScratchDir dir;
  dir.Write("t.txt", "one\r\n");
  TextReader r("t.txt");
  EXPECT_EQ(r.ReadLine(), "one");
  AppendToFile("t.txt", "two\r\n");  // shared: no lock keeps the writer out
  ASSERT_FALSE(r.AtEnd());
  EXPECT_EQ(r.ReadLine(), "two");
}

TEST(ReadTextLines, StopsAtTheLargestLine) {
  ScratchDir dir;
  dir.Write("t.txt", "1\r\n2\r\n3\r\n");
  EXPECT_EQ(ReadTextLines("t.txt", 2), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(ReadTextLines("t.txt", 5), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(ReadTextLines("t.txt"), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(ReadWholeFile, KeepsEveryByte) {
  ScratchDir dir;
  const std::string bytes("a\r\n\0\x1a\xff z", 8);
  dir.Write("t.bin", bytes);
  EXPECT_EQ(ReadWholeFile("t.bin"), bytes);
  EXPECT_EQ(FileLength("t.bin"), 8);
}

// ---------------------------------------------------------------------------------------
// What cannot be opened

TEST(FileServices, RefuseWhatIsNoRegularFileWithoutBlocking) {
  ScratchDir dir;
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  dir.Write("plain.txt", "text\r\n");

  const std::map<std::string, std::function<void(const std::string&)>> ops = {
      {"TextReader", [](const std::string& p) { TextReader r(p); }},
      {"ReadTextLines", [](const std::string& p) { ReadTextLines(p); }},
      {"ReadWholeFile", [](const std::string& p) { ReadWholeFile(p); }},
      {"FileLength", [](const std::string& p) { FileLength(p); }},
      {"ReadRecord", [](const std::string& p) { ReadRecord(p, 4, 1); }},
      {"WriteRecord",
       [](const std::string& p) {
         WriteRecord(p, 4, 1, {1, 2, 3, 4});
       }},
      {"AppendToFile", [](const std::string& p) { AppendToFile(p, "x\r\n"); }},
      {"ReplaceFile", [](const std::string& p) { ReplaceFile(p, "x\r\n"); }},
  };
  struct Case {
    std::string path;
    int expected;
  } cases[] = {
      {"pipe", 75},
      {"folder", 75},
      {"/dev/null", 75},
  };
  for (const auto& [name, op] : ops) {
    for (const Case& c : cases) {
      EXPECT_EQ(ErrorOfInChild([&] { op(c.path); }), c.expected) << name << " " << c.path;
    }
  }
  // Nothing was put in their place, and the FIFO was never read from.
  EXPECT_TRUE(fs::is_fifo(dir.path() / "pipe"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
}

TEST(FileServices, MissingFilesAndDirectoriesHaveTheirOwnNumbers) {
  ScratchDir dir;
  fs::create_directory(dir.path() / "folder");
  dir.Write("plain.txt", "x");
  struct Case {
    std::string what;
    std::function<void()> op;
    int expected;
  } cases[] = {
      {"read missing file", [] { TextReader r("folder/none.txt"); }, 53},
      {"read in missing dir", [] { TextReader r("nodir/none.txt"); }, 76},
      {"read below a file", [] { TextReader r("plain.txt/none.txt"); }, 76},
      {"length of missing file", [] { FileLength("none.txt"); }, 53},
      {"record of missing file", [] { ReadRecord("none.dat", 8, 1); }, 53},
      {"write record of missing file",
       [] {
         WriteRecord("none.dat", 2, 1, {1, 2});
       },
       53},
      {"append in missing dir", [] { AppendToFile("nodir/log", "x"); }, 76},
      {"replace in missing dir", [] { ReplaceFile("nodir/door.sys", "x"); }, 76},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.op), c.expected) << c.what;
  EXPECT_FALSE(dir.Exists("none.dat"));  // a record write never creates the file

  if (!RunningAsRoot()) {
    dir.Write("locked.txt", "x");
    chmod("locked.txt", 0);
    EXPECT_EQ(ErrorOf([] { TextReader r("locked.txt"); }), 70);
    EXPECT_EQ(ErrorOf([] { AppendToFile("locked.txt", "x"); }), 70);
  }
}

// ---------------------------------------------------------------------------------------
// Records

TEST(Records, ReadByNumberWithTheShortTailZeroFilled) {
  ScratchDir dir;
  dir.Write("users.dat", "AAAAAAAAAABBBBBBBBBBCCCCCCCCCCDDDD");  // 3 records of 10, then 4
  const std::vector<uint8_t> tail = {'D', 'D', 'D', 'D', 0, 0, 0, 0, 0, 0};
  struct Case {
    int recNo;
    bool zeroFill;
    std::vector<uint8_t> bytes;
    int error;
  } cases[] = {
      {1, true, std::vector<uint8_t>(10, 'A'), 0},
      {3, true, std::vector<uint8_t>(10, 'C'), 0},
      {4, true, tail, 0},
      {4, false, {}, 62},
      {5, true, {}, 62},
      {0, true, {}, 63},
      {-7, true, {}, 63},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> got;
    EXPECT_EQ(ErrorOf([&] { got = ReadRecord("USERS.DAT", 10, c.recNo, c.zeroFill); }), c.error)
        << c.recNo;
    if (c.error == 0) {
      EXPECT_EQ(got, c.bytes) << c.recNo;
    }
  }
  dir.Write("empty.dat", "");
  EXPECT_EQ(ErrorOf([] { ReadRecord("empty.dat", 128, 1); }), 62);
}

TEST(Records, WrittenInPlaceAndNothingElseChanges) {
  ScratchDir dir;
  const std::string before = "AAAAAAAAAABBBBBBBBBBCCCCCCCCCC";
  dir.Write("users.dat", before);
  const std::vector<uint8_t> x(10, 'x');
  WriteRecord("USERS.DAT", 10, 2, x);
  EXPECT_EQ(dir.Read("users.dat"), "AAAAAAAAAAxxxxxxxxxxCCCCCCCCCC");

  // A short record is padded with zero bytes; a long one would lose bytes: refused.
  WriteRecord("users.dat", 10, 3, {'y', 'y'});
  EXPECT_EQ(dir.Read("users.dat"), std::string("AAAAAAAAAAxxxxxxxxxxyy\0\0\0\0\0\0\0\0", 30));
  const std::string kept = dir.Read("users.dat");
  EXPECT_EQ(ErrorOf([] { WriteRecord("users.dat", 10, 1, std::vector<uint8_t>(11, 'z')); }), 5);
  EXPECT_EQ(ErrorOf([&] { WriteRecord("users.dat", 10, 0, x); }), 63);
  EXPECT_EQ(dir.Read("users.dat"), kept);

  // A record past the end extends the file; the gap reads as zero bytes.
  WriteRecord("users.dat", 10, 5, x);
  EXPECT_EQ(FileLength("users.dat"), 50);
  EXPECT_EQ(ReadRecord("users.dat", 10, 4), std::vector<uint8_t>(10, 0));
  EXPECT_EQ(ReadRecord("users.dat", 10, 5), x);
}

// ---------------------------------------------------------------------------------------
// Appends

TEST(AppendToFile, CreatesThenAppendsToTheExistingCaseVariant) {
  ScratchDir dir;
  AppendToFile("KELVAN.ERR", "first\r\n");
  dir.Write("activity.001", "old\r\n");
  AppendToFile("ACTIVITY.001", "new\r\n");
  AppendToFile("KELVAN.ERR", "second\r\n");
  EXPECT_EQ(dir.Read("KELVAN.ERR"), "first\r\nsecond\r\n");
  EXPECT_EQ(dir.Read("activity.001"), "old\r\nnew\r\n");
  EXPECT_EQ(DirectoryEntries(dir.path()), (std::vector<std::string>{"KELVAN.ERR", "activity.001"}));
}

TEST(AppendToFile, LinesFromManyProcessesNeverInterleave) {
  ScratchDir dir;
  constexpr int kWriters = 6, kLines = 150;
  // Long lines of varying length, so that any writer that splits a line into several
  // writes is caught in the middle of one.
  auto lineOf = [](int writer, int n) {
    std::string line = std::to_string(writer) + ":" + std::to_string(n) + ":";
    line.append(static_cast<size_t>(1 + (writer * 7919 + n * 104729) % 9000),
                static_cast<char>('a' + writer));
    return line + "\r\n";
  };
  std::vector<pid_t> kids;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      int code = 0;
      try {
        for (int n = 0; n < kLines; ++n) AppendToFile("ACTIVITY.001", lineOf(w, n));
      } catch (...) {
        code = 1;
      }
      _exit(code);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::map<int, int> nextOf;
  int lines = 0;
  for (const std::string& line : ReadTextLines("ACTIVITY.001")) {
    ++lines;
    const int w = std::atoi(line.c_str());
    const int n = std::atoi(line.c_str() + line.find(':') + 1);
    ASSERT_GE(w, 0);
    ASSERT_LT(w, kWriters);
    ASSERT_EQ(line + "\r\n", lineOf(w, nextOf[w])) << "line " << lines << " is not whole";
    ASSERT_EQ(n, nextOf[w]);
    ++nextOf[w];
  }
  EXPECT_EQ(lines, kWriters * kLines);
}

// ---------------------------------------------------------------------------------------
// Replacing a drop file

TEST(ReplaceFile, NewContentsWithTheOldPermissionsAndNoLeftovers) {
  // Whatever the umask, the old file's mode: the ones the new file is made with and the
  // ones it has to be given afterwards.
  const struct {
    mode_t mode, mask;
  } cases[] = {{0640, 022}, {0644, 022}, {0644, 077}, {0666, 022},
               {0600, 0},   {0755, 022}, {0604, 027}, {02644, 022}};
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.Write("door.sys", "old\r\n");
    ASSERT_EQ(chmod("door.sys", c.mode), 0);
    const mode_t was = umask(c.mask);
    ReplaceFile("DOOR.SYS", "new\r\n");
    umask(was);
    EXPECT_EQ(dir.Read("door.sys"), "new\r\n");
    struct stat st {};
    ASSERT_EQ(stat("door.sys", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.mode << " umask " << c.mask;
    EXPECT_EQ(DirectoryEntries(dir.path()), (std::vector<std::string>{"door.sys"}));
  }
}

TEST(ReplaceFile, ANewFileGetsTheUsualPermissions) {
  ScratchDir dir;
  const mode_t old = umask(027);
  ReplaceFile("CHAIN.TXT", "x\r\n");
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat("CHAIN.TXT", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.Read("CHAIN.TXT"), "x\r\n");
}

TEST(ReplaceFile, AFailureMidwayLeavesTheOldFileWhole) {
  ScratchDir dir;
  const std::string old = "old line 1\r\nold line 2\r\n";
  const std::string fresh = "a longer new drop file\r\nwith more lines\r\nthan before\r\n";
  for (long after : {0L, 1L, 20L, static_cast<long>(fresh.size()) - 1}) {
    dir.Write("door.sys", old);
    InjectWriteFaultForTesting(after);
    EXPECT_EQ(ErrorOf([&] { ReplaceFile("door.sys", fresh); }), 61) << after;
    EXPECT_EQ(dir.Read("door.sys"), old) << after;
    EXPECT_EQ(DirectoryEntries(dir.path()), (std::vector<std::string>{"door.sys"})) << after;
  }
  // The fault is spent: the next replacement goes through.
  ReplaceFile("door.sys", fresh);
  EXPECT_EQ(dir.Read("door.sys"), fresh);
}

TEST(ReplaceFile, ALinkedDropFileIsReplacedWhereTheLinkPoints) {
  ScratchDir dir;
  dir.Write("real/door.sys", "old\r\n");
  fs::create_symlink("real/door.sys", dir.path() / "door.sys");
  ReplaceFile("door.sys", "new\r\n");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "door.sys"));
  EXPECT_EQ(dir.Read("real/door.sys"), "new\r\n");
  EXPECT_EQ(DirectoryEntries(dir.path() / "real"), (std::vector<std::string>{"door.sys"}));
}

// Root writes into any directory, so as root (CI) the door is an unprivileged user here,
// as setpriv makes it: a child that gave up root, the scratch files handed to it.
TEST(ReplaceFile, AReadOnlyDirectoryIsRefusedAndTheOldFileKept) {
  ScratchDir dir;
  dir.Write("node/door.sys", "old\r\n");
  const bool root = RunningAsRoot();
  if (root) {
    for (const fs::path& p : {dir.path(), dir.path() / "node", dir.path() / "node/door.sys"})
      ASSERT_EQ(chown(p.c_str(), Unprivileged, Unprivileged), 0) << p;
  }
  const auto replace = [root](const std::string& text) {
    const auto write = [text] { ReplaceFile("node/door.sys", text); };
    if (!root) return ErrorOf(write);
    const int code = ErrorOfInChild([write] {
      if (setgroups(0, nullptr) != 0 || setresgid(Unprivileged, Unprivileged, Unprivileged) != 0 ||
          setresuid(Unprivileged, Unprivileged, Unprivileged) != 0)
        _exit(202);
      write();
    });
    return code == 200 ? 0 : code;
  };
  ASSERT_EQ(chmod("node", 0555), 0);
  EXPECT_EQ(replace("new\r\n"), 70);
  EXPECT_EQ(dir.Read("node/door.sys"), "old\r\n");
  // The same user replaces it once the directory may be written: the refusal was the
  // directory's, not a scratch file out of that user's reach.
  ASSERT_EQ(chmod("node", 0755), 0);
  EXPECT_EQ(replace("new\r\n"), 0);
  EXPECT_EQ(dir.Read("node/door.sys"), "new\r\n");
}

// Refused even to root, who could write it: the sysop took every write bit away.
TEST(ReplaceFile, AReadOnlyDropFileIsRefusedAndKept) {
  ScratchDir dir;
  dir.Write("door.sys", "old\r\n");
  dir.Write("pcboard.sys", "0123456789");
  ASSERT_EQ(chmod("door.sys", 0444), 0);
  ASSERT_EQ(chmod("pcboard.sys", 0400), 0);
  EXPECT_EQ(ErrorOf([] { ReplaceFile("door.sys", "new\r\n"); }), 70);
  EXPECT_EQ(ErrorOf([] { WriteRecord("pcboard.sys", 5, 1, {'a', 'b', 'c', 'd', 'e'}); }), 70);
  EXPECT_EQ(dir.Read("door.sys"), "old\r\n");
  EXPECT_EQ(dir.Read("pcboard.sys"), "0123456789");
  EXPECT_EQ(DirectoryEntries(dir.path()), (std::vector<std::string>{"door.sys", "pcboard.sys"}));
}

// A door killed during its write-back leaves its temporary file (with the caller's
// password in it); the next write-back in that directory removes it, and only it.
TEST(ReplaceFile, RemovesTemporaryFilesOfWritersThatNoLongerRun) {
  ScratchDir dir;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);  // reaped: that pid runs no more
  const std::string stale = TempFilePrefix(child) + "a1b2c3";
  const std::string live = TempFilePrefix(getppid()) + "d4e5f6";
  const std::string foreign = ".postmeter-tmp.0x." + std::to_string(child) + ".g7h8i9";
  for (const auto& name : {stale, live, foreign}) dir.Write(name, "password\r\n");
  dir.Write("door.sys", "old\r\n");
  ReplaceFile("door.sys", "new\r\n");
  EXPECT_EQ(dir.Read("door.sys"), "new\r\n");
  std::vector<std::string> expected = {foreign, live, "door.sys"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(DirectoryEntries(dir.path()), expected);
}

// What the file layer learns once about the process holds for the process that asks: a
// child of fork may give up root, or be the first of a new pid namespace.
TEST(ReplaceFile, AChildThatGaveUpRootWritesWithItsOwnRights) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to give it up";
  ScratchDir dir;
  dir.Write("node/door.sys", "old\r\n");
  for (const fs::path& p : {dir.path(), dir.path() / "node", dir.path() / "node/door.sys"})
    ASSERT_EQ(chown(p.c_str(), Unprivileged, Unprivileged), 0) << p;
  // Learnt as root first.
  EXPECT_EQ(ReadWholeFile("node/door.sys"), "old\r\n");
  const int code = ErrorOfInChild([] {
    if (setgroups(0, nullptr) != 0 || setresgid(Unprivileged, Unprivileged, Unprivileged) != 0 ||
        setresuid(Unprivileged, Unprivileged, Unprivileged) != 0)
      _exit(202);
    // Still taken for root, it would try to take nobody's rights, which nobody cannot.
    ReplaceFile("node/door.sys", "new\r\n");
  });
  EXPECT_EQ(code, 200);
  EXPECT_EQ(dir.Read("node/door.sys"), "new\r\n");
}

TEST(PidNamespace, IsTheOneOfTheProcessAsking) {
  const auto own = [] {
    struct stat st {};
    return stat("/proc/self/ns/pid", &st) == 0 ? std::to_string(st.st_ino) : "";
  };
  const std::string ours = PidNamespace();
  ASSERT_FALSE(ours.empty()) << "no /proc";
  EXPECT_EQ(ours, own());
  EXPECT_EQ(TempFilePrefix(7), ".postmeter-tmp." + ours + ".7.");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWPID) != 0) _exit(77);
    // The children made from now on are in the new namespace; this process is not.
    if (PidNamespace() != ours) _exit(1);
    const pid_t first = fork();
    if (first < 0) _exit(2);
    if (first == 0) {
      const std::string ns = PidNamespace();
      _exit(ns == own() && ns != ours && TempFilePrefix(1) == ".postmeter-tmp." + ns + ".1." ? 0
                                                                                             : 3);
    }
    int status = 0;
    waitpid(first, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no new pid namespace allowed here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DosErrorFromErrno, HostErrorsBecomeTheErrorReportsNumbers) {
  struct Case {
    int err, number;
  } cases[] = {
      {ENOENT, 53}, {ENOTDIR, 76}, {EACCES, 70}, {EPERM, 70},  {EROFS, 70},
      {EISDIR, 75}, {EBUSY, 75},   {ENOSPC, 61}, {EDQUOT, 61}, {EIO, 57},
  };
  for (const Case& c : cases) EXPECT_EQ(DosErrorFromErrno(c.err), c.number) << c.err;
}

// A failure carries the errno of its own system call and no other: a mapping made for
// something else (the serial line's) never lends a later failure its words.
TEST(DosErrorFromErrno, AFailureCarriesOnlyItsOwnSystemError) {
  const DosError system = ThrownDosError([] { ThrowSystemError(ENOSPC); });
  EXPECT_EQ(system.number, 61);
  EXPECT_EQ(system.sysErrno, ENOSPC);
  EXPECT_EQ(DosErrorFromErrno(EACCES), 70);
  const DosError named = ThrownDosError([] { ThrowDosError(70); });
  EXPECT_EQ(named.number, 70);
  EXPECT_EQ(named.sysErrno, 0);
  // A read-only drop file is the door's own refusal: no system call failed.
  ScratchDir dir;
  dir.Write("door.sys", "old\r\n");
  ASSERT_EQ(chmod((dir.path() / "door.sys").c_str(), 0444), 0);
  EXPECT_EQ(DosErrorFromErrno(EACCES), 70);
  const DosError readOnly =
      ThrownDosError([&] { ReplaceFile((dir.path() / "door.sys").string(), "x"); });
  EXPECT_EQ(readOnly.number, 70);
  EXPECT_EQ(readOnly.sysErrno, 0);
}

// ---------------------------------------------------------------------------------------
// The small services

TEST(Environ, ValueOrEmpty) {
  setenv("PM_TEST_NODE", "3", 1);
  unsetenv("PM_TEST_UNSET");
  EXPECT_EQ(ENVIRON("PM_TEST_NODE"), "3");
  EXPECT_EQ(ENVIRON(std::string("PM_TEST_NODE\0X", 14)), "3");
  EXPECT_EQ(ENVIRON("PM_TEST_UNSET"), "");
  EXPECT_EQ(ENVIRON(""), "");
  unsetenv("PM_TEST_NODE");
}

TEST(DOSVERSION, PassesTheStartUpCheck) {
  int16_t major = 0, minor = -1;
  DOSVERSION(major, minor);
  EXPECT_GE(major, 3);
  EXPECT_GE(minor, 0);
}

// ---------------------------------------------------------------------------------------
// Waits

namespace {

// A sysop's terminal for the waits: its descriptor is one end of a pipe; each byte that
// arrives is one key.  Counts how often the console asked it for a key.
class PipeView : public ConsoleView {
 public:
  explicit PipeView(int fd, int* asked) : fd_(fd), asked_(asked) {}
  void Draw(const PcScreen&) override {}
  void Bell() override {}
  std::string ReadKey() override {
    ++*asked_;
    char c;
    if (read(fd_, &c, 1) == 1) return std::string(1, c);
    return "";
  }
  int KeyFd() const override { return fd_; }
  void Suspend() override {}
  void Resume() override {}

 private:
  int fd_;
  int* asked_;
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class Waits : public ::testing::Test {
 protected:
  void SetUp() override {
    TheConsole().Reset();
    ASSERT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
  }
  void TearDown() override {
    TheConsole().SetView(nullptr);
    TheConsole().Reset();
    SetClock(nullptr);
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  void InstallView() { TheConsole().SetView(std::make_unique<PipeView>(fds_[0], &asked_)); }
  void HangUp() {
    close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
  int asked_ = 0;
};

}  // namespace

TEST_F(Waits, WholeSecondsOnTheDoorsClock) {
  ManualClock clock(DateTime{1994, 3, 15, 23, 59, 59, 0});
  SetClock(&clock);
  WAITSECONDS(0);
  WAITSECONDS(-3);
  EXPECT_EQ(clock.Elapsed(), 0);
  WAITSECONDS(2);
  EXPECT_DOUBLE_EQ(clock.Elapsed(), 2);
  // Headless, with no key: the whole wait, across midnight too.
  WaitSecondsOrKey(4);
  EXPECT_DOUBLE_EQ(clock.Elapsed(), 6);
}

TEST_F(Waits, AWaitingKeyEndsTheWaitAndStaysForTheReader) {
  ManualClock clock;
  SetClock(&clock);
  TheConsole().PushKey("q");
  WaitSecondsOrKey(4);
  EXPECT_EQ(clock.Elapsed(), 0);
  EXPECT_EQ(TheConsole().ReadKey(), "q");
  // A key during WAITSECONDS does not end it, and is not lost either.
  TheConsole().PushKey("r");
  WAITSECONDS(1);
  EXPECT_DOUBLE_EQ(clock.Elapsed(), 1);
  EXPECT_EQ(TheConsole().ReadKey(), "r");
}

TEST_F(Waits, AKeyTypedDuringTheWaitEndsItEarly) {
  InstallView();
  std::thread typist([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(write(fds_[1], "k", 1), 1);
  });
  const auto start = std::chrono::steady_clock::now();
  WaitSecondsOrKey(20);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  typist.join();
  EXPECT_LT(took, 10);
  EXPECT_EQ(TheConsole().ReadKey(), "k");
}

TEST_F(Waits, AHungUpTerminalDoesNotMakeTheWaitSpin) {
  // The descriptor is readable at once for ever and never yields a key.
  InstallView();
  HangUp();
  const double cpuBefore = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  WaitSecondsOrKey(2);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 1.9);  // the wait is still a wait
  EXPECT_LT(asked_, 40) << "the terminal was asked for a key " << asked_ << " times";
  EXPECT_LT(CpuSeconds() - cpuBefore, 0.2);
}
