// A caller on a socket: telnet through libtelnet.  Commands never reach the door as
// caller bytes, byte 255 goes out doubled, and the door offers to echo, to suppress
// go-ahead and to talk binary, as a BBS does for a character-at-a-time terminal.  The
// Enter of a telnet client (CR LF or CR NUL) reaches the door as one CR.
//
// At the end of the call a socket the door holds alone gets an orderly end: closed with
// the caller's bytes still unread, the kernel would answer with a reset and throw away
// whatever was still on its way to the caller, the last screens and the goodbye.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// libtelnet.h uses size_t without declaring it.
#include <libtelnet.h>

#include "platform/line/carrier.h"
#include "platform/line/line_fd.h"

namespace {

// What we agree to.  Anything else the peer offers or asks is refused by libtelnet.
const telnet_telopt_t Options[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},  // we echo; the client must not
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

class TelnetLine final : public FdLine {
 public:
  TelnetLine(int in, int out) : FdLine(in, out), oneSocket_(SameSocket(in, out)) {}
  ~TelnetLine() override { Close(); }

  // The BBS hands one socket over as standard input and output: its hang-up shows on both.
  bool HangUpWakesPoll() const override { return oneSocket_; }
  // What the socket holds reaches the caller after the door has gone.
  int LastOutputDrainMs() const override { return 0; }

  bool Start() {
    telnet_ = telnet_init(Options, &TelnetLine::OnEvent, 0, this);
    if (telnet_ == nullptr) return false;
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    FlushReplies();
    return !dead_;
  }

  void SendText(std::string_view text) override {
    if (closed_ || text.empty()) return;
    if (Stopped()) {
      outgoing_.clear();
      RaiseCarrierEvent();
      return;
    }
    // UTF-8 never holds byte 255, so a translated text needs no doubling.
    InCharset(text, [this](std::string_view piece) { SendEscaped(piece); });
  }

 protected:
  // Per-call non-blocking: the BBS's socket description keeps its own flags.
  ssize_t RawRead(char* buf, size_t n) override { return recv(in_, buf, n, MSG_DONTWAIT); }
  ssize_t RawWrite(const char* buf, size_t n) override {
    return send(out_, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  void Received(const char* data, size_t n) override {
    telnet_recv(telnet_, data, n);
    FlushReplies();
  }
  void Release() override {
    FlushReplies();  // answers still queued go before the line is let go
    if (telnet_ != nullptr) telnet_free(telnet_);
    telnet_ = nullptr;
    outgoing_.clear();
  }

 private:
  // Byte 255 doubled, and the text handed to the line.
  void SendEscaped(std::string_view text) {
    const char* iac = static_cast<const char*>(std::memchr(text.data(), TELNET_IAC, text.size()));
    // Text without byte 255 needs no escaping: straight to the socket, no copy.
    if (outgoing_.empty() && iac == nullptr) {
      WriteAll(text);
      return;
    }
    // Byte 255 doubled, by hand: a run of segments through libtelnet costs a callback each.
    outgoing_.reserve(outgoing_.size() + text.size() + 16);
    for (;;) {
      if (iac == nullptr) {
        outgoing_.append(text.data(), text.size());
        break;
      }
      outgoing_.append(text.data(), static_cast<size_t>(iac - text.data()) + 1);
      outgoing_ += static_cast<char>(TELNET_IAC);
      text.remove_prefix(static_cast<size_t>(iac - text.data()) + 1);
      iac = static_cast<const char*>(std::memchr(text.data(), TELNET_IAC, text.size()));
    }
    WriteAll(outgoing_);
    outgoing_.clear();  // sent, or dropped with the carrier
  }

  static void OnEvent(telnet_t*, telnet_event_t* ev, void* self) {
    auto* line = static_cast<TelnetLine*>(self);
    switch (ev->type) {
      case TELNET_EV_DATA:
        line->Data(ev->data.buffer, ev->data.size);
        break;
      case TELNET_EV_SEND:
        line->outgoing_.append(ev->data.buffer, ev->data.size);
        break;
      default:
        break;  // negotiation is answered from Options; nothing else concerns the door
    }
  }

  // Caller bytes: CR LF and CR NUL become CR, even when split across reads.
  void Data(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const char c = data[i];
      if (afterCr_ && (c == '\n' || c == '\0')) {
        afterCr_ = false;
        continue;
      }
      afterCr_ = c == '\r';
      Deliver(c);
    }
  }

  // Answers to the peer go out as far as the line takes them now; the rest waits for
  // the next send, in order.
  void FlushReplies() {
    if (outgoing_.empty()) return;
    outgoing_.erase(0, WriteSome(outgoing_));
    if (dead_) outgoing_.clear();
  }

  static bool SameSocket(int a, int b) {
    struct stat sa {
    }, sb{};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
  }

  telnet_t* telnet_ = nullptr;
  std::string outgoing_;
  bool afterCr_ = false;
  bool oneSocket_;
};

// Bytes a TCP socket may hold not yet sent before a send waits.
constexpr int UnsentLimit = 16 * 1024;

// The socket a telnet line was opened on in this process, ended at the end of the call.
int SocketToEnd = -1;

// Longest search for other holders of the socket at the end of a call: the machine may
// hold hundreds of thousands of descriptors, and the caller waits for the end meanwhile.
constexpr auto HolderSearchBudget = std::chrono::milliseconds(200);
// Descriptors looked at between two looks at the clock.
constexpr int DescriptorsPerLook = 256;

enum class Holders { None, Other, Unknown };

// Our own directory in /proc ("4711"): /proc/self names it in the pid namespace of the
// /proc that is mounted, which need not be ours (getpid() may say 1 there).
std::string OwnProcEntry() {
  char name[32];
  const ssize_t n = readlink("/proc/self", name, sizeof name - 1);
  if (n <= 0) return "";
  return std::string(name, static_cast<size_t>(n));
}

// The parent of process entry pid, "" when unknown or none.
std::string ParentEntry(const std::string& pid) {
  const int fd = open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[512];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return "";
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const std::string stat(buf, static_cast<size_t>(n));
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  long ppid = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %*c %ld", &ppid) != 1 || ppid <= 0) return "";
  return std::to_string(ppid);
}

// A search of processes' descriptors for one socket, with a deadline.
class HolderSearch {
 public:
  explicit HolderSearch(ino_t socket)
      : link_("socket:[" + std::to_string(socket) + "]"),
        deadline_(std::chrono::steady_clock::now() + HolderSearchBudget) {}

  // Whether process entry pid has the socket open.  A process whose descriptors cannot be
  // read (another user's) is taken not to hold it.
  bool Holds(const std::string& pid) {
    DIR* fds = opendir(("/proc/" + pid + "/fd").c_str());
    if (fds == nullptr) return false;
    bool found = false;
    while (!found && !OutOfTime()) {
      const dirent* f = readdir(fds);
      if (f == nullptr) break;
      char target[64];
      const ssize_t n = readlinkat(dirfd(fds), f->d_name, target, sizeof target);
      found = n == static_cast<ssize_t>(link_.size()) &&
              link_.compare(0, link_.size(), target, link_.size()) == 0;
    }
    closedir(fds);
    return found;
  }

  // True once the budget is spent; looks at the clock every so many descriptors.
  bool OutOfTime() {
    if (spent_) return true;
    if (++count_ % DescriptorsPerLook != 0) return false;
    spent_ = std::chrono::steady_clock::now() >= deadline_;
    return spent_;
  }

 private:
  std::string link_;
  std::chrono::steady_clock::time_point deadline_;
  int count_ = 0;
  bool spent_ = false;
};

// Whether another process has the socket open: a BBS that handed the caller over and
// takes the call back afterwards must find its connection as it was.  The door's
// ancestors are looked at first (the BBS, a script between it and the door), then every
// process, within the budget; Unknown when the budget ran out or /proc cannot tell.
Holders OtherHolders(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Holders::Unknown;
  const std::string self = OwnProcEntry();
  if (self.empty()) return Holders::Unknown;
  HolderSearch search(st.st_ino);
  std::vector<std::string> looked{self};
  auto lookedAt = [&](const std::string& pid) {
    return std::find(looked.begin(), looked.end(), pid) != looked.end();
  };
  for (std::string pid = ParentEntry(self); !pid.empty() && !lookedAt(pid);
       pid = ParentEntry(pid)) {
    looked.push_back(pid);
    if (search.Holds(pid)) return Holders::Other;
    if (search.OutOfTime()) return Holders::Unknown;
  }
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return Holders::Unknown;
  Holders found = Holders::None;
  while (found == Holders::None) {
    const dirent* p = readdir(proc);
    if (p == nullptr) break;
    char* end = nullptr;
    const long pid = std::strtol(p->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || lookedAt(p->d_name)) continue;
    if (search.Holds(p->d_name)) found = Holders::Other;
    if (found == Holders::None && search.OutOfTime()) found = Holders::Unknown;
  }
  closedir(proc);
  return found;
}

// Bytes one ReadAway takes at most: a caller who sends without end must not keep the
// door from ending.
constexpr size_t ReadAwayLimit = 1 << 20;

// Reads away whatever the caller sent, up to ReadAwayLimit; false once the caller has
// closed its side.
bool ReadAway(int fd) {
  char buf[4096];
  for (size_t taken = 0; taken < ReadAwayLimit;) {
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      taken += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return false;
    return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

}  // namespace

std::unique_ptr<LineBackend> OpenTelnetLine(int inFd, int outFd) {
  auto line = std::make_unique<TelnetLine>(inFd, outFd);
  if (!line->Start()) return nullptr;
  // Each prompt goes out at once, not after the caller's delayed acknowledgement
  // (a socket that is not TCP refuses, which is fine).
  const int on = 1;
  setsockopt(outFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A send returns once the text is on its way, not when it is merely queued: the door
  // then waits in poll() while the kernel sends, instead of computing on while the
  // caller's screen is held back behind it.
  const int unsent = UnsentLimit;
  setsockopt(outFd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
  SocketToEnd = inFd;
  return line;
}

void EndTelnetConnection() {
  const int fd = SocketToEnd;
  SocketToEnd = -1;
  if (fd < 0) return;
  const Holders holders = OtherHolders(fd);
  if (holders == Holders::Other) return;
  // Everything sent is in the kernel already; what stops it reaching the caller is
  // unread input at close.  So: read it away, say we are done, and give the caller a
  // short moment to close its side, reading away what still comes.
  if (!ReadAway(fd)) return;
  // In doubt, the connection is not ended from here: our close ends it in order when we
  // held it alone, and a holder we did not find keeps it as it was (less the bytes the
  // caller typed ahead into the door).
  if (holders == Holders::Unknown) return;
  shutdown(fd, SHUT_WR);
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(CloseWaitMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!ReadAway(fd) || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
  }
  ReadAway(fd);
}
