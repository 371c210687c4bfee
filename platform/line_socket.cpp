// A caller on a socket: telnet through libtelnet.  Commands never reach the door as
// caller bytes, byte 255 goes out doubled, and the door offers to echo, to suppress
// go-ahead and to talk binary, as a BBS does for a character-at-a-time terminal.  The
// Enter of a telnet client (CR LF or CR NUL) reaches the door as one CR.
#include <sys/socket.h>

#include <cstddef>
#include <cstring>

// libtelnet.h uses size_t without declaring it.
#include <libtelnet.h>

#include "platform/carrier.h"
#include "platform/line_fd.h"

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
  TelnetLine(int in, int out) : FdLine(in, out) {}
  ~TelnetLine() override { Close(); }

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
    if (telnet_ != nullptr) telnet_free(telnet_);
    telnet_ = nullptr;
    outgoing_.clear();
  }

 private:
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
      pending_.push_back(c);
    }
  }

  // Answers to the peer go out as far as the line takes them now; the rest waits for
  // the next send, in order.
  void FlushReplies() {
    if (outgoing_.empty()) return;
    outgoing_.erase(0, WriteSome(outgoing_));
    if (dead_) outgoing_.clear();
  }

  telnet_t* telnet_ = nullptr;
  std::string outgoing_;
  bool afterCr_ = false;
};

}  // namespace

std::unique_ptr<LineBackend> OpenTelnetLine(int inFd, int outFd) {
  auto line = std::make_unique<TelnetLine>(inFd, outFd);
  if (!line->Start()) return nullptr;
  return line;
}
