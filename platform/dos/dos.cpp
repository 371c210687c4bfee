// The small DOS services: waits in whole seconds, the version, the name test and the
// environment.
#include "platform/dos/dos.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/console/console.h"
#include "platform/dos/clock.h"
#include "platform/line/carrier.h"

namespace {

// Seconds of the day with their fraction.
double SecondsOfDay(const DateTime& t) {
  return t.hour * 3600.0 + t.minute * 60.0 + t.second + t.millis / 1000.0;
}

// Seconds from a to b; a negative difference is a midnight passed.
double SecondsSince(const DateTime& a, const DateTime& b) {
  double d = SecondsOfDay(b) - SecondsOfDay(a);
  if (d < 0) d += 86400.0;
  return d;
}

}  // namespace

void WAITSECONDS(int n) {
  if (n <= 0) return;
  Console& con = TheConsole();
  con.Refresh();
  Clock& clock = TheClock();
  // A call that is over (a hang-up signal from the BBS, a caller gone) waits for nothing:
  // the door has the call to end, and the BBS waits for it.
  if (CarrierGone()) return;
  if (!con.HasAttachPoint()) {
    clock.Sleep(n);
    return;
  }
  // An attached console is served while the door sleeps: a console can attach, and one
  // that was behind gets the screen.  Keys typed meanwhile wait in the queue, as keys on
  // the door's own keyboard wait in the terminal.  A descriptor that stays ready without
  // giving anything ends the watching for the rest of the wait.
  const DateTime start = clock.Now();
  for (int wakes = 0;; ++wakes) {
    if (CarrierGone()) return;
    const double left = n - SecondsSince(start, clock.Now());
    if (left <= 0) return;
    if (wakes >= 32) {
      clock.Sleep(left);
      return;
    }
    if (clock.WaitReadable({con.KeyFd(), CarrierWakeFd()}, left)) con.KeyWaiting();
  }
}

void WaitSecondsOrKey(int n) {
  TheConsole().Refresh();
  if (n <= 0) return;
  Clock& clock = TheClock();
  const DateTime start = clock.Now();
  // A terminal that says "ready" but yields no key (a hang-up, a resize, half an escape
  // sequence) would wake poll() at once again and again.  Each such wake-up doubles the
  // pause before the keyboard is watched again, so a dead terminal costs a handful of
  // wake-ups per wait, never a steady poll.
  double backoff = 0.05;
  for (;;) {
    if (CarrierGone() || TheConsole().KeyWaiting()) return;
    const double left = n - SecondsSince(start, clock.Now());
    if (left <= 0) return;
    if (!clock.WaitReadable({TheConsole().KeyFd(), CarrierWakeFd()}, left)) continue;
    if (CarrierGone() || TheConsole().KeyWaiting()) return;
    const double rest = n - SecondsSince(start, clock.Now());
    if (rest <= 0) return;
    clock.Sleep(rest < backoff ? rest : backoff);
    backoff *= 2;
  }
}

void DOSVERSION(int16_t& major, int16_t& minor) {
  // Not DOS: report the last version the door was meant for, which passes every check.
  major = 6;
  minor = 22;
}

bool PathExists(const std::string& name) {
  if (name.empty()) return false;
  struct stat st {};
  return lstat(ResolvePath(name).c_str(), &st) == 0;
}

std::string ENVIRON(const std::string& name) {
  const std::string key = name.substr(0, name.find('\0'));
  if (key.empty()) return "";
  const char* value = std::getenv(key.c_str());
  return value ? value : "";
}

std::string CurrentDirectory() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}
