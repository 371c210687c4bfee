// The attach point.  Nothing here ever waits for a console, except for the shell, which
// the door waits for as it waits for a shell on its own terminal: a console that is slow,
// stopped or gone is sent fewer frames, or none, and the call goes on.
#include "platform/attach/attach_server.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/syslog.h"

namespace {

// Connections that have not yet said what they want; more are turned away.
constexpr size_t MaxPending = 8;
// How long the shell request may wait for room on a console that is busy drawing.
constexpr int ShellRequestMillis = 2000;

// A connection that has not yet said what it wants, and who made it.
struct Knock {
  int fd;
  ucred peer;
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
    close(listenFd_);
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

  std::string ReadKey() override {
    Service();
    if (keys_.empty()) return "";
    std::string key = std::move(keys_.front());
    keys_.pop_front();
    return key;
  }

  int KeyFd() const override { return consoleFd_; }

  void WatchFds(std::vector<WatchedFd>& fds) const override {
    fds.push_back({listenFd_, false});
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
    // The door waits as it waits for its own shell: until the console says the shell has
    // ended, or goes away.
    for (;;) {
      pollfd p{consoleFd_, POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) break;
      const AttachReceived got = ReceiveAttachMessage(consoleFd_);
      if (got.state == AttachReceived::Closed) {
        DropConsole("gone during the shell");
        break;
      }
      if (got.state == AttachReceived::Message && got.type == AttachMsg::ShellDone) break;
    }
    sent_ = false;  // the console's screen comes back whole
    return true;
  }

 private:
  void SetBehind(bool behind) {
    if (behind_ == behind) return;
    behind_ = behind;
    ++generation_;
  }

  void Service() {
    AcceptAll();
    for (size_t i = 0; i < pending_.size();) {
      if (Introduce(pending_[i])) {
        pending_.erase(pending_.begin() + static_cast<long>(i));
        ++generation_;
      } else {
        ++i;
      }
    }
    while (consoleFd_ >= 0) {
      AttachReceived got = ReceiveAttachMessage(consoleFd_);
      if (got.state == AttachReceived::Nothing) break;
      if (got.state == AttachReceived::Closed) {
        DropConsole("detached");
        break;
      }
      // A BIOS key is one or two bytes; anything else is no key.
      if (got.type == AttachMsg::Key && !got.body.empty() && got.body.size() <= 2) {
        keys_.push_back(std::move(got.body));
      }
    }
  }

  void AcceptAll() {
    for (;;) {
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      ucred peer{};
      socklen_t size = sizeof peer;
      if (pending_.size() >= MaxPending ||
          getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        close(fd);
        continue;
      }
      pending_.push_back({fd, peer});
      ++generation_;
    }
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
    keys_.clear();
    behind_ = false;
    ++generation_;
  }

  int node_;
  int listenFd_;
  std::string path_;
  std::function<AttachInfo()> info_;
  std::vector<Knock> pending_;
  int consoleFd_ = -1;
  std::string consoleTty_;
  bool joined_ = false;  // a console came in since TakeNewViewer last asked
  std::deque<std::string> keys_;
  const PcScreen* screen_ = nullptr;  // the model last drawn
  PcScreen lastSent_;
  bool sent_ = false;    // lastSent_ is what the console shows
  bool behind_ = false;  // a frame was dropped for want of room
  unsigned generation_ = 0;
};

}  // namespace

void OpenAttachPoint(int node, std::function<AttachInfo()> info) {
  Console& con = TheConsole();
  con.SetAttachView(nullptr);
  const std::string dir = AttachDirectory();
  const std::string unfit = PrepareAttachDirectory(dir);
  if (!unfit.empty()) {
    SystemLog(node, "No sysop's console can attach: " + unfit);
    return;
  }
  FindAttachPoints(dir);  // clears away those of doors that were killed
  const std::string path = dir + "/" + AttachPointName(node, getpid());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    SystemLog(node, "No sysop's console can attach: the path " + path + " is too long");
    return;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(path.c_str(), 0600) != 0 || listen(fd, 4) != 0) {
    SystemLog(node, "No sysop's console can attach: " + path + ": " + std::strerror(errno));
    close(fd);
    unlink(path.c_str());
    return;
  }
  con.SetAttachView(std::make_unique<AttachServer>(node, fd, path, std::move(info)));
}
