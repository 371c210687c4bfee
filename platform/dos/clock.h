// The one way the door reads the time of day and waits.  main installs SystemClock;
// tests install ManualClock and move time by hand.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct DateTime {
  int year = 1993, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int millis = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Local time of day.
  virtual DateTime Now() = 0;
  // Sleeps (never spins); the system clock's sleep ends early at the SetSleepWake doorbell.
  virtual void Sleep(double seconds) = 0;
  // Blocks until one of fds is readable (or hung up), or until `seconds` have passed,
  // whichever comes first.  Returns true when an fd is ready.  Negative fds are ignored.
  // `ready`, when given, gets one flag per fd: the ones worth reading now (all of them
  // when a signal cut the wait short, since what it was about is not known).
  virtual bool WaitReadable(const std::vector<int>& fds, double seconds,
                            std::vector<bool>* ready = nullptr) = 0;
};

class SystemClock : public Clock {
 public:
  DateTime Now() override;
  void Sleep(double seconds) override;
  bool WaitReadable(const std::vector<int>& fds, double seconds,
                    std::vector<bool>* ready = nullptr) override;
};

// A clock for tests: time moves only when the door sleeps or waits, or by Advance.
// Waiting on fds polls them without blocking; when none is ready the full wait passes
// at once.  OnAdvance runs after every move so that a test can feed input at set times.
// With InputWaiting set, a wait on fds moves one whole second at a time instead and ends
// at the first second after which it says input is there: the test's own line and key
// queue have no descriptor, and a wait must end when they are fed, as a real one does.
class ManualClock : public Clock {
 public:
  explicit ManualClock(DateTime start = {});
  DateTime Now() override;
  void Sleep(double seconds) override;
  bool WaitReadable(const std::vector<int>& fds, double seconds,
                    std::vector<bool>* ready = nullptr) override;
  void Set(const DateTime& t);
  void Advance(double seconds);
  double Elapsed() const { return elapsed_; }  // seconds moved since construction
  std::function<void(ManualClock&)> OnAdvance;
  std::function<bool()> InputWaiting;
  int Waits() const { return waits_; }  // WaitReadable calls that found nothing at once

 private:
  double epoch_;  // seconds since 1970 of the current time (local, no zone)
  double elapsed_ = 0;
  int waits_ = 0;
};

Clock& TheClock();
void SetClock(Clock* clock);  // nullptr puts the system clock back
// A descriptor that ends the system clock's sleeps early when it turns readable: the
// doorbell a hang-up signal rings (carrier.h), so that no sleep holds up the end of a call.
// -1: none.  Whoever sleeps in a loop looks at why it woke before sleeping again.
void SetSleepWake(int fd);

// Helpers over TheClock().Now().
int32_t SecondsOfDayNow();                     // hh*3600 + mm*60 + ss
int MinuteOfDayNow();                          // hh*60 + mm
std::string TwoDigits(int n);                  // the last two digits, "07"
std::string ClockText(const DateTime& t);      // "hh:mm:ss"
std::string DateTextShort(const DateTime& t);  // "mm-dd-yy"
std::string DateTextLong(const DateTime& t);   // "mm-dd-yyyy"
// Seconds from a to b, both seconds of the day; a negative difference wraps by one day,
// so intervals survive midnight.
int32_t SecondsBetween(int32_t from, int32_t to);
// Seconds from start to now on the clock, to the millisecond, across midnight.
double SecondsSince(Clock& clock, const DateTime& start);
