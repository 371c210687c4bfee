// The seven serial-driver operations over the open backend, and the signals that end a
// call from outside.
#include "platform/line/line.h"

#include <unistd.h>

#include <csignal>
#include <utility>

#include "platform/dos/clock.h"
#include "platform/line/carrier.h"
#include "platform/line/line_fd.h"  // the line creates its descriptor backends

namespace {

std::unique_ptr<LineBackend> Open;
LineOpener Opener;  // empty: the real backends
bool Utf8 = false;

struct sigaction PreviousHup, PreviousTerm;

// SIGHUP and SIGTERM during a call: only a note and a wake-up; the call ends at the next
// safe point.  Before the carrier event was ever on (a local run, start-up) the signal
// does what it did before: ncurses' clean-up, or the default end of the process.
void OnHangupSignal(int sig, siginfo_t* info, void* context) {
  if (CarrierEventArmed()) {
    RaiseCarrierEventFromSignal();
    return;
  }
  const struct sigaction& previous = sig == SIGHUP ? PreviousHup : PreviousTerm;
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler == SIG_DFL) {
    signal(sig, SIG_DFL);
    raise(sig);  // delivered when this handler returns
  } else if (previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
  }
}

}  // namespace

void SetLineOpener(LineOpener opener) {
  Opener = std::move(opener);
}

std::unique_ptr<LineBackend> OpenRealLine(int port, int& irq, int flow, int fossil) {
  if (fossil != 0) return OpenStdioLine(STDIN_FILENO, STDOUT_FILENO, irq);
  return OpenSerialLine(port, flow);
}

// dataBits, parity and speed are always 8, none and "keep" in this door: the port is
// opened raw 8N1 at the speed the BBS set.  The IRQ has no meaning on this host.
void SerialOpen(int port, int& irq, int /*dataBits*/, int /*parity*/, int /*speed*/, int flow,
                int fossil) {
  SerialClose();
  if (port == 0) return;
  Open = Opener ? Opener(port, irq, flow, fossil) : OpenRealLine(port, irq, flow, fossil);
  if (Open && Utf8) Open->SetUtf8(true);
}

void SetCallerUtf8(bool on) {
  Utf8 = on;
  if (Open) Open->SetUtf8(on);
}

bool CallerUtf8() {
  return Utf8;
}

void SerialClose() {
  if (!Open) return;
  Open->Close();
  Open.reset();
}

void EndCallerLine() {
  SerialClose();
  EndTelnetConnection();
}

void LetLastOutputDrain() {
  if (!Open || CarrierGone()) return;
  const int ms = Open->LastOutputDrainMs();
  // The clock's sleep ends at once at a hang-up signal.
  if (ms > 0) TheClock().Sleep(ms / 1000.0);
}

void PurgeInput() {
  if (Open) Open->PurgeInput();
}

int CharWaiting() {
  return Open && Open->CharWaiting() ? 1 : 0;
}

int ReadChar() {
  return Open ? Open->ReadChar() : 0;
}

size_t ReadWaiting(std::string& into, size_t most) {
  return Open ? Open->ReadWaiting(into, most) : 0;
}

int CarrierLost() {
  return Open && Open->CarrierLost() ? 1 : 0;
}

void SendText(std::string_view text) {
  if (Open) Open->SendText(text);
}

int LinePollFd() {
  return Open ? Open->PollFd() : -1;
}

bool LineHangUpWakesPoll() {
  return !Open || Open->HangUpWakesPoll();
}

bool LineIsOpen() {
  return Open != nullptr;
}

std::string CallerTerminalName() {
  if (!isatty(STDIN_FILENO)) return "";
  char name[256];
  if (ttyname_r(STDIN_FILENO, name, sizeof name) != 0) return "";
  return name;
}

void InstallLineSignals() {
  MakeCarrierWakePipe();
  SetSleepWake(CarrierWakeFd());
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // A file-size limit (ulimit -f) must make the write fail (a full disk, error 61), not
  // kill the door before the write-back.
  sigaction(SIGXFSZ, &ignore, nullptr);
  // No SA_RESTART: a signal also ends the door's poll() waits at once (EINTR).
  struct sigaction hangup {};
  hangup.sa_sigaction = OnHangupSignal;
  sigemptyset(&hangup.sa_mask);
  hangup.sa_flags = SA_SIGINFO;
  for (auto [sig, previous] :
       {std::pair{SIGHUP, &PreviousHup}, std::pair{SIGTERM, &PreviousTerm}}) {
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    // Installed twice, ours must not become the previous handler.
    if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == OnHangupSignal) continue;
    sigaction(sig, &hangup, previous);
  }
}
