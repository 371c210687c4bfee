// Twins of the platform for unit tests: a line that records what the door sends and feeds
// it scripted caller bytes, a manual clock, a headless console.  DoorTest resets every
// process-wide struct before each test.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "platform/console/console.h"
#include "platform/dos/clock.h"
#include "platform/dos/errors.h"
#include "platform/line/carrier.h"
#include "platform/line/line.h"

// What the fake line saw and what it will deliver.
struct FakeLineState {
  std::string sent;                 // every byte handed to SendText, in order
  std::deque<unsigned char> input;  // bytes the caller will "type"
  bool carrierLost = false;         // the caller has hung up
  bool answerFossil = true;         // FOSSIL open answers 6484
  bool hangUpWakesPoll = true;      // a hang-up ends a wait at once (not a modem's DCD)
  int opens = 0, closes = 0, purges = 0;
  std::function<void(std::string_view)> onSend;  // a terminal that answers what it gets
};

class FakeLine : public LineBackend {
 public:
  explicit FakeLine(std::shared_ptr<FakeLineState> s) : s_(std::move(s)) {}
  void Close() override { ++s_->closes; }
  void PurgeInput() override {
    ++s_->purges;
    s_->input.clear();
  }
  bool CharWaiting() override {
    if (s_->carrierLost) {
      RaiseCarrierEvent();
      return false;
    }
    return !s_->input.empty();
  }
  int ReadChar() override {
    if (s_->input.empty()) return 0;
    int c = s_->input.front();
    s_->input.pop_front();
    return c;
  }
  bool CarrierLost() override { return s_->carrierLost; }
  void SendText(std::string_view text) override {
    if (s_->carrierLost) {
      RaiseCarrierEvent();
      return;
    }
    s_->sent.append(text);
    if (s_->onSend) s_->onSend(text);
  }
  int PollFd() const override { return -1; }
  bool HangUpWakesPoll() const override { return s_->hangUpWakesPoll; }

 private:
  std::shared_ptr<FakeLineState> s_;
};

// Installs a FakeLine opener; returns the shared state.
inline std::shared_ptr<FakeLineState> InstallFakeLine() {
  auto state = std::make_shared<FakeLineState>();
  SetLineOpener([state](int, int& irq, int, int fossil) -> std::unique_ptr<LineBackend> {
    ++state->opens;
    if (fossil) irq = state->answerFossil ? FossilSignature : 0;
    return std::make_unique<FakeLine>(state);
  });
  return state;
}

// Runs f and returns the exit code it ended the program with, or -1 when it returned.
template <class F>
int ExitCodeOf(F&& f) {
  try {
    f();
  } catch (const ProgramExit& e) {
    return e.code;
  }
  return -1;
}

class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAllState();
    CarrierEvent = {};
    clock_ = std::make_unique<ManualClock>(DateTime{1994, 3, 15, 10, 20, 30, 0});
    SetClock(clock_.get());
    TheConsole().Reset();
    line_ = InstallFakeLine();
    // What the fake line and the key queue hold ends a wait, as input on a descriptor would.
    clock_->InputWaiting = [this] {
      const bool hungUp = line_ && line_->carrierLost && line_->hangUpWakesPoll;
      return (line_ && !line_->input.empty()) || hungUp || TheConsole().KeyQueued();
    };
  }
  void TearDown() override {
    if (LineIsOpen()) SerialClose();
    SetCallerUtf8(false);
    SetLineOpener(nullptr);
    SetClock(nullptr);
    CarrierEvent = {};
  }
  // Opens the fake line as start-up would for a remote caller.
  void OpenRemote() {
    Caller.LocalMode = 0;
    int irq = 0;
    SerialOpen(1, irq, 8, 0, 0, 3, 1);
  }
  ManualClock& clock() { return *clock_; }
  std::unique_ptr<ManualClock> clock_;
  std::shared_ptr<FakeLineState> line_;
};

// A remote ANSI caller in the middle of a call, for the routines that wait for input: the
// local display on, an hour left, and LOCAL in the tail so that an ending writes nothing
// and leaves the local screen readable.
class RemoteCallTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    OpenRemote();
    Caller.ConnectSpeed = "38400";
    Caller.AnsiActive = -1;
    Caller.GraphicsMode = -1;
    Caller.LocalDisplay = -1;
    Caller.MinutesLeft = 60;
    Time.DoorStartMinute = static_cast<int16_t>(MinuteOfDayNow());
    Start.RawTail = "door.cfg LOCAL";
  }
  // The caller types these bytes (one arrives per pass of the input loop).
  void Type(const std::string& bytes) {
    for (unsigned char c : bytes) line_->input.push_back(c);
  }
  // The sysop presses a key.
  void Key(const std::string& key) { TheConsole().PushKey(key); }
  // Steps run one at a time whenever the door waits (time moves only then).
  void Script(std::vector<std::function<void()>> steps) {
    auto queue = std::make_shared<std::deque<std::function<void()>>>(steps.begin(), steps.end());
    clock().OnAdvance = [queue](ManualClock&) {
      if (queue->empty()) return;
      auto step = queue->front();
      queue->pop_front();
      step();
    };
  }
};

// The sysop's screen model as text: one row, or all 25 rows each ended by a line feed.
inline std::string LocalRow(int row) {
  std::string out;
  for (int c = 1; c <= PcScreen::Cols; ++c)
    out += static_cast<char>(TheConsole().Screen.At(row, c).ch);
  return out;
}
inline std::string LocalText() {
  std::string out;
  for (int r = 1; r <= PcScreen::Rows; ++r) out += LocalRow(r) + "\n";
  return out;
}

// A BIOS key text of the sysop's keyboard: a zero byte and the scan code.
inline std::string Scan(int code) {
  return std::string(1, '\0') + static_cast<char>(code);
}

// How many times needle stands in hay (overlapping ones counted).
inline size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}
