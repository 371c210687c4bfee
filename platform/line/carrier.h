// The carrier event: raised by the line when it finds the carrier gone, handled by the
// framework at its next safe point, never inside an update of the caller record or of
// the output position.  The handler runs at most once per call: the end of call it
// starts must not be interrupted by the same dead line again.
//
// A raise stays noted while the event is off and is handled once it is switched on
// again: a caller who hung up during the idle re-open of the port is still gone.
#pragma once

struct CarrierEventState {
  bool Enabled = false;
  bool Raised = false;
  bool Handled = false;
  void (*Handler)() = nullptr;
};
extern CarrierEventState CarrierEvent;

// Installs the handler and switches the event on.
void CarrierEventOn(void (*handler)());
void CarrierEventOff();
// Called by the line backends when they find the carrier gone.
void RaiseCarrierEvent();
// The async-signal-safe raise used by the SIGHUP/SIGTERM handler: only notes the signal
// and wakes CarrierWakeFd(); the note is folded into CarrierEvent at the next look
// (CarrierSafePoint, CarrierGone, the line's operations).
void RaiseCarrierEventFromSignal();
// True once the event has been switched on in this process (async-signal-safe): until
// then a SIGHUP or SIGTERM keeps its usual effect, since no call is there to end.
bool CarrierEventArmed();
// Read end of a pipe that turns readable when a signal raises the event, so that the
// line's own waits end at once; -1 until InstallLineSignals has made it.
int CarrierWakeFd();
// Makes the wake pipe (idempotent); false when it cannot be made.
bool MakeCarrierWakePipe();
// Closes the wake pipe for the last steps of a call at its descriptor limit; a signal
// from then on is only noted.
void CloseCarrierWakePipe();
// A safe point: when the event is on and raised, runs the handler (once).
void CarrierSafePoint();
// True when the carrier has been seen lost in this call (event handled or not).
bool CarrierGone();
