// The sysop's chat and shell: chat time given back, the interrupted answer kept, both
// screens rebuilt from the snapshot, and the local display put back as it was.
#include "framework/chat.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "framework/input.h"
#include "support/door_fixture.h"

namespace {

const std::string F5 = Scan(63), F10 = Scan(68), Esc = "\x1b";

class ChatTest : public RemoteCallTest {
 protected:
  void SetUp() override {
    RemoteCallTest::SetUp();
    Caller.MinutesLeft = 600;
    // Headless there is no sysop terminal, so the shell returns at once.
    setenv("SHELL", "/bin/true", 1);
  }
  // The question that the sysop interrupts: an echoed answer at row 5, column 1.
  void Question() {
    Output.CursorRow = 5;
    Output.CursorCol = 1;
    GETINPUT(0, 0, 10, 0, 1, "", 11, 0, 0, 0, 1);
  }
  void At(int h, int m) {
    clock().Set(DateTime{1994, 3, 15, h, m, 0, 0});
    Time.DoorStartMinute = static_cast<int16_t>(MinuteOfDayNow());
  }
  // A chat of the given minutes in which the caller types a key each minute.
  std::vector<std::function<void()>> Chat(int minutes) {
    std::vector<std::function<void()>> steps = {[this] { Key(F10); }};
    for (int i = 0; i < minutes; ++i)
      steps.push_back([this] {
        clock().Advance(60);
        Type("x");
      });
    steps.push_back([this] { Key(Esc); });
    steps.push_back([this] { Type("\r"); });  // the pause after the chat
    steps.push_back([this] { Type("\r"); });  // the question goes on
    return steps;
  }
};

TEST_F(ChatTest, ChatMinutesAreGivenBack) {
  struct Case {
    int h, m, minutes;
  } cases[] = {{10, 0, 7}, {23, 58, 5}, {10, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h * 100 + c.m);
    SetUp();
    At(c.h, c.m);
    Time.TimeAdjust = -5;
    Script(Chat(c.minutes));
    Question();
    EXPECT_EQ(Time.TimeAdjust, -5 - c.minutes);
    EXPECT_EQ(Input.ChatActive, 0);
    char banner[32];
    snprintf(banner, sizeof banner, "Sysop CHAT Active At %02d:%02d", c.h, c.m);
    EXPECT_NE(line_->sent.find(banner), std::string::npos);
    EXPECT_NE(line_->sent.find("Sysop CHAT Ended At "), std::string::npos);
  }
}

TEST_F(ChatTest, BothSidesTypeIntoTheChat) {
  Script({[&] { Key(F10); }, [&] { Type("hi there\r"); }, [&] { Key("y"); }, [&] { Key("o"); },
          [&] { Key("\r"); }, [&] { Key(Esc); }, [&] { Type("\r"); }, [&] { Type("\r"); }});
  Question();
  // The chat lines ran from row 3 on, one row each, in light green.
  const std::string& sent = line_->sent;
  EXPECT_NE(sent.find("\x1b[3;1f\x1b[1;32;40mh"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\x1b[4;1f\x1b[1;32;40my"), std::string::npos) << sent;
}

TEST_F(ChatTest, InterruptedAnswerIsKept) {
  for (const std::string& key : {F10, F5}) {
    SCOPED_TRACE(key == F5 ? "shell" : "chat");
    SetUp();
    std::vector<std::function<void()>> steps = {[&] { Type("abc"); }, [&] { Key(key); }};
    if (key == F10) steps.push_back([&] { Key(Esc); });
    steps.push_back([&] { Type("\r"); });  // the pause
    steps.push_back([&] {
      EXPECT_EQ(Output.CursorRow, 5);
      EXPECT_EQ(Output.CursorCol, 4);
      Type("d\r");
    });
    Script(steps);
    Question();
    EXPECT_EQ(Input.InputLine, "abcd");
    // The caller's screen was rebuilt with the half-typed answer where it was.
    EXPECT_EQ(LocalRow(5).substr(0, 4), "abcd");
  }
}

TEST_F(ChatTest, ShellNoticesAndTheScreenWaitsForAKey) {
  TheConsole().Screen.PutText(2, 1, "QUESTION?", 7);
  const int32_t lastBefore = SECONDSOFDAY();
  Script({[&] { Key(F5); },
          [&] {
            EXPECT_NE(line_->sent.find("Sysop has exited to DOS ..."), std::string::npos);
            EXPECT_NE(line_->sent.find("I'm back. Thanks for waiting!"), std::string::npos);
            EXPECT_EQ(line_->sent.find("QUESTION?"), std::string::npos);  // not yet
            EXPECT_GT(Input.LastActivity, lastBefore);
            Type("\r");
          },
          [&] {
            EXPECT_NE(line_->sent.find("QUESTION?"), std::string::npos);
            Type("\r");
          }});
  Question();
}

TEST_F(ChatTest, ChatWithTheLocalDisplayOff) {
  Caller.LocalDisplay = 0;
  Script({[&] { Key(F10); },
          [&] {
            EXPECT_EQ(Caller.LocalDisplay, -1);
            EXPECT_NE(LocalText().find("Sysop CHAT Active At"), std::string::npos);
            Key(Esc);
          },
          [&] { Type("\r"); }, [&] { Type("\r"); }});
  Question();
  EXPECT_EQ(Caller.LocalDisplay, 0);
  std::string blank;
  for (int r = 1; r <= PcScreen::Rows; ++r) blank += std::string(80, ' ') + "\n";
  EXPECT_EQ(LocalText(), blank);
  EXPECT_NE(line_->sent.rfind("\x1b[2J"), std::string::npos);  // the caller's side redrawn
}

TEST_F(ChatTest, RedrawReplaysRowsOneToTwentyThree) {
  PcScreen& screen = TheConsole().Screen;
  const uint8_t attrs[] = {0x07, 0x1E, 0x8F, 0x4C, 0x70, 0x0A};
  for (int r = 1; r <= 23; ++r)
    for (int c = 1; c <= 80; ++c) {
      const char ch = static_cast<char>('A' + (r + c) % 26);
      screen.At(r, c) = Cell{static_cast<uint8_t>(ch), attrs[(c / 7 + r) % 6]};
    }
  screen.FillRow(4, '.', 0x07);  // one colour: the row goes out as one run
  screen.PutText(4, 10, "@not a macro@", 0x07);
  ScreenBuffer buffer{};
  SCRSAVE(buffer, 0, 1);
  const PcScreen before = screen;

  Caller.LocalDisplay = -1;
  REDRAW(buffer);
  for (int r = 1; r <= 23; ++r) {
    SCOPED_TRACE(r);
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(screen.At(r, c), before.At(r, c)) << "column " << c;
  }
  EXPECT_NE(line_->sent.find("@not a macro@"), std::string::npos);
  // Rows 1..22 end their line; row 23 does not.
  EXPECT_EQ(Output.CursorRow, 23);
}

TEST_F(ChatTest, RedrawOfABlinkingCell) {
  ScreenBuffer buffer{};
  for (auto& cell : buffer) cell = 0x0720;
  buffer[41] = static_cast<uint16_t>(0x8F00 | 'A');
  REDRAW(buffer);
  // Bright white, then the same colour blinking, then the character.
  EXPECT_NE(line_->sent.find("\x1b[1;37;40m\x1b[5;37;40mA"), std::string::npos);
}

}  // namespace
