// The caller's line: the seven serial-driver operations over one of three backends,
// chosen at SerialOpen:
//   port 0        closed; sends are no-ops, CarrierLost() is 0;
//   FOSSIL (FD)   the connection the BBS handed over on standard input and output: a
//                 terminal (raw mode until the process ends, so that the idle re-open
//                 never hands it back cooked), a socket (telnet) or a pipe (plain bytes);
//   direct        COMn from the environment, else /dev/ttyS(n-1), raw 8N1, DCD carrier;
//                 flow bit 1 XON/XOFF, bit 2 RTS/CTS.
// A lost carrier raises the carrier event (carrier.h); sends after it are dropped.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class LineBackend {
 public:
  virtual ~LineBackend() = default;
  virtual void Close() = 0;
  virtual void PurgeInput() = 0;
  // True when a received byte waits.  Finding the carrier gone raises the event.
  virtual bool CharWaiting() = 0;
  // Next received byte, 0 when none waits.  Never blocks.
  virtual int ReadChar() = 0;
  // Appends the received bytes that wait now, at most `most`, as CharWaiting and ReadChar
  // in turn would; returns how many.  A backend may take them from the kernel in blocks,
  // but keeps none of them back.
  virtual size_t ReadWaiting(std::string& into, size_t most) {
    size_t n = 0;
    for (; n < most && CharWaiting(); ++n) into += static_cast<char>(ReadChar());
    return n;
  }
  virtual bool CarrierLost() = 0;
  // Hands every byte to the line, waiting (never spinning) while it is full; on carrier
  // loss drops the rest and raises the event.
  virtual void SendText(std::string_view text) = 0;
  // Descriptor to poll for input and hang-up; -1 when there is none.
  virtual int PollFd() const = 0;
  // The caller's terminal decodes UTF-8: translate at the line's edge (charset.h).
  virtual void SetUtf8(bool /*on*/) {}
  // False when a poll() on PollFd() can miss the carrier's loss (a modem's DCD, an output
  // on a descriptor of its own): a wait then looks at the carrier every second.
  virtual bool HangUpWakesPoll() const { return true; }
  // How long the last bytes sent may still need to reach the caller once the door has
  // stopped sending (LetLastOutputDrain), in milliseconds; 0 when nothing is owed.
  virtual int LastOutputDrainMs() const { return 0; }
};

// Opens a backend.  fossil 1 = the stdio connection; 0 = a direct serial port.  In FOSSIL
// mode irq receives the answer (6484 when the connection is there).  Returns nullptr when
// the port cannot be opened.
using LineOpener =
    std::function<std::unique_ptr<LineBackend>(int port, int& irq, int flow, int fossil)>;
// Tests install their own opener; nullptr restores the real one.
void SetLineOpener(LineOpener opener);
std::unique_ptr<LineBackend> OpenRealLine(int port, int& irq, int flow, int fossil);

constexpr int FossilSignature = 6484;  // 1954h

// Why the last direct-mode open failed: the error number for the error report (70
// permission refused, 68 any other reason: no such device, not a serial port) and a text
// naming the device and the reason.  Number 0 after an open that worked.
struct LineOpenFailure {
  int number = 0;
  std::string text;
};
LineOpenFailure LastLineOpenFailure();

void SerialOpen(int port, int& irq, int dataBits, int parity, int speed, int flow, int fossil);
void SerialClose();
// The end of the call: the line closed, and a connection the door holds alone ended in
// order, so that every byte sent reaches the caller before it goes (bounded, well under
// a second).  The idle re-open uses SerialClose, which leaves the connection as it is.
void EndCallerLine();
// Some BBSes relay a pseudo-terminal or a pipe only while the door runs (WWIV asks after
// the door before every byte it takes): what the door sent last and the relay has not
// taken yet is lost when the door exits, and the door cannot see how much that is.  This
// waits after the last byte, a time in proportion to the last burst of output (at most
// a second), so that a relay gets it all.  No wait on a socket, whose kernel delivers
// the rest after the door, on a closed line, or once the carrier is gone.
void LetLastOutputDrain();
// How long a send waits on a line that takes nothing before the caller counts as gone
// (stallSeconds, 0: for ever), and how many seconds from now the caller's time is up,
// after which no send waits at all.  Either way the rest of the text is dropped and the
// carrier event raised, as for a lost carrier.  A line that takes bytes, however slowly,
// is never given up for the first.  Holds for every line opened afterwards too.
void SetSendLimits(int stallSeconds, double secondsToTimeUp);
void PurgeInput();
int CharWaiting();
int ReadChar();
// The bytes waiting now, at most `most`, appended to `into` (LineBackend::ReadWaiting).
size_t ReadWaiting(std::string& into, size_t most);
int CarrierLost();
void SendText(std::string_view text);
// Whether the caller's terminal decodes UTF-8 (from the ANSI probe or the command tail).
// It holds for the rest of the process, through the idle re-open of the port.
void SetCallerUtf8(bool on);
bool CallerUtf8();
// The open line's descriptor for poll(), -1 when closed.
int LinePollFd();
// Whether a poll() on LinePollFd() wakes on every loss of the carrier (true when closed).
bool LineHangUpWakesPoll();
// True while a backend is open.
bool LineIsOpen();
// The device behind standard input when it is a terminal ("" otherwise); the console
// uses it never to read the caller's line as the sysop's keyboard.
std::string CallerTerminalName();
// SIGPIPE ignored (a vanished peer is a lost carrier, not a death), SIGXFSZ too (a file
// over the size limit is a failed write, error 61); SIGHUP and SIGTERM
// from the BBS raise the carrier event so the call ends cleanly with the drop file written
// (before the event is first switched on they keep their previous effect); the clock's
// sleeps end at such a signal.
void InstallLineSignals();
