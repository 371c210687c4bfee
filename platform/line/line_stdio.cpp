// The connection the BBS hands over on standard input and output.  A terminal is put in
// raw mode for the call; a pipe carries plain bytes; a socket speaks telnet
// (line_socket.cpp).  The BBS's descriptors are never closed: the idle re-open of the
// port must find them again.
//
// A terminal gets its modes back when the process ends, not at every close: the idle
// re-open closes the line for two seconds at a time, and a terminal back in its cooked
// modes would meanwhile echo the caller's keys and turn ^C or ^Z into signals that kill
// or stop the door before it writes the drop file.  A re-open takes the modes held from
// the first open, so the BBS gets back what it handed over.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/line/carrier.h"
#include "platform/line/line_fd.h"

namespace {

// A terminal left raw at close, with the modes the BBS gave it.
struct HeldTerminal {
  dev_t device;
  int fd;  // a descriptor of our own, open until the modes are back
  termios mode;
};

// Never destroyed: lines may still be closing while static objects are torn down.
std::vector<HeldTerminal>& Held() {
  static auto* held = new std::vector<HeldTerminal>;
  return *held;
}
bool Exiting = false;
pid_t Holder = 0;  // the process that holds them; a forked child's exit must not restore

void RestoreAtExit() {
  if (getpid() != Holder) return;
  Exiting = true;
  RestoreCallerTerminals();
}

// The modes held for this terminal from an earlier open, removed from the list.
bool TakeHeld(dev_t device, termios& mode) {
  auto& held = Held();
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (it->device != device) continue;
    mode = it->mode;
    close(it->fd);
    held.erase(it);
    return true;
  }
  return false;
}

// Keeps a closing line's terminal raw until the end of the process, on the line's own
// descriptor, which it takes over (true); gives the modes back at once when nothing
// could bring them back later (false: the descriptor stays the line's).
bool Hold(dev_t device, int fd, const termios& mode) {
  static const bool registered = std::atexit(RestoreAtExit) == 0;
  if (!registered || Exiting) {
    tcsetattr(fd, TCSANOW, &mode);
    return false;
  }
  Holder = getpid();
  Held().push_back({device, fd, mode});
  return true;
}

enum class Kind { None, Terminal, Socket, Pipe };

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

// What fd is; `same` is an earlier answer for a descriptor of the same file, if any.  A
// terminal's modes are kept in `modes` (haveModes), as the look that tells a terminal
// reads them anyway.
Kind KindOf(int fd, struct stat& st, termios& modes, bool& haveModes,
            const struct stat* sameAs = nullptr, Kind same = Kind::None) {
  haveModes = false;
  if (fd < 0 || fstat(fd, &st) != 0) return Kind::None;
  // Another descriptor of the same file is the same thing.
  if (sameAs != nullptr && SameFile(st, *sameAs)) return same;
  if (S_ISSOCK(st.st_mode)) return Kind::Socket;
  // A terminal whose far end hung up answers EIO, but it is the caller's terminal.
  haveModes = tcgetattr(fd, &modes) == 0;
  if (haveModes || (S_ISCHR(st.st_mode) && errno == EIO)) return Kind::Terminal;
  if (S_ISFIFO(st.st_mode)) return Kind::Pipe;
  return Kind::None;  // a file or /dev/null is no caller
}

enum class Presence { Absent, Gone, There };

// A stream socket: connected and its peer still there, or connected once and the peer
// gone (after a reset the socket no longer reports a peer, but it is no listener and
// carries the error), or no connection at all.
Presence SocketPresence(int fd) {
  int type = 0, listening = 0, error = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) {
    return Presence::Absent;
  }
  len = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening) {
    return Presence::Absent;
  }
  sockaddr_storage peer{};
  socklen_t peerLen = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) {
    len = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    return error != 0 ? Presence::Gone : Presence::Absent;
  }
  const int events = PollNow(fd, POLLIN | POLLRDHUP);
  if (events < 0) return Presence::Absent;
  return (events & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP)) == 0 ? Presence::There
                                                                    : Presence::Gone;
}

// Both sides still connected, asked in one look: the input's (a pipe may hold the last
// bytes of a writer that has left) and the output's.
bool BothThere(int inFd, Kind in, int outFd) {
  pollfd p[2] = {{inFd, POLLIN, 0}, {outFd, POLLOUT, 0}};
  int n;
  while ((n = poll(p, 2, 0)) < 0 && errno == EINTR) {
  }
  if (n < 0) return false;
  const short input = p[0].revents, output = p[1].revents;
  if (input & (POLLERR | POLLNVAL)) return false;
  if ((input & POLLHUP) && !(in == Kind::Pipe && (input & POLLIN))) return false;
  return (output & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

// The connection of a caller who hung up before the door started: every operation finds
// the carrier lost, so the call ends as a dropped call does.
class GoneLine final : public LineBackend {
 public:
  GoneLine() { RaiseCarrierEvent(); }
  void Close() override {}
  void PurgeInput() override {}
  bool CharWaiting() override {
    RaiseCarrierEvent();
    return false;
  }
  int ReadChar() override { return 0; }
  bool CarrierLost() override { return true; }
  void SendText(std::string_view) override { RaiseCarrierEvent(); }
  int PollFd() const override { return -1; }
};

std::unique_ptr<LineBackend> Gone(int& irq) {
  irq = FossilSignature;
  return std::make_unique<GoneLine>();
}

class StdioLine final : public FdLine {
 public:
  StdioLine(PrivateFd in, PrivateFd out, bool inIsPipe)
      : FdLine(in.fd, out.fd >= 0 ? out.fd : in.fd),
        inOwned_(in),
        outOwned_(out),
        inPipe_(inIsPipe) {}
  ~StdioLine() override { Close(); }

  // Raw mode on one terminal of the connection (fd, a descriptor of device): no echo, no
  // line discipline, 8 bits.
  // `known` holds its modes when they were read just before, through another descriptor.
  bool MakeRaw(int fd, dev_t device, const termios* known) {
    Saved s{fd, device, {}};
    termios now{};
    if (known != nullptr) {
      now = *known;
    } else if (tcgetattr(fd, &now) != 0) {
      return false;
    }
    if (!TakeHeld(device, s.mode)) s.mode = now;
    saved_.push_back(s);  // from here on Release gives the modes back
    termios raw = now;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &raw) == 0;
  }

 protected:
  bool HangupWithDataIsGone() const override { return !inPipe_; }
  void Release() override {
    for (const Saved& s : saved_) {
      if (!Hold(s.device, s.fd, s.mode)) continue;
      // Held open: only a shared description's flags go back now.
      for (PrivateFd* p : {&inOwned_, &outOwned_}) {
        if (p->fd != s.fd) continue;
        if (p->sharedFlags >= 0) fcntl(p->fd, F_SETFL, p->sharedFlags);
        *p = {};
      }
    }
    saved_.clear();
    ClosePrivate(inOwned_);
    ClosePrivate(outOwned_);
  }

 private:
  struct Saved {
    int fd;
    dev_t device;
    termios mode;
  };
  PrivateFd inOwned_, outOwned_;  // outOwned_.fd is -1 when one descriptor serves both ways
  bool inPipe_;
  std::vector<Saved> saved_;
};

}  // namespace

void RestoreCallerTerminals() {
  // TCSANOW: a caller who stopped reading must not keep the door from ending.
  for (const HeldTerminal& h : Held()) {
    tcsetattr(h.fd, TCSANOW, &h.mode);
    close(h.fd);
  }
  Held().clear();
}

std::unique_ptr<LineBackend> OpenStdioLine(int inFd, int outFd, int& irq) {
  irq = 0;
  struct stat inStat = {};
  struct stat outStat = {};
  termios inModes{}, outModes{};
  bool inHasModes = false, outHasModes = false;
  const Kind in = KindOf(inFd, inStat, inModes, inHasModes);
  const Kind out =
      KindOf(outFd, outStat, outModes, outHasModes, in == Kind::None ? nullptr : &inStat, in);
  if (in == Kind::None || out == Kind::None) return nullptr;

  if (in == Kind::Socket || out == Kind::Socket) {
    if (in != out) return nullptr;
    const Presence a = SocketPresence(inFd), b = SocketPresence(outFd);
    // Gone first: the error that marks a reset is reported once, to the first look.
    if (a == Presence::Gone || b == Presence::Gone) return Gone(irq);
    if (a == Presence::Absent || b == Presence::Absent) return nullptr;
    auto line = OpenTelnetLine(inFd, outFd);
    if (line) irq = FossilSignature;
    return line;
  }

  if (!BothThere(inFd, in, outFd)) return Gone(irq);
  // One terminal on both sides (the usual pseudo-terminal) gets one descriptor.
  const bool oneTerminal =
      in == Kind::Terminal && out == Kind::Terminal && SameFile(inStat, outStat);
  PrivateFd inPrivate = OpenPrivate(inFd, oneTerminal ? O_RDWR : O_RDONLY);
  if (inPrivate.fd < 0) return Gone(irq);
  PrivateFd outPrivate;
  if (!oneTerminal) {
    outPrivate = OpenPrivate(outFd, O_WRONLY);
    if (outPrivate.fd < 0) {
      ClosePrivate(inPrivate);
      return Gone(irq);
    }
  }
  auto line = std::make_unique<StdioLine>(inPrivate, outPrivate, in == Kind::Pipe);
  const int inLine = inPrivate.fd;
  const int outLine = oneTerminal ? inPrivate.fd : outPrivate.fd;
  // The private descriptors stand for the files the BBS's do: their devices are known.
  if (in == Kind::Terminal &&
      !line->MakeRaw(inLine, inStat.st_rdev, inHasModes ? &inModes : nullptr)) {
    return nullptr;
  }
  if (out == Kind::Terminal && !oneTerminal && !SameFile(inStat, outStat) &&
      !line->MakeRaw(outLine, outStat.st_rdev, outHasModes ? &outModes : nullptr)) {
    return nullptr;
  }
  irq = FossilSignature;
  return line;
}
