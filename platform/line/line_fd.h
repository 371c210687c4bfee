// The machinery the three real line backends share: a connection on one input and one
// output descriptor, both non-blocking and owned or borrowed, with the hang-up rules of
// the line.  Subclasses say how bytes are read and written (plain or socket calls), how
// received bytes become caller bytes (plain or telnet), whether a modem line is watched,
// and what is restored at close.
//
// Input is taken from the kernel one byte at a time, so that at most one caller byte
// sits here unread and poll() on the descriptor tells the truth about waiting input;
// only ReadWaiting, which hands over all it takes, reads in blocks.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/line/charset.h"
#include "platform/line/line.h"

enum class FdWait { Ready, HungUp, Woken, TimedOut };

// Blocks until fd reports `events`, hangs up, a signal rings the carrier wake pipe, or
// timeoutMs passes (-1: no limit).  A wait for input with data still readable after the
// far end closed reports Ready, so that the last bytes are not lost.
FdWait WaitFd(int fd, short events, int timeoutMs);

// What fd reports right now for `events` (a zero-timeout poll), or -1 when it cannot be
// asked.  A signal that comes in meanwhile is no answer: the look is made again.
int PollNow(int fd, short events);

// Gives fd's open file a private non-blocking descriptor: a fresh open of the same
// terminal or pipe when /proc allows it, else a duplicate whose shared flags gain
// O_NONBLOCK (restored by RestoreFdFlags).  -1 when the far end is already gone.
struct PrivateFd {
  int fd = -1;
  int sharedFlags = -1;  // flags to put back on a shared description, -1 when private
};
PrivateFd OpenPrivate(int fd, int accessMode);
void ClosePrivate(PrivateFd& p);

class FdLine : public LineBackend {
 public:
  FdLine(int in, int out) : in_(in), out_(out) {}
  void Close() final;
  void PurgeInput() override;
  bool CharWaiting() final;
  int ReadChar() final;
  size_t ReadWaiting(std::string& into, size_t most) final;
  bool CarrierLost() final;
  void SendText(std::string_view text) override;
  int PollFd() const final { return dead_ || closed_ ? -1 : in_; }
  void SetUtf8(bool on) final {
    utf8_ = on;
    decoder_.Reset();
  }
  // An output of its own can go without the input showing it.
  bool HangUpWakesPoll() const override { return in_ == out_; }
  int LastOutputDrainMs() const override;

 protected:
  // One read or write without waiting; like read(2)/write(2).
  virtual ssize_t RawRead(char* buf, size_t n);
  virtual ssize_t RawWrite(const char* buf, size_t n);
  // Received bytes on their way to the caller queue (telnet filters them).
  virtual void Received(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) Deliver(data[i]);
  }
  // One received byte into the caller queue, through the caller's character set.
  void Deliver(char c) {
    if (!utf8_) {
      pending_ += c;
    } else if (const int b = decoder_.Feed(static_cast<uint8_t>(c)); b >= 0) {
      pending_ += static_cast<char>(b);
    }
  }
  // Hands text to send in the caller's character set, a long text in pieces: the line
  // starts on the first while the rest is translated, a socket's kernel gets to send
  // between them, and the rest is dropped once the carrier is lost.
  template <class Send>
  void InCharset(std::string_view text, Send send) {
    constexpr size_t Piece = 16 * 1024;
    while (!text.empty() && !dead_) {
      const std::string_view part = text.substr(0, Piece);
      send(utf8_ ? encoder_.Encode(part) : part);
      text.remove_prefix(part.size());
    }
  }
  // False when a modem line reports the carrier down.
  virtual bool ModemCarrier() { return true; }
  // Longest single wait while the line is full; modem lines are re-checked this often.
  virtual int WaitSliceMs() const { return -1; }
  // Whether POLLHUP alone means gone even while bytes remain readable (a pipe keeps its
  // last bytes readable after the writer left; a terminal or socket does not matter).
  virtual bool HangupWithDataIsGone() const { return true; }
  // Restores modes and releases descriptors; runs once, from Close.
  virtual void Release() = 0;

  // Writes all of data, waiting while the line is full, within the send limits (line.h).
  // False when the carrier went or a limit gave the line up.
  bool WriteAll(std::string_view data);
  // Writes what the line takes now; returns the count (stops at loss or a full line).
  size_t WriteSome(std::string_view data);
  // Counts n bytes written into the last burst of output.
  void NoteWritten(size_t n);
  void LoseCarrier();
  // True once the carrier is lost for this line or the call.
  bool Stopped();
  // Reads single bytes until a caller byte is queued or nothing more is readable.
  void Fill();

  int in_, out_;
  bool dead_ = false;
  bool closed_ = false;
  // Since when the line has taken nothing while a send waited (the stall).
  bool stalled_ = false;
  std::chrono::steady_clock::time_point stalledSince_;
  std::string pending_;  // caller bytes received, not yet read
  size_t head_ = 0;
  // The last burst of output: the bytes written since the line last went quiet, and when
  // the last of them was written.
  size_t burstBytes_ = 0;
  std::chrono::steady_clock::time_point lastWrite_;

 private:
  bool utf8_ = false;
  Utf8Encoder encoder_;
  Utf8Decoder decoder_;
};

// The backends.  inFd/outFd are the BBS's connection (standard input and output in the
// door); irq receives FossilSignature when the connection is there, else 0.
std::unique_ptr<LineBackend> OpenStdioLine(int inFd, int outFd, int& irq);
// Gives terminals left raw by closed stdio lines their modes back (also run at exit).
void RestoreCallerTerminals();
// Telnet over connected stream sockets; the descriptors are borrowed, never closed.
std::unique_ptr<LineBackend> OpenTelnetLine(int inFd, int outFd);
// Longest wait at the end of a call for the caller to close its side of a socket.
constexpr int CloseWaitMs = 500;
// The orderly end of the socket a telnet line was opened on, when no other process
// holds it: the caller's unread bytes read away, our side shut down, and a wait of at
// most CloseWaitMs for the caller to close.  A no-op when no telnet line was opened.
void EndTelnetConnection();
// The device of direct port n: $COMn when set, else /dev/ttyS(n-1).
std::string SerialDeviceName(int port);
// flow: bit 1 XON/XOFF, bit 2 RTS/CTS.  nullptr when the device is no terminal.
std::unique_ptr<LineBackend> OpenSerialLine(int port, int flow);
