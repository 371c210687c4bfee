// The clock: readings and texts, intervals across midnight, the hand-moved test clock and
// the host clock's waits on descriptors.
#include "platform/dos/clock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <thread>
#include <vector>

namespace {

// A pipe closed on every way out of a test.
struct Pipe {
  // Minus one marks an end that is not open, and the destructor skips such an end.
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    CloseWriter();
    if (fds[0] >= 0) close(fds[0]);
  }
  int reader() const { return fds[0]; }
  void Put(char c) { EXPECT_EQ(write(fds[1], &c, 1), 1); }
  // Resetting the number lets the destructor call this again after a test has hung up early,
  // without closing a number that may by then belong to another descriptor.
  void CloseWriter() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
};

// The clock a test installs, put back afterwards.
class WithManualClock : public ::testing::Test {
 protected:
  // The installed clock is a local of the test body, so the pointer has to be dropped before
  // another test asks for the time.
  void TearDown() override { SetClock(nullptr); }
};

}  // namespace

TEST(SecondsBetween, IntervalsSurviveMidnight) {
  // A smaller second reading means midnight passed: 86390 to 20 is 20 - 86390 + 86400 = 30. One
  // second backwards therefore counts as 86399 forwards.
  struct Case {
    int32_t from, to, expected;
  } cases[] = {
      {100, 100, 0},         {100, 160, 60},    {86399, 0, 1},         {86390, 20, 30},
      {86399, 86398, 86399}, {0, 86399, 86399}, {36000, 35999, 86399},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecondsBetween(c.from, c.to), c.expected) << c.from << " -> " << c.to;
  }
}

TEST(SecondsBetween, GarbledReadingsStillGiveAnIntervalOfADay) {
  // The two extremes lie further apart than an int32_t can hold, so a plain 32-bit subtraction
  // would overflow. Only the range of the result is checked, not its value.
  for (auto [from, to] : {std::pair<int32_t, int32_t>{INT32_MIN, INT32_MAX},
                          {INT32_MAX, INT32_MIN},
                          {-5, 3},
                          {200000, 10}}) {
    const int32_t d = SecondsBetween(from, to);
    EXPECT_GE(d, 0) << from << " -> " << to;
    EXPECT_LT(d, 86400) << from << " -> " << to;
  }
}

TEST(ClockTexts, TwoDigitFieldsAndBothYearForms) {
  // The 999 milliseconds of the second case must be cut off, not rounded up to 00:00:01.
  struct Case {
    DateTime t;
    const char *clock, *shortDate, *longDate;
  } cases[] = {
      {{1994, 3, 15, 10, 20, 30, 0}, "10:20:30", "03-15-94", "03-15-1994"},
      {{2000, 1, 1, 0, 0, 0, 999}, "00:00:00", "01-01-00", "01-01-2000"},
      {{2026, 12, 31, 23, 59, 59, 0}, "23:59:59", "12-31-26", "12-31-2026"},
      {{1999, 7, 4, 9, 5, 7, 0}, "09:05:07", "07-04-99", "07-04-1999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClockText(c.t), c.clock);
    EXPECT_EQ(DateTextShort(c.t), c.shortDate);
    EXPECT_EQ(DateTextLong(c.t), c.longDate);
  }
}

TEST_F(WithManualClock, TimeMovesOnlyByHandAndAcrossDays) {
  ManualClock clock(DateTime{1999, 12, 31, 23, 59, 58, 0});
  SetClock(&clock);
  // 23 * 3600 + 59 * 60 + 58 = 86398, and 23 * 60 + 59 = 1439.
  EXPECT_EQ(SecondsOfDayNow(), 86398);
  EXPECT_EQ(MinuteOfDayNow(), 1439);
  const int32_t before = SecondsOfDayNow();

  TheClock().Sleep(3);
  const DateTime t = TheClock().Now();
  EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
            (std::vector<int>{2000, 1, 1, 0, 0, 1}));
  // The reading is now 1, so the interval is 1 - 86398 + 86400 = 3.
  EXPECT_EQ(SecondsBetween(before, SecondsOfDayNow()), 3);
  EXPECT_EQ(MinuteOfDayNow(), 0);
  EXPECT_DOUBLE_EQ(clock.Elapsed(), 3);
}

TEST_F(WithManualClock, CalendarEdges) {
  // Starting at 23:00, 3600 seconds land exactly on the next midnight. The 365 days of the last
  // case contain no 29 February, so the date returns a year later.
  struct Case {
    DateTime start;
    double seconds;
    int year, month, day;
  } cases[] = {
      {{1996, 2, 28, 23, 0, 0, 0}, 3600, 1996, 2, 29},  // leap year
      {{1900, 2, 28, 23, 0, 0, 0}, 3600, 1900, 3, 1},   // century, no leap day
      {{2000, 2, 28, 23, 0, 0, 0}, 3600, 2000, 2, 29},  // fourth century, leap day
      {{1994, 3, 15, 10, 0, 0, 0}, 86400.0 * 365, 1995, 3, 15},
  };
  for (const Case& c : cases) {
    ManualClock clock(c.start);
    clock.Advance(c.seconds);
    const DateTime t = clock.Now();
    EXPECT_EQ((std::vector<int>{t.year, t.month, t.day}),
              (std::vector<int>{c.year, c.month, c.day}));
  }
}

TEST_F(WithManualClock, ManySmallStepsDoNotDrift) {
  ManualClock clock(DateTime{1994, 3, 15, 10, 20, 30, 0});
  // Both loops add one second. Neither step is exact in binary, so a sum that fell just short and
  // was cut off would read 10:20:31 and 999 milliseconds.
  for (int i = 0; i < 1000; ++i) clock.Advance(0.001);
  for (int i = 0; i < 10; ++i) clock.Advance(0.1);
  const DateTime t = clock.Now();
  EXPECT_EQ(ClockText(t), "10:20:32");
  EXPECT_EQ(t.millis, 0);
}

TEST_F(WithManualClock, SetJumpsWithoutCountingAsElapsed) {
  ManualClock clock;
  clock.Set(DateTime{1994, 3, 15, 23, 59, 59, 500});
  const DateTime t = clock.Now();
  EXPECT_EQ(ClockText(t), "23:59:59");
  EXPECT_EQ(t.millis, 500);
  EXPECT_EQ(clock.Elapsed(), 0);
  // Half a second on top of 59.5 carries through every field into the date.
  clock.Advance(0.5);
  EXPECT_EQ(ClockText(clock.Now()), "00:00:00");
  EXPECT_EQ(DateTextShort(clock.Now()), "03-16-94");
}

TEST_F(WithManualClock, HookRunsAfterEveryMoveAndMayWaitItself) {
  ManualClock clock(DateTime{1994, 3, 15, 10, 0, 0, 0});
  std::vector<int> seen;
  // Sleep(2) shows the hook second 2 and its own sleep makes that 3; the wait of 3 then shows it 6
  // and leaves 7.
  clock.OnAdvance = [&](ManualClock& c) {
    seen.push_back(c.Now().second);
    c.Sleep(1);  // moves time without calling the hook again
  };
  clock.Sleep(2);
  clock.WaitReadable({}, 3);
  EXPECT_EQ(seen, (std::vector<int>{2, 6}));
  EXPECT_EQ(clock.Now().second, 7);
  EXPECT_DOUBLE_EQ(clock.Elapsed(), 7);

  // A hook that throws leaves the clock usable.
  clock.OnAdvance = [](ManualClock&) { throw 1; };
  // The exception reaches the caller. If the clock still believed a hook was running, the next
  // Advance would skip the new one and calls would stay 0.
  EXPECT_THROW(clock.Advance(1), int);
  int calls = 0;
  clock.OnAdvance = [&](ManualClock&) { ++calls; };
  clock.Advance(1);
  EXPECT_EQ(calls, 1);
}

TEST_F(WithManualClock, WaitEndsAtOnceOnReadyInputElseTakesTheWholeWait) {
  ManualClock clock(DateTime{1994, 3, 15, 10, 0, 0, 0});
  Pipe p;
  // The -1 entry is passed over, and an open but empty pipe is not ready.
  EXPECT_FALSE(clock.WaitReadable({-1, p.reader()}, 30));
  EXPECT_DOUBLE_EQ(clock.Elapsed(), 30);
  p.Put('x');
  EXPECT_TRUE(clock.WaitReadable({-1, p.reader()}, 30));
  EXPECT_DOUBLE_EQ(clock.Elapsed(), 30);
}

TEST(SystemClock, WaitReadableReportsInputAndHangUps) {
  SystemClock clock;
  Pipe data, hungUp, idle;
  data.Put('x');
  // With no writer and no data a read would return end of file at once, so a hang-up has to count
  // as readable.
  hungUp.CloseWriter();
  EXPECT_TRUE(clock.WaitReadable({-1, data.reader()}, 30));
  EXPECT_TRUE(clock.WaitReadable({hungUp.reader()}, 30));
  EXPECT_FALSE(clock.WaitReadable({idle.reader()}, 0.02));
  EXPECT_FALSE(clock.WaitReadable({}, 0));
  // A closed descriptor must end the wait, or a loop around it would spin or hang.
  const int stale = dup(idle.reader());
  // The number is no longer open, unlike -1, which is merely skipped.
  close(stale);
  EXPECT_TRUE(clock.WaitReadable({stale}, 30));
}

TEST(SystemClock, ReadsTheHostsLocalTimeOfDay) {
  SystemClock clock;
  const DateTime t = clock.Now();
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  const int32_t ours = t.hour * 3600 + t.minute * 60 + t.second;
  const int32_t host = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  // The host is read second, so it may be one second ahead, even across midnight.
  EXPECT_LE(SecondsBetween(ours, host), 1);
  EXPECT_GE(t.millis, 0);
  EXPECT_LT(t.millis, 1000);
}

// Runs body in a child process and reports whether it ended within seconds; a child still
// running then is killed.  A wait that ignores what should end it fails the test this way
// instead of hanging it until ctest gives up.
bool EndsWithin(double seconds, void (*body)()) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  if (pid < 0) return false;
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd p{pidFd, POLLIN, 0};
  const bool ended = pidFd >= 0 && poll(&p, 1, static_cast<int>(seconds * 1000)) == 1;
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (pidFd >= 0) close(pidFd);
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The doorbell ends a sleep of the system clock, rung before the sleep began or while it
// runs: a sleep that would otherwise last ten minutes returns well within five seconds.
TEST(SystemClock, TheSleepWakeEndsASleep) {
  static bool during;
  for (const bool when : {false, true}) {
    during = when;
    SCOPED_TRACE(during ? "rung during the sleep" : "rung before");
    EXPECT_TRUE(EndsWithin(5, [] {
      int bell[2];
      if (pipe(bell) != 0) _exit(2);
      SetSleepWake(bell[0]);
      std::thread ringer([&] {
        if (during) usleep(50000);
        [[maybe_unused]] ssize_t n = write(bell[1], "x", 1);
      });
      if (!during) ringer.join();
      SystemClock clock;
      clock.Sleep(600);
      if (during) ringer.join();
    })) << "the ten-minute sleep did not end on its wake-up";
  }
}
