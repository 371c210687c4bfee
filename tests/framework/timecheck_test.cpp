// The checks of each input pass: keyboard time-out, time limit, the idle re-open of the
// port, and the time figures they rest on, also across midnight.
#include "framework/timecheck.h"

#include <gtest/gtest.h>

#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "framework/endcall.h"
#include "support/door_fixture.h"

namespace {

int32_t SecondsOf(int h, int m, int s) {
  return h * 3600 + m * 60 + s;
}

class TimeCheckTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    OpenRemote();
    CarrierEventOn(CarrierHandler);
    Caller.ConnectSpeed = "38400";
    Caller.AnsiActive = -1;
    Caller.LocalDisplay = -1;
    Caller.MinutesLeft = 60;
    Caller.ComPort = 1;
    Start.UseFossil = 1;
    Start.FossilAnswer = FossilSignature;
    Time.DoorStartMinute = static_cast<int16_t>(MinuteOfDayNow());
    // The end of a local test run neither clears the screen nor writes a drop file, so
    // what the check showed stays readable.
    Start.RawTail = "door.cfg LOCAL";
  }
  // Runs TIMECHECK with the last keystroke `idle` seconds ago; the exit code or -1.
  int CheckAfterIdle(int idle) {
    Input.LastActivity = SECONDSOFDAY() - idle;
    return ExitCodeOf([] { TIMECHECK(Input.LastActivity); });
  }
  void At(int h, int m, int s) { clock().Set(DateTime{1994, 3, 15, h, m, s, 0}); }
};

TEST_F(TimeCheckTest, KeyboardTimeoutAfterFiveMinutes) {
  struct Case {
    int idle;
    bool ends;
  } cases[] = {{0, false}, {299, false}, {300, false}, {301, true}, {4000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idle);
    SetUp();
    const double before = clock().Elapsed();
    EXPECT_EQ(CheckAfterIdle(c.idle), c.ends ? 0 : -1);
    EXPECT_EQ(Time.KeyboardTimeout, 300);
    const bool told =
        line_->sent.find("Keyboard Timeout After 5.0 Minutes . . .") != std::string::npos;
    EXPECT_EQ(told, c.ends);
    if (c.ends) {
      EXPECT_GE(clock().Elapsed() - before, 3);  // the caller gets to read it
      EXPECT_NE(line_->sent.find("\a"), std::string::npos);
      EXPECT_NE(LocalText().find("Returning you to DOS"), std::string::npos);  // ENDCALL
    }
  }
}

TEST_F(TimeCheckTest, IdleTimeRunsAcrossMidnight) {
  // Last key at 23:58:00, now 00:03:01: 301 seconds idle, not a negative difference.
  At(0, 3, 1);
  Time.DoorStartMinute = 1430;
  Input.LastActivity = SecondsOf(23, 58, 0);
  EXPECT_EQ(ExitCodeOf([] { TIMECHECK(Input.LastActivity); }), 0);
  EXPECT_NE(line_->sent.find("Keyboard Timeout After"), std::string::npos);

  // 23:59:10 to 00:00:02 is 52 seconds: the idle re-open still happens.
  SetUp();
  At(0, 0, 2);
  Time.DoorStartMinute = 1430;
  Input.LastActivity = SecondsOf(23, 59, 10);
  const int opensBefore = line_->opens;
  EXPECT_EQ(ExitCodeOf([] { TIMECHECK(Input.LastActivity); }), -1);
  EXPECT_EQ(line_->opens, opensBefore + 1);
}

TEST_F(TimeCheckTest, LastActivityUnsetIsNow) {
  Input.LastActivity = 0;
  EXPECT_EQ(ExitCodeOf([] { TIMECHECK(Input.LastActivity); }), -1);
  EXPECT_EQ(Input.LastActivity, SECONDSOFDAY());
}

TEST_F(TimeCheckTest, TimeLimit) {
  struct Case {
    int minutesLeft;
    bool ends;
  } cases[] = {{3, false}, {2, false}, {1, true}, {0, true}, {-20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutesLeft);
    SetUp();
    Caller.MinutesLeft = static_cast<int16_t>(c.minutesLeft);
    const double before = clock().Elapsed();
    EXPECT_EQ(CheckAfterIdle(5), c.ends ? 0 : -1);
    EXPECT_EQ(line_->sent.find("Sorry, But Your Time Has Expired!") != std::string::npos, c.ends);
    EXPECT_GE(Time.TimeLeft, 0);
    if (c.ends) {
      EXPECT_LT(clock().Elapsed() - before, 1);  // no wait before the goodbye
    }
  }
}

TEST_F(TimeCheckTest, TimeFigures) {
  struct Case {
    const char* name;
    int doorStart, logon, minutesLeft, adjust;
    int h, m;
    int nowMinute, inDoor, used, left;
  } cases[] = {
      {"door past midnight", 23 * 60 + 50, 23 * 60 + 50, 30, 0, 0, 10, 1450, 20, 20, 10},
      {"logon before midnight", 5, 1438, 60, 0, 0, 10, 10, 5, 12, 55},
      {"two presses of up", 600, 590, 30, -10, 10, 10, 610, 10, 20, 30},
      {"local test run", 600, 600, 999, 0, 10, 0, 600, 0, 0, 999},
      {"never below zero", 600, 600, 5, 20, 10, 1, 601, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Time.DoorStartMinute = static_cast<int16_t>(c.doorStart);
    Caller.LogonMinute = static_cast<int16_t>(c.logon);
    Caller.MinutesLeft = static_cast<int16_t>(c.minutesLeft);
    Time.TimeAdjust = static_cast<int16_t>(c.adjust);
    At(c.h, c.m, 0);
    TIMELEFT();
    EXPECT_EQ(Time.NowMinute, c.nowMinute);
    EXPECT_EQ(Time.MinutesInDoor, c.inDoor);
    EXPECT_EQ(Caller.MinutesUsed, c.used);
    EXPECT_EQ(Time.TimeLeft, c.left);
  }
}

TEST_F(TimeCheckTest, LocalTestRunEndsAfter998Minutes) {
  Caller.MinutesLeft = 999;
  At(0, 0, 0);
  Time.DoorStartMinute = 0;
  At(16, 37, 0);  // 997 minutes in the door: two left
  EXPECT_EQ(CheckAfterIdle(1), -1);
  At(16, 38, 0);
  EXPECT_EQ(CheckAfterIdle(1), 0);
}

TEST_F(TimeCheckTest, IdlePortReopenWindows) {
  for (int idle = 40; idle <= 125; ++idle) {
    SCOPED_TRACE(idle);
    SetUp();
    const int opens = line_->opens, closes = line_->closes;
    EXPECT_EQ(CheckAfterIdle(idle), -1);
    const bool window = (idle >= 50 && idle <= 55) || (idle >= 110 && idle <= 115);
    EXPECT_EQ(line_->closes - closes, window ? 1 : 0);
    EXPECT_EQ(line_->opens - opens, window ? 1 : 0);
    EXPECT_TRUE(LineIsOpen());
    EXPECT_TRUE(CarrierEvent.Enabled);
  }
}

TEST_F(TimeCheckTest, ReopenMakesTheCallRemote) {
  // A record that claimed a local call on a real connect speed is remote afterwards.
  Caller.LocalMode = 1;
  const double before = clock().Elapsed();
  EXPECT_EQ(CheckAfterIdle(52), -1);
  EXPECT_EQ(Caller.LocalMode, 0);
  EXPECT_GE(clock().Elapsed() - before, 2);

  // Direct serial port: opened again with the IRQ setting, not as FOSSIL.
  SetUp();
  Start.UseFossil = 0;
  Start.IrqSetting = 4;
  EXPECT_EQ(CheckAfterIdle(112), -1);
  EXPECT_TRUE(LineIsOpen());
}

TEST_F(TimeCheckTest, LocalCallNeverTouchesThePort) {
  Caller.LocalMode = 1;
  Caller.ConnectSpeed = "LOCAL";
  const int opens = line_->opens, closes = line_->closes;
  EXPECT_EQ(CheckAfterIdle(52), -1);
  EXPECT_EQ(line_->opens, opens);
  EXPECT_EQ(line_->closes, closes);
}

TEST_F(TimeCheckTest, FossilGoneAtReopen) {
  line_->answerFossil = false;
  const double before = clock().Elapsed();
  EXPECT_EQ(CheckAfterIdle(53), 0);
  EXPECT_NE(LocalText().find("Fossil Driver Not Initialized!"), std::string::npos);
  EXPECT_NE(LocalText().find("Returning you to DOS"), std::string::npos);
  EXPECT_GE(clock().Elapsed() - before, 2 + 5);
}

TEST_F(TimeCheckTest, CarrierGoneAtReopen) {
  line_->carrierLost = true;
  EXPECT_EQ(CheckAfterIdle(51), 0);
  EXPECT_NE(LocalText().find("Carrier Lost"), std::string::npos);
}

}  // namespace
