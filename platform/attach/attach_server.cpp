// The attach point.  Nothing here ever waits for a console: a console that is slow,
// stopped or gone is sent fewer frames, or none, and the call goes on.  While a console's
// shell runs the door waits for it, but still answers listings, and the caller's hang-up
// or a signal from the BBS ends the wait.  A console takes no more of the door than a few
// keys at a time and a connection that says nothing is let go.
#include "platform/attach/attach_server.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/syslog.h"
#include "platform/line/carrier.h"
#include "platform/line/line.h"

namespace {

using Clock = std::chrono::steady_clock;

// Connections that have not yet said what they want; a further one pushes out the one
// that has waited longest.
constexpr size_t MaxPending = 8;
// Records a console may send that are no key before the door looks at its other work.
constexpr int MaxRecordsPerRead = 64;
// How long the shell request may wait for room on a console that is busy drawing.
constexpr int ShellRequestMillis = 2000;
// Connections the kernel holds for the door before it takes them.
constexpr int ListenBacklog = 4;

// A connection that has not yet said what it wants, and who made it.
struct Knock {
  int fd;
  ucred peer;
  Clock::time_point deadline;  // dropped then if still silent
};

class AttachServer : public ConsoleView {
 public:
  AttachServer(int node, int listenFd, std::string path, std::function<AttachInfo()> info)
      : node_(node), listenFd_(listenFd), path_(std::move(path)), info_(std::move(info)) {}

  ~AttachServer() override {
    if (consoleFd_ >= 0) {
      // Keys still unread would turn the console's next read into an error, ahead of the
      // last frame.
      while (ReceiveAttachMessage(consoleFd_).state == AttachReceived::Message) {
      }
      if (screen_) SendAttachMessage(consoleFd_, AttachMsg::Frame, EncodeFrame(*screen_));
      SendAttachMessage(consoleFd_, AttachMsg::Ended, "");
      close(consoleFd_);
    }
    for (const Knock& knock : pending_) close(knock.fd);
    if (timerFd_ >= 0) close(timerFd_);
    close(listenFd_);
    // The node's directory stays for the node's next door: making and removing it at
    // every call would cost each call two directory changes on the disk.
    unlink(path_.c_str());
  }

  void Draw(const PcScreen& screen) override {
    screen_ = &screen;
    if (consoleFd_ < 0) return;
    if (sent_ && !behind_ && screen == lastSent_) return;
    bool lost = false;
    if (SendAttachMessage(consoleFd_, AttachMsg::Frame, EncodeFrame(screen), &lost)) {
      lastSent_ = screen;
      sent_ = true;
      SetBehind(false);
    } else if (lost) {
      DropConsole("gone");
    } else {
      // No room: this frame is dropped; the socket turning writable wakes the door to
      // send the screen as it is then.
      SetBehind(true);
    }
  }

  void Bell() override {}  // frames carry the bell count

  // One key straight from the socket: what the door has not taken stays there, so a
  // console that types faster than the door reads is held back by its own socket.
  std::string ReadKey() override {
    Service();
    for (int i = 0; i < MaxRecordsPerRead && consoleFd_ >= 0; ++i) {
      AttachReceived got = ReceiveAttachMessage(consoleFd_);
      if (got.state == AttachReceived::Nothing) break;
      if (got.state == AttachReceived::Closed) {
        DropConsole("detached");
        break;
      }
      // A BIOS key is one or two bytes; anything else is no key.
      if (got.type == AttachMsg::Key && !got.body.empty() && got.body.size() <= 2) {
        return std::move(got.body);
      }
    }
    return "";
  }

  int KeyFd() const override { return consoleFd_; }

  void WatchFds(std::vector<WatchedFd>& fds) const override {
    fds.push_back({listenFd_, false});
    if (timerFd_ >= 0) fds.push_back({timerFd_, false});
    for (const Knock& knock : pending_) fds.push_back({knock.fd, false});
    if (consoleFd_ >= 0) fds.push_back({consoleFd_, behind_});
  }

  unsigned WatchGeneration() const override { return generation_; }

  void Suspend() override {}
  void Resume() override {}

  bool TakeNewViewer() override {
    const bool joined = joined_;
    joined_ = false;
    return joined;
  }

  bool RunShell() override {
    if (consoleFd_ < 0) return false;
    bool lost = false;
    bool asked = SendAttachMessage(consoleFd_, AttachMsg::Shell, "", &lost);
    if (!asked && !lost) {
      pollfd p{consoleFd_, POLLOUT, 0};
      if (poll(&p, 1, ShellRequestMillis) == 1) {
        asked = SendAttachMessage(consoleFd_, AttachMsg::Shell, "", &lost);
      }
    }
    if (!asked) {
      if (lost) DropConsole("gone");
      return true;  // the sysop pressed F5 there: no shell anywhere else
    }
    return WaitForShell();
  }

 private:
  // Until the console says its shell has ended, or goes away, answering whoever else
  // knocks meanwhile.  The caller's hang-up and SIGTERM or SIGHUP end the wait early: the
  // call then ends, and the console hears of it when its shell returns.
  bool WaitForShell() {
    bool watchLine = LinePollFd() >= 0;
    for (;;) {
      std::vector<pollfd> fds{{consoleFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
      if (timerFd_ >= 0) fds.push_back({timerFd_, POLLIN, 0});
      if (CarrierWakeFd() >= 0) fds.push_back({CarrierWakeFd(), POLLIN, 0});
      // Only a hang-up of the line wakes the wait, never a key typed ahead.
      const size_t line = fds.size();
      if (watchLine) fds.push_back({LinePollFd(), POLLRDHUP, 0});
      for (const Knock& knock : pending_) fds.push_back({knock.fd, POLLIN, 0});
      // A line whose hang-up wakes no poll() is looked at every second.
      const int wait = watchLine && LineHangUpWakesPoll() ? -1 : 1000;
      if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) break;
      if (CarrierGone()) break;
      if (!watchLine || fds[line].revents != 0) {
        if (CarrierLost() != 0) {
          RaiseCarrierEvent();
          break;
        }
        // Hung up with bytes still to read, as the line sees it: it says when it is gone.
        if (watchLine && fds[line].revents != 0) watchLine = false;
      }
      Service();
      if (consoleFd_ < 0) break;
      bool done = false;
      for (int i = 0; i < MaxRecordsPerRead && !done; ++i) {
        const AttachReceived got = ReceiveAttachMessage(consoleFd_);
        if (got.state == AttachReceived::Nothing) break;
        if (got.state == AttachReceived::Closed) {
          DropConsole("gone during the shell");
          done = true;
        } else if (got.type == AttachMsg::ShellDone) {
          done = true;
        }
      }
      if (done) break;
    }
    sent_ = false;  // the console's screen comes back whole
    return true;
  }

  void SetBehind(bool behind) {
    if (behind_ == behind) return;
    behind_ = behind;
    ++generation_;
  }

  void Service() {
    AcceptAll();
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < pending_.size();) {
      bool done = Introduce(pending_[i]);
      if (!done && now >= pending_[i].deadline) {
        close(pending_[i].fd);  // said nothing in time
        done = true;
      }
      if (done) {
        pending_.erase(pending_.begin() + static_cast<long>(i));
        ++generation_;
      } else {
        ++i;
      }
    }
    ArmTimer();
  }

  void AcceptAll() {
    for (;;) {
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      ucred peer{};
      socklen_t size = sizeof peer;
      if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        close(fd);
        continue;
      }
      const Knock knock{fd, peer, Clock::now() + std::chrono::milliseconds(AttachAnswerMillis)};
      // A console says what it wants as it connects: most are answered at once.
      if (Introduce(knock)) continue;
      if (pending_.size() >= MaxPending) {
        close(pending_.front().fd);
        pending_.erase(pending_.begin());
      }
      pending_.push_back(knock);
      ++generation_;
    }
  }

  // The timer rings when the oldest silent connection's time is up.
  void ArmTimer() {
    const Clock::time_point due =
        pending_.empty() ? Clock::time_point{} : pending_.front().deadline;
    if (due == armedFor_) return;
    if (timerFd_ < 0) {
      // Made at the first silent connection: most calls never see one.
      timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
      if (timerFd_ < 0) return;
      ++generation_;
    }
    armedFor_ = due;
    uint64_t expirations = 0;
    while (read(timerFd_, &expirations, sizeof expirations) > 0) {
    }
    itimerspec when{};
    if (!pending_.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
          pending_.front().deadline - Clock::now());
      const long long nanos = std::max<long long>(left.count(), 1);
      when.it_value.tv_sec = static_cast<time_t>(nanos / 1000000000);
      when.it_value.tv_nsec = static_cast<long>(nanos % 1000000000);
    }
    timerfd_settime(timerFd_, 0, &when, nullptr);
  }

  // Answers the first message of a connection; true when it is done with (closed, or
  // now the console).  Every answer waits for that message: closing a socket with a
  // message unread would make the other side's read fail before it sees the answer.
  bool Introduce(const Knock& knock) {
    const int fd = knock.fd;
    const AttachReceived got = ReceiveAttachMessage(fd);
    if (got.state == AttachReceived::Nothing) return false;
    // The directory's mode keeps others out; the peer's own credentials decide.
    if (knock.peer.uid != 0 && knock.peer.uid != geteuid()) {
      SendAttachMessage(fd, AttachMsg::Refused,
                        "postmeter: user " + std::to_string(knock.peer.uid) +
                            " may not attach to node " + std::to_string(node_) + " (only user " +
                            std::to_string(geteuid()) + " and root may)");
      SystemLog(node_, "Refused a sysop's console of user " + std::to_string(knock.peer.uid) +
                           " (pid " + std::to_string(knock.peer.pid) + ")");
    } else if (got.state == AttachReceived::Message && got.type == AttachMsg::List) {
      AttachInfo info = info_ ? info_() : AttachInfo{};
      info.node = node_;
      info.pid = getpid();
      info.cwd = CurrentDirectory();
      SendAttachMessage(fd, AttachMsg::Info, EncodeInfo(info));
    } else if (got.state == AttachReceived::Message && got.type == AttachMsg::Attach) {
      std::string tty = got.body.substr(0, 200);
      for (char& c : tty) {
        if (static_cast<unsigned char>(c) < 32) c = '?';
      }
      if (tty.empty()) tty = "another terminal";
      if (consoleFd_ >= 0) {
        SendAttachMessage(fd, AttachMsg::Refused,
                          "postmeter: node " + std::to_string(node_) + " (pid " +
                              std::to_string(getpid()) + ") already has its console on " +
                              consoleTty_);
      } else {
        consoleFd_ = fd;
        consoleTty_ = tty;
        sent_ = false;
        behind_ = false;
        joined_ = true;
        SystemLog(node_, "Sysop's console attached on " + consoleTty_);
        if (screen_) Draw(*screen_);
        return true;
      }
    }
    close(fd);
    return true;
  }

  void DropConsole(const char* how) {
    SystemLog(node_, "Sysop's console on " + consoleTty_ + " " + how);
    close(consoleFd_);
    consoleFd_ = -1;
    consoleTty_.clear();
    behind_ = false;
    ++generation_;
  }

  int node_;
  int listenFd_;
  int timerFd_ = -1;              // the silent connections' deadline
  Clock::time_point armedFor_{};  // the deadline it is set for; none when pending_ is empty
  std::string path_;
  std::function<AttachInfo()> info_;
  std::vector<Knock> pending_;
  int consoleFd_ = -1;
  std::string consoleTty_;
  bool joined_ = false;               // a console came in since TakeNewViewer last asked
  const PcScreen* screen_ = nullptr;  // the model last drawn
  PcScreen lastSent_;
  bool sent_ = false;    // lastSent_ is what the console shows
  bool behind_ = false;  // a frame was dropped for want of room
  unsigned generation_ = 0;
};

// A listening socket under the temporary name, renamed into place; -1 with errno set.
// A lister may take the temporary name for dead in the instant between bind and listen
// and remove it, or the last door of the node may remove the node's directory just as
// this one starts: the bind or the rename then finds nothing, and the door tries again.
int PublishPoint(const std::string& dir, int node, const std::string& path) {
  const std::string temporary = dir + "/" + TemporaryPointName(node, getpid());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (temporary.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, temporary.c_str(), temporary.size() + 1);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0 && !PrepareNodeDirectory(dir, node).empty()) break;
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // Made 0600 by the umask (the door runs no threads that could make files meanwhile):
    // the socket file never exists with wider modes, and no chmod touches the disk.
    const mode_t mask = umask(0177);
    int bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (bound != 0 && errno == EADDRINUSE) {
      // The temporary name of an earlier door that had this pid and was killed.
      unlink(temporary.c_str());
      bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    const int bindErr = errno;
    umask(mask);
    errno = bindErr;
    if (bound == 0 && listen(fd, ListenBacklog) == 0 &&
        rename(temporary.c_str(), path.c_str()) == 0) {
      return fd;
    }
    const int err = errno;
    close(fd);
    unlink(temporary.c_str());
    errno = err;
    if (err != ENOENT) return -1;
  }
  return -1;
}

}  // namespace

void OpenAttachPoint(int node, std::function<AttachInfo()> info) {
  Console& con = TheConsole();
  con.SetAttachView(nullptr);
  std::string note;
  const std::string dir = ChooseAttachDirectory(note);
  if (dir.empty()) {
    SystemLog(node, "No sysop's console can attach: " + note);
    return;
  }
  if (!note.empty()) SystemLog(node, "Attach point: " + note);
  if (const std::string nodeUnfit = PrepareNodeDirectory(dir, node); !nodeUnfit.empty()) {
    SystemLog(node, "No sysop's console can attach: " + nodeUnfit);
    return;
  }
  // Only the points of this node are looked at: another of them that refuses a
  // connection was left by a door that is gone.
  ClearDeadPointsOfNode(dir, node, getpid());
  const std::string path = dir + "/" + AttachPointName(node, getpid());
  const int fd = PublishPoint(dir, node, path);
  if (fd < 0) {
    SystemLog(node, "No sysop's console can attach: " + (errno == ENAMETOOLONG
                                                             ? "the path " + path + " is too long"
                                                             : path + ": " + std::strerror(errno)));
    return;
  }
  con.SetAttachView(std::make_unique<AttachServer>(node, fd, path, std::move(info)));
}
