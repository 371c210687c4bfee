// The time of day and the waits, on the host clock or on a clock a test moves by hand.
#include "platform/dos/clock.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

double EpochOf(const DateTime& t) {
  const int64_t days = DaysFromCivil(t.year, t.month, t.day);
  const int64_t secs = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  return static_cast<double>(secs) + t.millis / 1000.0;
}

DateTime DateTimeOf(double epoch) {
  // Whole milliseconds, so that many small steps do not drift below a second.
  const int64_t ms = std::llround(epoch * 1000.0);
  int64_t secs = ms / 1000, rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    --secs;
  }
  int64_t days = secs / 86400, ofDay = secs % 86400;
  if (ofDay < 0) {
    ofDay += 86400;
    --days;
  }
  DateTime t;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(ofDay / 3600);
  t.minute = static_cast<int>(ofDay / 60 % 60);
  t.second = static_cast<int>(ofDay % 60);
  t.millis = static_cast<int>(rest);
  return t;
}

// Seconds on the clock that no change of the time of day moves.
double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A wait in milliseconds for poll(), rounded up so that a wait never ends early.
int PollMillis(double seconds) {
  if (!(seconds > 0)) return 0;
  const double ms = std::ceil(seconds * 1000.0);
  return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Polls fds (negative ones ignored) for input, hang-up or error, and notes in ready
// which of them have any.  A signal ends the wait early, reported as "not ready" with
// every fd worth a look, so that the caller looks at a carrier event at once.
bool PollFds(const std::vector<int>& fds, int timeoutMs, std::vector<bool>* ready) {
  std::vector<pollfd> set;
  for (int fd : fds) {
    if (fd >= 0) set.push_back(pollfd{fd, POLLIN, 0});
  }
  if (ready) ready->assign(fds.size(), false);
  const int n = poll(set.empty() ? nullptr : set.data(), set.size(), timeoutMs);
  if (n < 0 && errno == EINTR && ready) {
    for (size_t i = 0; i < fds.size(); ++i) (*ready)[i] = fds[i] >= 0;
  }
  if (n <= 0) return false;
  bool any = false;
  size_t next = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i] < 0) continue;
    // POLLNVAL too: a closed descriptor must not make a waiting loop spin.
    const bool got = set[next++].revents & (POLLIN | POLLPRI | POLLHUP | POLLERR | POLLNVAL);
    if (ready) (*ready)[i] = got;
    any = any || got;
  }
  return any;
}

SystemClock SystemTime;
Clock* Current = &SystemTime;
int SleepWake = -1;

}  // namespace

std::string TwoDigits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n < 0 ? 0 : n % 100);
  return buf;
}

DateTime SystemClock::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  DateTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second reads as :59
  t.millis = static_cast<int>(ts.tv_nsec / 1000000);
  return t;
}

void SystemClock::Sleep(double seconds) {
  if (!(seconds > 0)) return;
  if (seconds > 1e9) seconds = 1e9;  // keeps the conversion to time_t defined
  if (SleepWake >= 0) {
    // In poll(), so that the doorbell ends the sleep, rung before it began or during it;
    // any other signal only interrupts it.
    const double end = MonotonicSeconds() + seconds;
    for (int ms; (ms = PollMillis(end - MonotonicSeconds())) > 0;) {
      pollfd p{SleepWake, POLLIN, 0};
      const int n = poll(&p, 1, ms);
      if (n > 0 || (n < 0 && errno != EINTR)) return;
    }
    return;
  }
  timespec want{};
  want.tv_sec = static_cast<time_t>(seconds);
  want.tv_nsec = static_cast<long>((seconds - static_cast<double>(want.tv_sec)) * 1e9);
  if (want.tv_nsec >= 1000000000L) want.tv_nsec = 999999999L;
  timespec left{};
  while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

bool SystemClock::WaitReadable(const std::vector<int>& fds, double seconds,
                               std::vector<bool>* ready) {
  return PollFds(fds, PollMillis(seconds), ready);
}

ManualClock::ManualClock(DateTime start) : epoch_(EpochOf(start)) {}

DateTime ManualClock::Now() {
  return DateTimeOf(epoch_);
}

void ManualClock::Sleep(double seconds) {
  Advance(seconds);
}

bool ManualClock::WaitReadable(const std::vector<int>& fds, double seconds,
                               std::vector<bool>* ready) {
  if (PollFds(fds, 0, ready)) return true;
  const bool watched = InputWaiting && !fds.empty();
  if (watched && InputWaiting()) return true;
  ++waits_;
  if (!watched) {
    Advance(seconds);
    return false;
  }
  while (seconds > 1e-6) {  // what rounding leaves of a wait is no wait
    // To the next whole second, the way the real clock's readings change.
    const double step = std::min(seconds, 1.0 - Now().millis / 1000.0);
    Advance(step);
    seconds -= step;
    if (PollFds(fds, 0, ready) || InputWaiting()) return true;
  }
  return false;
}

void ManualClock::Set(const DateTime& t) {
  epoch_ = EpochOf(t);
}

void ManualClock::Advance(double seconds) {
  if (!(seconds > 0)) seconds = 0;
  epoch_ += seconds;
  elapsed_ += seconds;
  // A hook that itself waits or advances moves time without calling itself again.
  static bool inHook = false;
  if (OnAdvance && !inHook) {
    inHook = true;
    try {
      OnAdvance(*this);
    } catch (...) {
      inHook = false;
      throw;
    }
    inHook = false;
  }
}

Clock& TheClock() {
  return *Current;
}

void SetClock(Clock* clock) {
  Current = clock ? clock : &SystemTime;
}

void SetSleepWake(int fd) {
  SleepWake = fd;
}

int32_t SecondsOfDayNow() {
  const DateTime t = TheClock().Now();
  return t.hour * 3600 + t.minute * 60 + t.second;
}

int MinuteOfDayNow() {
  const DateTime t = TheClock().Now();
  return t.hour * 60 + t.minute;
}

std::string ClockText(const DateTime& t) {
  return TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
}

std::string DateTextShort(const DateTime& t) {
  return TwoDigits(t.month) + "-" + TwoDigits(t.day) + "-" + TwoDigits(t.year % 100);
}

std::string DateTextLong(const DateTime& t) {
  char year[16];
  std::snprintf(year, sizeof year, "%04d", t.year < 0 ? 0 : t.year % 10000);
  return TwoDigits(t.month) + "-" + TwoDigits(t.day) + "-" + year;
}

int32_t SecondsBetween(int32_t from, int32_t to) {
  // Computed wide and reduced to one day, so that a reading that is not a second of the
  // day (a stale or garbled value) still gives an interval and never overflows.
  int64_t d = (static_cast<int64_t>(to) - from) % 86400;
  if (d < 0) d += 86400;
  return static_cast<int32_t>(d);
}

double SecondsSince(Clock& clock, const DateTime& start) {
  const auto of = [](const DateTime& t) {
    return t.hour * 3600.0 + t.minute * 60.0 + t.second + t.millis / 1000.0;
  };
  double d = of(clock.Now()) - of(start);
  if (d < 0) d += 86400.0;
  return d;
}
