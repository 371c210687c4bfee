// The attaching side.  It looks only in directories named for their owner and owned by
// them, open to nobody else; it talks only to a socket of that owner whose listening
// process is that user and the pid the socket's name gives; it never waits long for a
// door; and it runs a shell only when the door asks for one right after the sysop
// pressed F5 here.
#include "platform/attach/attach_client.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/attach/attach_probe.h"
#include "platform/attach/attach_protocol.h"
#include "platform/console/console.h"
#include "platform/console/cp437.h"
#include "platform/console/curses_view.h"
#include "platform/dos/dos.h"
#include "platform/dos/errors.h"
#include "platform/dos/shell.h"
#include "platform/dos/user_name.h"

namespace {

const std::string DetachKey = "\x1d";                                       // Ctrl-]
const std::string ShellKey = std::string(1, '\0') + static_cast<char>(63);  // F5

int Fail(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return 1;
}

// "" when dir is fit to be trusted as the attach directory of user owner: a real
// directory of theirs that nobody else may write to; missing is set when there is none
// (no door has run).
std::string CheckDirectory(const std::string& dir, uid_t owner, bool& missing) {
  struct stat st {};
  missing = false;
  if (lstat(dir.c_str(), &st) != 0) {
    missing = errno == ENOENT;
    return missing ? "" : dir + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if ((st.st_mode & 022) != 0) return dir + " is open to other users";
  if (st.st_uid != owner) return dir + " belongs to another user";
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

// Sends, waiting for room: the door takes keys at its next pass.  A door that takes
// nothing for the answer time-out is given up.
bool SendWaiting(int fd, AttachMsg type, const std::string& body) {
  for (;;) {
    bool lost = false;
    if (SendAttachMessage(fd, type, body, &lost)) return true;
    if (lost) return false;
    pollfd p{fd, POLLOUT, 0};
    const int rc = poll(&p, 1, AttachAnswerMillis);
    if (rc == 0 || (rc < 0 && errno != EINTR)) return false;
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

// The list: every point asked at once, each door that answers in time with its caller,
// the others as not answering.  A point that refuses the connection is no door: this
// user's own are removed.
int ListDoors(const std::vector<AttachPoint>& points) {
  const std::vector<PointAnswer> answers = AskAttachPoints(points, true, AttachAnswerMillis);
  int listed = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const AttachPoint& point = points[i];
    const PointAnswer& answer = answers[i];
    if (answer.kind == PointAnswer::Dead) RemoveDeadPoint(point, point.owner);
    if (point.temporary || answer.kind == PointAnswer::Dead || answer.kind == PointAnswer::Gone) {
      continue;
    }
    std::string line = "node " + std::to_string(point.node) + ", pid " + std::to_string(point.pid) +
                       ", user " + UserNameOf(point.owner) + ": ";
    if (answer.kind == PointAnswer::Unusable) {
      line += "not used (" + answer.error + ")";
    } else if (answer.kind == PointAnswer::NoAnswer) {
      line += "not answering";
    } else if (answer.reply.type == AttachMsg::Refused) {
      line += "refused (" + Printable(answer.reply.body) + ")";
    } else if (auto info = answer.reply.type == AttachMsg::Info ? DecodeInfo(answer.reply.body)
                                                                : std::nullopt) {
      line += Printable(info->callerName) + ", level " + std::to_string(info->level) + ", " +
              std::to_string(info->minutesLeft) + " minutes left, in " + Printable(info->cwd);
    } else {
      line += "not used (no answer of a door)";
    }
    std::printf("%s\n", line.c_str());
    ++listed;
  }
  if (listed == 0) std::printf("no door is running\n");
  std::fflush(stdout);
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
          // A door whose call ended meanwhile has left its last words to read.
          SendWaiting(fd_, AttachMsg::ShellDone, "");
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

// The console on the door behind fd, a connection to point already checked.
int Attach(const AttachPoint& point, int fd) {
  const std::string node = std::to_string(point.node);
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

// The attach directories of the other users, with their owners: /tmp/postmeter-<uid>
// and /run/user/<uid>/postmeter, each only when user uid owns it.
std::vector<std::pair<std::string, uid_t>> OtherUsersDirectories(const std::string& own) {
  std::vector<std::pair<std::string, uid_t>> dirs;
  for (const std::string prefix : {"/tmp/postmeter-", "/run/user/"}) {
    const std::string base = prefix.substr(0, prefix.rfind('/'));
    const std::string lead = prefix.substr(base.size() + 1);
    DIR* d = opendir(base.c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.compare(0, lead.size(), lead) != 0) continue;
      const std::string number = name.substr(lead.size());
      char* end = nullptr;
      const unsigned long uid = std::strtoul(number.c_str(), &end, 10);
      if (number.empty() || (number[0] == '0' && number.size() > 1) || *end != '\0' || uid == 0 ||
          uid > 0xFFFFFFFEul) {
        continue;
      }
      std::string dir = base + "/" + name;
      if (lead.empty()) {
        // The runtime directory itself must be the user's too.
        struct stat st {};
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) continue;
        dir += "/postmeter";
      }
      if (dir != own) dirs.push_back({dir, static_cast<uid_t>(uid)});
    }
    closedir(d);
  }
  return dirs;
}

// The owner whose doors dir holds: this user, or root for a runtime directory root made
// (one root alone can write to).
uid_t OwnerOf(const std::string& dir) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) == 0 && st.st_uid == 0) return 0;
  return geteuid();
}

}  // namespace

int AttachMain(int argc, char** argv) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // Root without a runtime directory of its own (as under sudo) looks after every user's
  // doors; one with a runtime directory has asked for that one alone.
  const bool everyone = geteuid() == 0 && !(xdg && *xdg == '/');
  std::vector<std::pair<std::string, uid_t>> dirs;
  const std::string dir = AttachDirectory();
  const uid_t owner = OwnerOf(dir);
  bool missing = false;
  const std::string unfit = CheckDirectory(dir, owner, missing);
  if (!unfit.empty()) {
    if (!everyone) return Fail("postmeter: " + unfit + "; not used");
    std::fprintf(stderr, "postmeter: %s; not used\n", unfit.c_str());
  } else if (!missing) {
    dirs.push_back({dir, owner});
  }
  if (everyone) {
    // Where root's own doors go when /tmp/postmeter-0 is not fit.
    if (CheckDirectory(RootAttachDirectory, 0, missing).empty() && !missing) {
      dirs.push_back({RootAttachDirectory, 0});
    }
    for (const auto& [other, uid] : OtherUsersDirectories(dir)) {
      bool none = false;
      if (CheckDirectory(other, uid, none).empty() && !none) dirs.push_back({other, uid});
    }
  }
  std::vector<AttachPoint> points;
  for (const auto& [path, uid] : dirs) {
    for (AttachPoint& point : FindAttachPoints(path, uid)) points.push_back(std::move(point));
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
  const std::string none = byPid
                               ? "postmeter: no door is running as pid " + std::to_string(wanted)
                               : "postmeter: no door is running on node " + std::to_string(wanted);
  std::vector<AttachPoint> chosen;
  for (const AttachPoint& point : points) {
    if (!point.temporary && (byPid ? point.pid : point.node) == wanted) chosen.push_back(point);
  }
  if (chosen.empty()) return Fail(none);
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    return Fail("postmeter: the sysop's console needs a terminal");
  }
  // Each is judged by connecting to it: one that refuses is no door.
  std::vector<PointAnswer> answers = AskAttachPoints(chosen, false, AttachAnswerMillis);
  std::vector<size_t> alive;
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (answers[i].kind == PointAnswer::Dead) RemoveDeadPoint(chosen[i], chosen[i].owner);
    if (answers[i].kind != PointAnswer::Dead && answers[i].kind != PointAnswer::Gone) {
      alive.push_back(i);
    }
  }
  if (alive.size() != 1) {
    std::string pids;
    for (size_t i : alive) {
      pids += (pids.empty() ? "" : ", ") + std::to_string(chosen[i].pid);
      if (answers[i].fd >= 0) close(answers[i].fd);
    }
    if (alive.empty()) return Fail(none);
    return Fail("postmeter: " + std::to_string(alive.size()) + " doors run as node " +
                std::to_string(wanted) + " (pids " + pids +
                "); choose one with --attach --pid PID");
  }
  const AttachPoint& point = chosen[alive.front()];
  const PointAnswer& answer = answers[alive.front()];
  const std::string node = std::to_string(point.node);
  if (answer.kind == PointAnswer::NoAnswer) {
    return Fail("postmeter: node " + node + " is busy and does not answer");
  }
  if (answer.kind == PointAnswer::Unusable) {
    return Fail("postmeter: cannot use node " + node + ": " + answer.error);
  }
  return Attach(point, answer.fd);
}
