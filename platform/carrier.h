// The carrier event: raised by the line when it finds the carrier gone, handled by the
// framework at its next safe point, never inside an update of the caller record or of
// the output position.  The handler runs at most once per call: the end of call it
// starts must not be interrupted by the same dead line again.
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
// Called by the line backends (also from the SIGHUP handler: async-signal-safe).
void RaiseCarrierEvent();
// A safe point: when the event is on and raised, runs the handler (once).
void CarrierSafePoint();
// True when the carrier has been seen lost in this call (event handled or not).
bool CarrierGone();
