// The attach messages, the attach points' directory, the door's attach point as the
// Console's view (keys, frames, a console that does not keep up, the end of the call),
// and the terminal lock.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/attach/attach_probe.h"
#include "platform/attach/attach_protocol.h"
#include "platform/attach/attach_server.h"
#include "platform/console/console.h"
#include "platform/console/terminal_lock.h"
#include "platform/dos/dos.h"
#include "platform/dos/user_name.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Plays the console's side of the attach protocol against the door's side, mostly in one process
// and one thread. Screens and caller details are first encoded and decoded on their own, then real
// sockets in a scratch directory are found, connected to and served. A console connects, sends one
// opening message and then receives frames; the door handles this when its key descriptor becomes
// readable and it looks for keys. The remaining tests cover who may use the directory, how user
// names are looked up, and the lock that gives a terminal to one holder.
PcScreen SampleScreen() {
  PcScreen s;
  s.PutText(1, 1, "\xC9\xCD\xBB Hello", MakeAttr(14, 1));
  s.PutText(25, 70, "\x18\x19 end", MakeAttr(12 + 16, 7));
  s.CursorRow = 25;
  s.CursorCol = 80;
  s.CursorVisible = false;
  // More than one byte can hold, so a count cut to eight bits would come back as 44.
  s.BellCount = 300;
  return s;
}

// Compares what the frame test expects to travel. The current drawing colour and the text window
// are not compared.
bool SameCells(const PcScreen& a, const PcScreen& b) {
  for (int r = 1; r <= PcScreen::Rows; ++r)
    for (int c = 1; c <= PcScreen::Cols; ++c)
      if (!(a.At(r, c) == b.At(r, c))) return false;
  return a.CursorRow == b.CursorRow && a.CursorCol == b.CursorCol &&
         a.CursorVisible == b.CursorVisible && a.BellCount == b.BellCount;
}

TEST(AttachFrame, CarriesEveryCellTheCursorAndTheBells) {
  const PcScreen sent = SampleScreen();
  PcScreen got;
  ASSERT_TRUE(DecodeFrame(EncodeFrame(sent), got));
  EXPECT_TRUE(SameCells(sent, got));
}

TEST(AttachFrame, AMalformedFrameChangesNothing) {
  const std::string good = EncodeFrame(SampleScreen());
  std::string row0 = good, row26 = good, col81 = good;
  // The first two bytes of a frame are the cursor's row and column, counted from 1. Row 0, row 26
  // and column 81 are the nearest values off the screen.
  row0[0] = 0;
  row26[0] = 26;
  col81[1] = 81;
  for (const std::string& bad :
       {std::string(), good.substr(0, good.size() - 1), good + "x", row0, row26, col81}) {
    PcScreen screen;
    EXPECT_FALSE(DecodeFrame(bad, screen)) << bad.size();
    // A frame must be checked in full before the screen is touched; a half-applied one would
    // differ from the default screen here.
    EXPECT_TRUE(screen == PcScreen());
  }
}

TEST(AttachInfoBody, RoundTripAndMalformedBodies) {
  // The body is separated by line feeds, so one inside the name must become a space or it would
  // shift the fields after it. The directory comes last and may keep its own.
  AttachInfo info{12, 4242, "Marlo\nFinch", 50, -3, "/bbs/node 12\nodd"};
  std::optional<AttachInfo> got = DecodeInfo(EncodeInfo(info));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->node, 12);
  EXPECT_EQ(got->pid, 4242);
  EXPECT_EQ(got->callerName, "Marlo Finch");  // one line in the list
  EXPECT_EQ(got->level, 50);
  EXPECT_EQ(got->minutesLeft, -3);
  EXPECT_EQ(got->cwd, "/bbs/node 12\nodd");
  // Too few lines, a word or an empty line where a number belongs, and a minus sign without digits
  // are refused.
  for (const char* bad : {"", "1\n2\n3\n", "1\n2\n3\n4", "x\n2\n3\n4\nname\n/", "1\n\n3\n4\nn\n/",
                          "1\n2\n-\n4\nn\n/"}) {
    EXPECT_FALSE(DecodeInfo(bad)) << bad;
  }
}

TEST(AttachDirectory, OnlyAPrivateDirectoryOfThisUserIsUsed) {
  ScratchDir scratch;
  const fs::path base = scratch.path();
  const std::string fresh = (base / "fresh").string();
  // An empty string means the directory may be used; otherwise the result is the reason it may
  // not.
  EXPECT_EQ(PrepareAttachDirectory(fresh), "");
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(PrepareAttachDirectory(fresh), "");  // and again, as it is now

  const std::string open = (base / "open").string();
  mkdir(open.c_str(), 0700);
  // mkdir's mode is cut by the process's umask, so chmod sets the group bits for certain.
  chmod(open.c_str(), 0750);
  EXPECT_NE(PrepareAttachDirectory(open).find("open to other users"), std::string::npos);

  scratch.Write("file", "x");
  EXPECT_NE(PrepareAttachDirectory((base / "file").string()).find("not a directory"),
            std::string::npos);
  // A link planted in its place is not followed.
  fs::create_directory_symlink(fresh, base / "link");
  EXPECT_NE(PrepareAttachDirectory((base / "link").string()).find("not a directory"),
            std::string::npos);

  // Giving a directory to another user takes root's rights, so this part is left out for ordinary
  // users.
  if (geteuid() == 0) {
    const std::string theirs = (base / "theirs").string();
    mkdir(theirs.c_str(), 0700);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_NE(PrepareAttachDirectory(theirs).find("belongs to another user"), std::string::npos);
  }
}

// A socket file at path, as a door's bind leaves it.
void MakeSocketFile(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its closing zero byte must fit in sun_path, which has 108 bytes on Linux.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  // Closing the descriptor does not remove the file, which is just what a door that died leaves
  // behind.
  close(fd);
}

// A socket listening at path, as a door's; -1 when it cannot.
int Listen(const std::string& path, int backlog = 4) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(AttachDirectory, FindingPointsJudgesNothingAndTakesOnlyTheOwnersSockets) {
  ScratchDir scratch;
  const std::string dir = scratch.path().string();
  const std::string ns = PidNamespace();
  ASSERT_FALSE(ns.empty());
  const std::string mine = AttachPointName(3, getpid());
  EXPECT_EQ(mine, "node3/" + ns + "." + std::to_string(getpid()));
  EXPECT_EQ(TemporaryPointName(3, getpid()), mine + ".new");
  for (int node : {3, 4, 5, 6}) ASSERT_EQ(PrepareNodeDirectory(dir, node), "");
  struct stat st {};
  ASSERT_EQ(stat((scratch.path() / "node3").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string dead = AttachPointName(4, 999999);
  const std::string starting = TemporaryPointName(5, 77);
  // A point of the older form, named with its node in the attach directory itself.
  const std::string older = "node8." + ns + ".4242";
  // Names without a namespace: not listed.
  const std::string unnamed = "node7." + std::to_string(getpid());
  for (const std::string& name : {mine, dead, starting, older, unnamed, std::string("node6/12")})
    MakeSocketFile((scratch.path() / name).string());
  // Not a socket: no attach point, whatever its name.
  for (const std::string& name :
       {std::string("junk"), std::string("node5.abc"), AttachPointName(6, getpid())})
    scratch.Write(name, "");
  // A node's directory others may write to is not one to trust.
  ASSERT_EQ(mkdir((scratch.path() / "node9").c_str(), 0700), 0);
  chmod((scratch.path() / "node9").c_str(), 0775);
  MakeSocketFile((scratch.path() / AttachPointName(9, getpid())).string());
  std::vector<AttachPoint> points = FindAttachPoints(dir, geteuid());
  std::sort(points.begin(), points.end(),
            [](const AttachPoint& a, const AttachPoint& b) { return a.node < b.node; });
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[0].node, 3);
  EXPECT_EQ(points[0].pid, getpid());
  EXPECT_EQ(points[0].pidNamespace, ns);
  EXPECT_EQ(points[0].path, (scratch.path() / mine).string());
  EXPECT_EQ(points[0].nodeDirectory, (scratch.path() / "node3").string());
  EXPECT_FALSE(points[0].temporary);
  EXPECT_EQ(points[1].node, 4);
  EXPECT_EQ(points[2].node, 5);
  EXPECT_EQ(points[2].pid, 77);
  EXPECT_TRUE(points[2].temporary);
  EXPECT_EQ(points[3].node, 8);
  EXPECT_EQ(points[3].pid, 4242);
  EXPECT_EQ(points[3].nodeDirectory, "");
  // Finding removes nothing, not even a point nobody listens on.
  EXPECT_TRUE(scratch.Exists(dead));
  // Another user's socket is none of this user's doors.
  EXPECT_TRUE(FindAttachPoints(dir, geteuid() + 1).empty());
}

TEST(AttachDirectory, ADoorClearsOnlyTheDeadPointsOfItsOwnNode) {
  ScratchDir scratch;
  const std::string dir = scratch.path().string();
  auto at = [&](const std::string& name) { return (scratch.path() / name).string(); };
  for (int node : {2, 3, 20}) ASSERT_EQ(PrepareNodeDirectory(dir, node), "");
  // Dead (bound, closed) points of node 2, final and temporary, in any pid namespace.
  const std::string deadHere = AttachPointName(2, 4100);
  const std::string deadElsewhere = "node2/12345.1";
  const std::string deadStarting = "node2/12345.1.new";
  // A live door of node 2 and one that is starting (listening before its rename).
  const std::string live = AttachPointName(2, 4200);
  const std::string liveStarting = TemporaryPointName(2, 4300);
  // Dead points of other nodes are none of this door's business.
  const std::string otherNode = AttachPointName(20, 4400);
  const std::string otherNodeStarting = TemporaryPointName(3, 4500);
  const std::string older = "node2.12345.7";  // the older form: for the list to judge
  for (const std::string& name :
       {deadHere, deadElsewhere, deadStarting, otherNode, otherNodeStarting, older})
    MakeSocketFile(at(name));
  const int liveFd = Listen(at(live));
  const int startingFd = Listen(at(liveStarting));
  ASSERT_GE(liveFd, 0);
  ASSERT_GE(startingFd, 0);
  // Not a socket, with a point's name: left alone.
  scratch.Write(AttachPointName(2, 4600), "");
  // The door's own name is left for it to use.
  const std::string own = AttachPointName(2, getpid());
  MakeSocketFile(at(own));

  EXPECT_EQ(ClearDeadPointsOfNode(dir, 2, getpid()), 1);
  for (const std::string& name : {deadHere, deadElsewhere, deadStarting})
    EXPECT_FALSE(scratch.Exists(name)) << name;
  for (const std::string& name :
       {live, liveStarting, otherNode, otherNodeStarting, older, own, AttachPointName(2, 4600)})
    EXPECT_TRUE(scratch.Exists(name)) << name;
  // A node nobody has run yet has no directory to read.
  EXPECT_EQ(ClearDeadPointsOfNode(dir, 5, getpid()), 0);
  close(liveFd);
  close(startingFd);
}

TEST(AttachDirectory, ADeadPointIsRemovedOnlyByItsOwnerAndOnlyTheFileThatWasFound) {
  ScratchDir scratch;
  ASSERT_EQ(PrepareNodeDirectory(scratch.path().string(), 1), "");
  const std::string path = (scratch.path() / AttachPointName(1, 4100)).string();
  MakeSocketFile(path);
  std::vector<AttachPoint> found = FindAttachPoints(scratch.path().string(), geteuid());
  ASSERT_EQ(found.size(), 1u);
  // Another user's directory: not this user's to clear.
  EXPECT_FALSE(RemoveDeadPoint(found[0], geteuid() + 1));
  EXPECT_TRUE(fs::exists(path));
  // A new point under the same name since it was found stays.
  unlink(path.c_str());
  MakeSocketFile(path);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  if (st.st_ino != found[0].inode) {
    EXPECT_FALSE(RemoveDeadPoint(found[0], geteuid()));
    EXPECT_TRUE(fs::exists(path));
    found = FindAttachPoints(scratch.path().string(), geteuid());
  }
  EXPECT_TRUE(RemoveDeadPoint(found[0], geteuid()));
  EXPECT_FALSE(fs::exists(path));
  // The node's directory, left empty, goes too.
  EXPECT_FALSE(fs::exists(scratch.path() / "node1"));
}

// Serves the listening sockets until stop: each connection that asks 'L' gets an Info
// naming the node it was given.
class FakeDoors {
 public:
  void Add(int listenFd, int node) { doors_.push_back({listenFd, node}); }
  void Start() {
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeDoors() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& d : doors_) close(d.first);
  }

 private:
  void Serve() {
    std::vector<std::pair<int, int>> talking;  // connection, node
    while (!stop_) {
      std::vector<pollfd> fds;
      for (auto& d : doors_) fds.push_back({d.first, POLLIN, 0});
      for (auto& t : talking) fds.push_back({t.first, POLLIN, 0});
      poll(fds.data(), fds.size(), 50);
      for (size_t i = 0; i < doors_.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const int c = accept4(doors_[i].first, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) talking.push_back({c, doors_[i].second});
      }
      std::vector<std::pair<int, int>> still;
      for (size_t k = 0; k < talking.size(); ++k) {
        const size_t at = doors_.size() + k;
        if (at >= fds.size() || fds[at].revents == 0) {
          still.push_back(talking[k]);
          continue;
        }
        const AttachReceived got = ReceiveAttachMessage(talking[k].first);
        if (got.state == AttachReceived::Message && got.type == AttachMsg::List) {
          SendAttachMessage(talking[k].first, AttachMsg::Info,
                            EncodeInfo({talking[k].second, getpid(), "Caller", 10, 5, "/"}));
        }
        close(talking[k].first);
      }
      talking.swap(still);
    }
    for (auto& t : talking) close(t.first);
  }

  std::vector<std::pair<int, int>> doors_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(AskAttachPoints, EveryPointIsAskedAtOnceWithinOneBudget) {
  ScratchDir scratch;
  auto at = [&](const std::string& name) { return (scratch.path() / name).string(); };
  for (int node = 1; node <= 6; ++node) ASSERT_EQ(PrepareNodeDirectory(scratch.path(), node), "");
  FakeDoors doors;
  const int answering = Listen(at(AttachPointName(1, getpid())));
  ASSERT_GE(answering, 0);
  doors.Add(answering, 1);
  // Stopped doors: connections are taken into the backlog and never answered, and one
  // whose backlog is full is not even taken.
  std::vector<int> held;
  for (int n = 2; n <= 4; ++n) {
    held.push_back(Listen(at(AttachPointName(n, getpid()))));
    ASSERT_GE(held.back(), 0);
  }
  const int full = Listen(at(AttachPointName(5, getpid())), 0);
  held.push_back(full);
  for (int i = 0; i < 4; ++i) {
    const int f = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = at(AttachPointName(5, getpid()));
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    held.push_back(f);
  }
  MakeSocketFile(at(AttachPointName(6, getpid())));  // dead
  doors.Start();
  std::vector<AttachPoint> points = FindAttachPoints(scratch.path().string(), geteuid());
  std::sort(points.begin(), points.end(),
            [](const AttachPoint& a, const AttachPoint& b) { return a.node < b.node; });
  ASSERT_EQ(points.size(), 6u);
  AttachPoint gone = points[0];
  gone.path = at("node1/1.1");
  points.push_back(gone);

  const std::vector<PointAnswer> answers = AskAttachPoints(points, true, 600);
  ASSERT_EQ(answers.size(), 7u);
  EXPECT_EQ(answers[0].kind, PointAnswer::Answered);
  EXPECT_EQ(answers[0].reply.type, AttachMsg::Info);
  for (size_t i = 1; i <= 4; ++i) EXPECT_EQ(answers[i].kind, PointAnswer::NoAnswer) << i;
  EXPECT_EQ(answers[5].kind, PointAnswer::Dead);
  EXPECT_EQ(answers[6].kind, PointAnswer::Gone);
  for (const PointAnswer& a : answers) EXPECT_EQ(a.fd, -1);
  // Only connecting: the connection is handed over.
  const std::vector<AttachPoint> one{points[0]};
  std::vector<PointAnswer> judged = AskAttachPoints(one, false, 600);
  ASSERT_EQ(judged[0].kind, PointAnswer::Answered);
  EXPECT_GE(judged[0].fd, 0);
  close(judged[0].fd);
  for (int fd : held) close(fd);
}

TEST(AskAttachPoints, MorePointsThanDescriptorsAreAskedInBatches) {
  ScratchDir scratch;
  const pid_t child = fork();
  if (child == 0) {
    // A hard limit leaving room for a few connections at a time, below the doors' count.
    // 40 leaves 8 once the list keeps its spare descriptors.
    rlimit lim{40, 40};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(3);
    FakeDoors doors;
    constexpr int Doors = 12;
    for (int n = 1; n <= Doors; ++n) {
      if (!PrepareNodeDirectory(scratch.path(), n).empty()) _exit(4);
      const int fd = Listen((scratch.path() / AttachPointName(n, getpid())).string());
      if (fd < 0) _exit(4);
      doors.Add(fd, n);
    }
    doors.Start();
    std::vector<AttachPoint> points = FindAttachPoints(scratch.path().string(), geteuid());
    if (points.size() != Doors) _exit(5);
    const std::vector<PointAnswer> answers = AskAttachPoints(points, true, 2000);
    for (const PointAnswer& a : answers) {
      if (a.kind != PointAnswer::Answered || a.reply.type != AttachMsg::Info) _exit(6);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(UserName, FromThePasswdFileOrTheNumber) {
  ScratchDir scratch;
  scratch.Write("passwd",
                "root:x:0:0:root:/root:/bin/sh\n"
                "\n"
                "broken line\n"
                "sysop:x:1000:1000::/home/sysop:/bin/sh\n"
                "again:x:1000:1000::/home/again:/bin/sh\n"
                "evil\x1b[2J:x:1001:1001::/:/bin/sh\n"
                "short:x:1002\n"
                "# a comment line\n"
                ":x:1003:1003::/:/bin/sh\n"
                "odd:x:10x4:1004::/:/bin/sh\n"
                "+nisuser::::::\n"
                "last:x:4294967294:65534::/:/usr/sbin/nologin");
  const std::string path = (scratch.path() / "passwd").string();
  // Where no usable entry exists, the number itself is the answer. Uid 104 is asked for because
  // skipping the letter in "10x4" would wrongly match it, and 4294967294 needs an unsigned 32-bit
  // uid.
  const struct {
    uid_t uid;
    const char* name;
  } cases[] = {
      {0, "root"},    {1000, "sysop"},        // the first of two entries with one uid
      {1001, "1001"},                         // a name with a control character
      {1002, "1002"},                         // an entry cut short
      {1003, "1003"},                         // an entry without a name
      {1004, "1004"},                         // a uid that is no number matches nothing
      {104, "104"},   {4294967294u, "last"},  // the last line, without its line feed
      {4242, "4242"},
  };
  for (const auto& c : cases) EXPECT_EQ(UserNameOf(c.uid, path), c.name) << c.uid;
  // A missing file is treated like a missing entry and gives the number.
  EXPECT_EQ(UserNameOf(7, (scratch.path() / "missing").string()), "7");
}

// Waits up to two seconds for fd to be readable.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A timeout returns 0 and an error -1, so both count as not readable. A peer that hung up does
  // count, which lets Next go on to read the Closed state.
  return poll(&p, 1, 2000) == 1;
}

// XDG_RUNTIME_DIR set to a directory for as long as it lives, then the program's own again.
class RuntimeDirSet {
 public:
  explicit RuntimeDirSet(const fs::path& dir) {
    if (const char* was = std::getenv("XDG_RUNTIME_DIR")) saved_ = was;
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  RuntimeDirSet(const RuntimeDirSet&) = delete;
  RuntimeDirSet& operator=(const RuntimeDirSet&) = delete;
  ~RuntimeDirSet() {
    if (saved_.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    }
  }

 private:
  std::string saved_;
};

// A door publishes its point private from the start, past a temporary name an earlier
// door with the same pid left behind, and leaves the process's umask as it was.
TEST(AttachPointPublish, PrivateFromTheStartPastALeftTemporaryNameAndTheUmaskKept) {
  ScratchDir scratch;
  RuntimeDirSet runtime(scratch.path());
  std::string unfit;
  const std::string dir = ChooseAttachDirectory(unfit);
  ASSERT_EQ(unfit, "");
  ASSERT_EQ(PrepareNodeDirectory(dir, 7), "");
  const std::string left = dir + "/" + TemporaryPointName(7, getpid());
  MakeSocketFile(left);
  const mode_t before = umask(022);
  TheConsole().Reset();
  OpenAttachPoint(7, [] { return AttachInfo{0, 0, "Marlo Finch", 50, 42, ""}; });
  const mode_t after = umask(before);
  EXPECT_EQ(after, 022u);
  EXPECT_TRUE(TheConsole().HasAttachPoint());
  struct stat st {};
  ASSERT_EQ(lstat((dir + "/" + AttachPointName(7, getpid())).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(left));
  TheConsole().SetAttachView(nullptr);
  TheConsole().Reset();
  // The point goes with the door; the node's directory stays for the next one.
  EXPECT_FALSE(fs::exists(dir + "/" + AttachPointName(7, getpid())));
  EXPECT_TRUE(fs::is_directory(dir + "/" + NodeDirectoryName(7)));
}

// The door's attach point in TheConsole, in a runtime directory of the test's own.
class AttachPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheConsole().Reset();
    OpenAttachPoint(7, [] { return AttachInfo{0, 0, "Marlo Finch", 50, 42, ""}; });
    ASSERT_TRUE(TheConsole().HasAttachPoint());
    std::vector<AttachPoint> points = FindAttachPoints(AttachDirectory(), geteuid());
    ASSERT_EQ(points.size(), 1u);
    EXPECT_FALSE(points[0].temporary);  // renamed into place once it listened
    path_ = points[0].path;
  }
  void TearDown() override {
    TheConsole().SetAttachView(nullptr);
    TheConsole().Reset();
    for (int fd : fds_) close(fd);
  }

  // A connection that has said its first message, seen by the door.
  int Knock(AttachMsg type, const std::string& body) {
    const int fd = ConnectAttachPoint(path_);
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    EXPECT_TRUE(SendAttachMessage(fd, type, body));
    EXPECT_TRUE(Readable(TheConsole().KeyFd()));
    // Door and test share this thread, so the message lies unanswered until this call accepts the
    // connection and reads it. The wait before it makes sure there is something to find.
    TheConsole().KeyWaiting();
    return fd;
  }

  // Waits first, so that a message still on its way is not mistaken for none.
  AttachReceived Next(int fd) {
    EXPECT_TRUE(Readable(fd));
    return ReceiveAttachMessage(fd);
  }

  ScratchDir scratch_;
  RuntimeDirSet runtime_{scratch_.path()};
  std::string path_;
  std::vector<int> fds_;
};

TEST_F(AttachPointTest, TheConsoleSeesTheScreenAtOnceAndItsKeysAreLocalKeys) {
  Console& con = TheConsole();
  con.Print("before the console came");
  const int fd = Knock(AttachMsg::Attach, "/dev/pts/77");
  AttachReceived got = Next(fd);
  ASSERT_EQ(got.state, AttachReceived::Message);
  ASSERT_EQ(got.type, AttachMsg::Frame);
  PcScreen shown;
  ASSERT_TRUE(DecodeFrame(got.body, shown));
  EXPECT_TRUE(SameCells(shown, con.Screen));

  // An extended key is a zero byte and a scan code, 'H' being the up arrow. The string is built in
  // two parts because a literal would end at the zero.
  const std::string up = std::string(1, '\0') + 'H';
  ASSERT_TRUE(SendAttachMessage(fd, AttachMsg::Key, up));
  ASSERT_TRUE(Readable(con.KeyFd()));
  EXPECT_EQ(con.ReadKey(), up);

  // Only changes are sent.
  con.Refresh();
  pollfd p{fd, POLLIN, 0};
  // Nothing changed since the last frame, so the poll is meant to run out.
  EXPECT_EQ(poll(&p, 1, 100), 0);
  con.Print("!");
  con.Refresh();
  got = Next(fd);
  ASSERT_TRUE(DecodeFrame(got.body, shown));
  // The first text fills columns 1 to 23, so the added character lands in column 24.
  EXPECT_EQ(shown.At(1, 24).ch, '!');
}

TEST_F(AttachPointTest, AConsoleThatDoesNotReadGetsTheCurrentScreenNotABacklog) {
  Console& con = TheConsole();
  const int fd = Knock(AttachMsg::Attach, "/dev/pts/77");
  // Hundreds of changes while the console reads nothing: the door never waits.
  for (int i = 0; i < 400; ++i) {
    con.Print("change " + std::to_string(i) + "\r\n");
    con.Refresh();
  }
  int frames = 0;
  PcScreen shown;
  // Empties the socket and stops at the first result that is not a message, which relies on a
  // receive that returns when nothing is waiting.
  for (AttachReceived got = ReceiveAttachMessage(fd); got.state == AttachReceived::Message;
       got = ReceiveAttachMessage(fd)) {
    ++frames;
    ASSERT_TRUE(DecodeFrame(got.body, shown));
  }
  // Fewer frames than changes, and the last of them out of date: once the socket was full, changes
  // were held back instead of queued.
  EXPECT_LT(frames, 400);
  EXPECT_FALSE(SameCells(shown, con.Screen));
  // Room again: the door wakes and sends the screen as it is now.
  ASSERT_TRUE(Readable(con.KeyFd()));
  con.KeyWaiting();
  AttachReceived got = Next(fd);
  ASSERT_EQ(got.type, AttachMsg::Frame);
  ASSERT_TRUE(DecodeFrame(got.body, shown));
  EXPECT_TRUE(SameCells(shown, con.Screen));
}

TEST_F(AttachPointTest, ListingAndASecondConsole) {
  const int list = Knock(AttachMsg::List, "");
  AttachReceived got = Next(list);
  ASSERT_EQ(got.type, AttachMsg::Info);
  std::optional<AttachInfo> info = DecodeInfo(got.body);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->node, 7);
  EXPECT_EQ(info->pid, getpid());
  EXPECT_EQ(info->callerName, "Marlo Finch");
  EXPECT_EQ(info->minutesLeft, 42);
  EXPECT_EQ(info->cwd, fs::current_path().string());
  // A listing is one question and one answer; the door hangs up afterwards and the place for a
  // console stays free.
  EXPECT_EQ(Next(list).state, AttachReceived::Closed);

  const int first = Knock(AttachMsg::Attach, "/dev/pts/77");
  EXPECT_EQ(Next(first).type, AttachMsg::Frame);
  const int second = Knock(AttachMsg::Attach, "/dev/pts/78");
  got = Next(second);
  ASSERT_EQ(got.type, AttachMsg::Refused);
  // The refusal names the first console's terminal, which the door knows from the body of that
  // console's opening message.
  EXPECT_NE(got.body.find("already has its console on /dev/pts/77"), std::string::npos);
  EXPECT_EQ(Next(second).state, AttachReceived::Closed);
}

TEST_F(AttachPointTest, AtTheEndTheConsoleGetsTheLastScreenAndTheWord) {
  Console& con = TheConsole();
  const int fd = Knock(AttachMsg::Attach, "/dev/pts/77");
  EXPECT_EQ(Next(fd).type, AttachMsg::Frame);
  // Keys the door never read must not spoil the console's last reads.
  ASSERT_TRUE(SendAttachMessage(fd, AttachMsg::Key, "x"));
  con.Print("goodbye");
  // There was no Refresh after the print, so removing the view has to send the final frame itself,
  // then Ended, then hang up.
  con.SetAttachView(nullptr);
  AttachReceived got = Next(fd);
  ASSERT_EQ(got.type, AttachMsg::Frame);
  PcScreen shown;
  ASSERT_TRUE(DecodeFrame(got.body, shown));
  EXPECT_TRUE(SameCells(shown, con.Screen));
  EXPECT_EQ(Next(fd).type, AttachMsg::Ended);
  EXPECT_EQ(Next(fd).state, AttachReceived::Closed);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(AttachPointTest, AConsoleIsServedWhileTheDoorSleeps) {
  // Connects without Knock, because Knock would have the door serve the connection at once. Here
  // the waiting call must do it.
  const int fd = ConnectAttachPoint(path_);
  ASSERT_GE(fd, 0);
  fds_.push_back(fd);
  ASSERT_TRUE(SendAttachMessage(fd, AttachMsg::Attach, "/dev/pts/77"));
  std::atomic<bool> framed{false};
  std::thread console(
      [&] { framed = Readable(fd) && ReceiveAttachMessage(fd).type == AttachMsg::Frame; });
  WAITSECONDS(2);
  // Read before the join, which would give the thread more time and hide a frame that came after
  // the wait had ended.
  const bool beforeTheEnd = framed;
  console.join();
  EXPECT_TRUE(beforeTheEnd);
}

TEST(TerminalLockTest, OneHolderPerTerminalUntilItLetsGo) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct stat st {};
  ASSERT_EQ(fstat(slave, &st), 0);
  std::unique_ptr<TerminalLock> first, second;
  // The terminal is named by its device number, not its path. The lock lives as long as the object
  // handed back in the second argument.
  EXPECT_EQ(LockTerminal(st.st_rdev, first), TerminalLockResult::Taken);
  EXPECT_EQ(LockTerminal(st.st_rdev, second), TerminalLockResult::HeldByAnother);
  // A refused request leaves the pointer empty, so there is nothing to release by mistake.
  EXPECT_FALSE(second);
  first.reset();
  EXPECT_EQ(LockTerminal(st.st_rdev, second), TerminalLockResult::Taken);
  close(master);
  close(slave);
}

}  // namespace
