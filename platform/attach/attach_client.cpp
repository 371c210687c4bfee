// The attaching side.  It trusts an attach point's directory only when nobody but its
// owner can put a socket there, and runs a shell only when the door asks for one right
// after the sysop pressed F5 here.
#include "platform/attach/attach_client.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/attach/attach_protocol.h"
#include "platform/console/console.h"
#include "platform/console/cp437.h"
#include "platform/console/curses_view.h"
#include "platform/dos/errors.h"
#include "platform/dos/shell.h"

namespace {

constexpr int ListAnswerMillis = 3000;
// A door in the middle of a pause answers when the pause ends.
constexpr int AttachAnswerMillis = 15000;
const std::string DetachKey = "\x1d";                                       // Ctrl-]
const std::string ShellKey = std::string(1, '\0') + static_cast<char>(63);  // F5

int Fail(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return 1;
}

// "" when the directory is fit to be trusted, else why not; missing is set when there is
// no directory (no door has run).
std::string CheckDirectory(const std::string& dir, bool& missing) {
  struct stat st {};
  missing = false;
  if (lstat(dir.c_str(), &st) != 0) {
    missing = errno == ENOENT;
    return missing ? "" : dir + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if ((st.st_mode & 022) != 0) return dir + " is open to other users";
  if (st.st_uid != geteuid() && st.st_uid != 0 && geteuid() != 0) {
    return dir + " belongs to another user";
  }
  return "";
}

// Waits up to millis for one message; Nothing when none came.
AttachReceived Await(int fd, int millis) {
  pollfd p{fd, POLLIN, 0};
  int rc;
  while ((rc = poll(&p, 1, millis)) < 0 && errno == EINTR) {
  }
  if (rc <= 0) return {};
  return ReceiveAttachMessage(fd);
}

// Sends, waiting for room: the door takes keys at its next pass.
bool SendWaiting(int fd, AttachMsg type, const std::string& body) {
  for (;;) {
    bool lost = false;
    if (SendAttachMessage(fd, type, body, &lost)) return true;
    if (lost) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
  }
}

// A drop-file text for this terminal: code page 437 as UTF-8, and never a control
// character, so a caller's name cannot send the sysop's terminal escape sequences.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 32 || c == 127) {
      out += '?';
    } else {
      out += Cp437ToUtf8(c);
    }
  }
  return out;
}

// The line of one door; "" for an attach point nobody listens on (removed on the way).
std::string ListLine(const AttachPoint& point) {
  const std::string head =
      "node " + std::to_string(point.node) + ", pid " + std::to_string(point.pid) + ": ";
  const int fd = ConnectAttachPoint(point.path);
  if (fd < 0 && errno == ECONNREFUSED) {
    unlink(point.path.c_str());  // its process id now belongs to another program
    return "";
  }
  if (fd < 0) return head + "cannot reach it (" + std::strerror(errno) + ")";
  std::string line = head + "busy, no answer";
  if (SendAttachMessage(fd, AttachMsg::List, "")) {
    const AttachReceived got = Await(fd, ListAnswerMillis);
    if (got.state == AttachReceived::Message && got.type == AttachMsg::Info) {
      if (auto info = DecodeInfo(got.body)) {
        line = head + Printable(info->callerName) + ", level " + std::to_string(info->level) +
               ", " + std::to_string(info->minutesLeft) + " minutes left, in " +
               Printable(info->cwd);
      }
    } else if (got.state == AttachReceived::Message && got.type == AttachMsg::Refused) {
      line = head + "refused (" + Printable(got.body) + ")";
    }
  }
  close(fd);
  return line;
}

int ListDoors(const std::vector<AttachPoint>& points) {
  int listed = 0;
  for (const AttachPoint& point : points) {
    const std::string line = ListLine(point);
    if (line.empty()) continue;
    std::printf("%s\n", line.c_str());
    ++listed;
  }
  if (listed == 0) std::printf("no door is running\n");
  return 0;
}

// The console's session with one door, from the first frame to the end.
class ConsoleSession {
 public:
  ConsoleSession(int fd, int node) : fd_(fd), node_(node) {}

  int Run(const PcScreen& first) {
    screen_ = first;
    bells_ = screen_.BellCount;
    view_ = OpenCursesView(STDIN_FILENO, STDOUT_FILENO);
    if (!view_) return Fail("postmeter: cannot draw on this terminal (TERM unknown?)");
    view_->Draw(screen_);
    for (;;) {
      std::vector<WatchedFd> watched;
      view_->WatchFds(watched);
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (const WatchedFd& w : watched) fds.push_back({w.fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      const bool going = TakeMessages() && TakeKeys();
      view_->Draw(screen_);  // the last frame too: it is what stays in view
      if (!going) break;
    }
    // The view leaves the last screen on the terminal's normal screen, in its own modes,
    // before the last words.
    view_.reset();
    switch (end_) {
      case End::Detached:
        std::printf("postmeter: detached from node %d; the call goes on\n", node_);
        return 0;
      case End::Ended:
        std::printf("postmeter: the call on node %d has ended\n", node_);
        return 0;
      case End::Lost:
        return Fail("postmeter: lost the door on node " + std::to_string(node_));
    }
    return 0;
  }

 private:
  enum class End { Detached, Ended, Lost };

  // Reads everything the door has sent; only the newest frame is drawn.  False at the end.
  bool TakeMessages() {
    for (;;) {
      AttachReceived got = ReceiveAttachMessage(fd_);
      if (got.state == AttachReceived::Nothing) return true;
      if (got.state == AttachReceived::Closed) {
        end_ = End::Lost;
        return false;
      }
      switch (got.type) {
        case AttachMsg::Frame:
          DecodeFrame(got.body, screen_);
          if (screen_.BellCount != bells_) {
            bells_ = screen_.BellCount;
            view_->Bell();
          }
          break;
        case AttachMsg::Shell:
          if (shellAsked_) RunShell();
          shellAsked_ = false;
          if (!SendWaiting(fd_, AttachMsg::ShellDone, "")) {
            end_ = End::Lost;
            return false;
          }
          break;
        case AttachMsg::Ended:
          end_ = End::Ended;
          return false;
        default:
          break;
      }
    }
  }

  // Sends the keys typed here; false when the sysop detaches or the door is gone.
  bool TakeKeys() {
    for (std::string key = view_->ReadKey(); !key.empty(); key = view_->ReadKey()) {
      if (key == DetachKey) {
        end_ = End::Detached;
        return false;
      }
      if (key == ShellKey) shellAsked_ = true;
      if (!SendWaiting(fd_, AttachMsg::Key, key)) {
        end_ = End::Lost;
        return false;
      }
    }
    return true;
  }

  void RunShell() {
    view_->Suspend();
    try {
      RunShellOnTerminal(STDIN_FILENO, STDOUT_FILENO);
    } catch (const DosError&) {
      // No shell could start: the door's screen simply comes back.
    }
    view_->Resume();
  }

  int fd_;
  int node_;
  PcScreen screen_;
  int bells_ = 0;
  bool shellAsked_ = false;
  End end_ = End::Lost;
  std::unique_ptr<ConsoleView> view_;
};

int Attach(const AttachPoint& point) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    return Fail("postmeter: the sysop's console needs a terminal");
  }
  const std::string node = std::to_string(point.node);
  const int fd = ConnectAttachPoint(point.path);
  if (fd < 0) {
    if (errno == ECONNREFUSED) {
      unlink(point.path.c_str());  // nobody listens: a door that was killed
      return Fail("postmeter: no door is running on node " + node);
    }
    return Fail("postmeter: cannot reach node " + node + ": " + std::strerror(errno));
  }
  const char* tty = ttyname(STDIN_FILENO);
  const AttachReceived got = SendAttachMessage(fd, AttachMsg::Attach, tty ? tty : "")
                                 ? Await(fd, AttachAnswerMillis)
                                 : AttachReceived{};
  PcScreen first;
  int code = 1;
  if (got.state == AttachReceived::Message && got.type == AttachMsg::Refused) {
    code = Fail(Printable(got.body));
  } else if (got.state == AttachReceived::Message && got.type == AttachMsg::Frame &&
             DecodeFrame(got.body, first)) {
    code = ConsoleSession(fd, point.node).Run(first);
  } else if (got.state == AttachReceived::Nothing) {
    code = Fail("postmeter: node " + node + " does not answer");
  } else {
    code = Fail("postmeter: node " + node + " closed the connection");
  }
  close(fd);
  return code;
}

bool ParseNumber(const char* text, long& value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0';
}

// The attach directories of the other users.
std::vector<std::string> OtherUsersDirectories(const std::string& own) {
  std::vector<std::string> dirs;
  for (const char* base : {"/tmp", "/run/user"}) {
    DIR* d = opendir(base);
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      std::string dir;
      if (std::strcmp(base, "/tmp") == 0 && name.rfind("postmeter-", 0) == 0) {
        dir = std::string(base) + "/" + name;
      } else if (std::strcmp(base, "/run/user") == 0 && !name.empty() && name[0] != '.') {
        dir = std::string(base) + "/" + name + "/postmeter";
      }
      if (!dir.empty() && dir != own) dirs.push_back(dir);
    }
    closedir(d);
  }
  return dirs;
}

}  // namespace

int AttachMain(int argc, char** argv) {
  const std::string dir = AttachDirectory();
  bool missing = false;
  const std::string unfit = CheckDirectory(dir, missing);
  if (!unfit.empty()) return Fail("postmeter: " + unfit + "; not used");
  std::vector<AttachPoint> points = missing ? std::vector<AttachPoint>{} : FindAttachPoints(dir);
  // Root without a runtime directory of its own (as under sudo) looks after every user's
  // doors; one with a runtime directory has asked for that one alone.
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (geteuid() == 0 && (!xdg || !*xdg)) {
    for (const std::string& other : OtherUsersDirectories(dir)) {
      struct stat st {};
      bool none = false;
      if (lstat(other.c_str(), &st) != 0 || st.st_uid == 0) continue;
      if (!CheckDirectory(other, none).empty() || none) continue;
      for (AttachPoint& point : FindAttachPoints(other)) points.push_back(std::move(point));
    }
  }
  std::sort(points.begin(), points.end(), [](const AttachPoint& a, const AttachPoint& b) {
    return a.node != b.node ? a.node < b.node : a.pid < b.pid;
  });
  if (argc <= 2) return ListDoors(points);

  long wanted = 0;
  const bool byPid = std::strcmp(argv[2], "--pid") == 0;
  if (argc != (byPid ? 4 : 3) || !ParseNumber(argv[byPid ? 3 : 2], wanted)) {
    return Fail("usage: postmeter --attach [NODE | --pid PID]");
  }
  std::vector<AttachPoint> chosen;
  for (const AttachPoint& point : points) {
    if ((byPid ? point.pid : point.node) == wanted) chosen.push_back(point);
  }
  if (chosen.empty()) {
    return Fail(byPid ? "postmeter: no door is running as pid " + std::to_string(wanted)
                      : "postmeter: no door is running on node " + std::to_string(wanted));
  }
  if (chosen.size() > 1) {
    std::string pids;
    for (const AttachPoint& point : chosen) {
      pids += (pids.empty() ? "" : ", ") + std::to_string(point.pid);
    }
    return Fail("postmeter: " + std::to_string(chosen.size()) + " doors run as node " +
                std::to_string(wanted) + " (pids " + pids +
                "); choose one with --attach --pid PID");
  }
  return Attach(chosen.front());
}
