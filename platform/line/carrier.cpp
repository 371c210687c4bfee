// The carrier event and its signal-side half.
#include "platform/line/carrier.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

CarrierEventState CarrierEvent;

namespace {

// Set by the signal handler; only this and the pipe are touched there.
volatile sig_atomic_t SignalPending = 0;
volatile sig_atomic_t Armed = 0;
int WakeRead = -1;
int WakeWrite = -1;

// Moves a signal's note into CarrierEvent and empties the wake pipe.
void FoldSignal() {
  if (SignalPending == 0) return;
  SignalPending = 0;
  if (WakeRead >= 0) {
    char buf[64];
    while (read(WakeRead, buf, sizeof buf) > 0) {
    }
  }
  CarrierEvent.Raised = true;
}

}  // namespace

void CarrierEventOn(void (*handler)()) {
  CarrierEvent.Handler = handler;
  CarrierEvent.Enabled = true;
  Armed = 1;
}

bool CarrierEventArmed() {
  return Armed != 0;
}

void CarrierEventOff() {
  CarrierEvent.Enabled = false;
}

void RaiseCarrierEvent() {
  CarrierEvent.Raised = true;
}

void RaiseCarrierEventFromSignal() {
  const int saved = errno;
  SignalPending = 1;
  if (WakeWrite >= 0) {
    const char byte = 1;
    // A full pipe already wakes every waiter; the byte is only a doorbell.
    [[maybe_unused]] ssize_t n = write(WakeWrite, &byte, 1);
  }
  errno = saved;
}

int CarrierWakeFd() {
  return WakeRead;
}

bool MakeCarrierWakePipe() {
  if (WakeRead >= 0) return true;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  WakeRead = fds[0];
  WakeWrite = fds[1];
  return true;
}

void CloseCarrierWakePipe() {
  FoldSignal();
  const int r = WakeRead, w = WakeWrite;
  // The handler must never write into a descriptor that a later open reuses.
  WakeWrite = -1;
  WakeRead = -1;
  if (w >= 0) close(w);
  if (r >= 0) close(r);
}

void CarrierSafePoint() {
  FoldSignal();
  if (!CarrierEvent.Enabled || !CarrierEvent.Raised || CarrierEvent.Handled) return;
  if (CarrierEvent.Handler == nullptr) return;
  // Marked first: the handler ends the call and may pass safe points of its own.
  CarrierEvent.Handled = true;
  CarrierEvent.Handler();
}

bool CarrierGone() {
  FoldSignal();
  return CarrierEvent.Raised;
}
