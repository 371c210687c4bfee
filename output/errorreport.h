// The error report and the one trap mechanism every module uses.
//
// A module's entry point runs its body under TRAP(location, ...).  Inside, each step may
// name its own location with Err.ErrorLine = n (or a nested TRAP).  A DosError escaping
// the body becomes ERRORREPORT(number, Err.ErrorLine): the local notice, one line in
// KELVAN.ERR, and the end of the program without a write-back.  After a normal return the
// outer location is restored.  ProgramExit passes through untouched.
#pragma once
#include <new>
#include <string>
#include <utility>

#include "dropfiles/door_state.h"
#include "platform/dos/errors.h"

// Shows the notice (even with the local display off), appends the log line and ends the
// program with exit code 0.
[[noreturn]] void ERRORREPORT(int errorNumber, int locationNumber);
// Frees descriptors for the last steps of a call (the write-back, the error log, the
// system log): the ones held back since start-up and, when still none is free, the
// carrier's wake pipe, which an ending call no longer waits on.
void MakeRoomForLastSteps();
// What only the local screen shows (start-up's notices) goes to the system log as well
// when no sysop's screen is there to show it.
void TraceLocalNotice(const std::string& text);
// The notice text of a BASIC error number ("Undefined error" for unknown ones).
const char* ErrorText(int errorNumber);
struct DateTime;
// The KELVAN.ERR line for an error at a given time, without its CR LF.
std::string ErrorLogLine(int errorNumber, int locationNumber, const DateTime& when);

// Location numbers of the output routines' traps.
namespace OutputLocation {
constexpr int ColorPrint = 9920, NewLine = 9921, ClrScr = 9922, ClrEol = 9923, StatusLine = 9924,
              HelpLine = 9925;
}  // namespace OutputLocation

// Restores Err.ErrorLine when a trapped routine returns normally.
class LocationScope {
 public:
  explicit LocationScope(int location) : saved_(Err.ErrorLine) {
    Err.ErrorLine = static_cast<int16_t>(location);
  }
  ~LocationScope() { Err.ErrorLine = saved_; }
  LocationScope(const LocationScope&) = delete;
  LocationScope& operator=(const LocationScope&) = delete;

 private:
  int16_t saved_;
};

template <class F>
decltype(auto) TRAP(int location, F&& body) {
  LocationScope scope(location);
  try {
    return std::forward<F>(body)();
  } catch (const DosError& e) {
    Err.ErrorNumber = static_cast<int16_t>(e.number);
    Err.SystemErrno = e.sysErrno;
    ERRORREPORT(e.number, Err.ErrorLine);
  } catch (const std::bad_alloc&) {
    Err.ErrorNumber = 7;
    Err.SystemErrno = 0;
    ERRORREPORT(7, Err.ErrorLine);
  }
}
