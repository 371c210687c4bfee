// The input line: the editor fed from both sides, word wrap across rows, the time-out,
// the sysop's hot keys (and that the caller can never reach them), KEYCODE and PAUSE.
#include "framework/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "framework/endcall.h"
#include "platform/console/console.h"
#include "support/door_fixture.h"

namespace {

// BIOS key texts of the sysop's keyboard.
const std::string Up = Scan(72), Down = Scan(80), Left = Scan(75), Right = Scan(77),
                  Home = Scan(71), F3 = Scan(61), F4 = Scan(62), F5 = Scan(63), F7 = Scan(65),
                  F8 = Scan(66), F9 = Scan(67), F10 = Scan(68), AltX = Scan(45), AltN = Scan(49),
                  Esc = "\x1b";

class InputTest : public RemoteCallTest {
 protected:
  void SetUp() override {
    RemoteCallTest::SetUp();
    Caller.DropFileKind = KindNone;  // an ending shows the local error, writes nothing
    Start.UseFossil = 1;
  }
  // An answer line: no limit, no time-out, echoed, the writer at the given column.
  void Line(int col = 1, int row = 5) {
    Output.CursorRow = static_cast<int16_t>(row);
    Output.CursorCol = static_cast<int16_t>(col);
    GETINPUT(0, 0, 10, 0, 1, "", 11, 0, 0, 0, 1);
  }
  int Bells() const { return static_cast<int>(Count(line_->sent, "\a")); }
};

TEST_F(InputTest, AnswersFromEitherSide) {
  struct Case {
    const char* name;
    int maxLength, stopWhenFull, echo;
    std::string typed;
    std::string answer;
    int bells;
  } cases[] = {
      {"plain line", 0, 1, 1, "hello\r", "hello", 0},
      {"one key ends a one-character answer", 1, 1, 0, "xy\r", "x", 0},
      {"Enter alone", 1, 1, 0, "\r", "", 0},
      {"full answer refuses with the bell", 3, 0, 1, "abcde\r", "abc", 2},
      {"bytes 128..255 are ignored", 0, 1, 1,
       "a\xe9\xff"
       "b\r",
       "ab", 0},
      {"control bytes are ignored", 0, 1, 1, "a\x1b\x01\x02\r", "a", 0},
      {"backspace edits", 0, 1, 1, "abc\b\bd\r", "ad", 0},
      {"DEL is a backspace", 0, 1, 1,
       "abc\x7f\x7f"
       "d\r",
       "ad", 0},
      {"DEL on an empty answer", 0, 1, 1, "\x7f\rx", "", 0},
      {"backspace on an empty answer", 0, 1, 1, "\b\b\rx", "", 0},
      {"hidden entry still edits", 0, 1, 0, "ab\bc\r", "ac", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Type(c.typed);
    Output.CursorRow = 5;
    Output.CursorCol = 1;
    GETINPUT(c.maxLength, 0, 10, 0, c.stopWhenFull, "", 11, 0, 0, 0, c.echo);
    EXPECT_EQ(Input.InputLine, c.answer);
    EXPECT_EQ(Bells(), c.bells);
  }
}

TEST_F(InputTest, EchoHiddenEntryAndBackspace) {
  Type("ab\bc\r");
  Output.CursorRow = 5;
  Output.CursorCol = 1;
  GETINPUT(0, 0, 10, 0, 1, "", 11, 0, 0, 0, 0);
  EXPECT_EQ(Input.InputLine, "ac");
  // Nothing typed is shown, but Backspace still rubs out on both sides.
  EXPECT_EQ(line_->sent.find('a'), std::string::npos);
  EXPECT_EQ(line_->sent.find('c'), std::string::npos);
  EXPECT_EQ(Count(line_->sent, "\b \b"), 1u);

  SetUp();
  Type("ab\b\b\b\b\r");
  Line(10);
  // Only the two typed characters are rubbed out: an empty answer sends nothing.
  EXPECT_EQ(Count(line_->sent, "\b \b"), 2u);
  EXPECT_EQ(Input.InputLine, "");
  EXPECT_EQ(LocalRow(5).substr(9, 2), "  ");
}

TEST_F(InputTest, CallerBackspaceOnEmptyAnswerIsNotActivity) {
  const int32_t start = SECONDSOFDAY();
  Script({[&] { Type("\b"); },
          [&] {
            EXPECT_EQ(Input.LastActivity, start);  // set at entry, not renewed
            Type("x");
          },
          [&] {
            EXPECT_EQ(Input.LastActivity, start + 2);
            Type("\r");
          }});
  Line();
  EXPECT_EQ(Input.InputLine, "x");
  EXPECT_EQ(line_->sent.find("\b \b"), std::string::npos);
}

TEST_F(InputTest, WordWrapMovesTheLastWordToTheNextRow) {
  const std::string first = std::string(70, 'a') + " " + std::string(8, 'b');
  Type(first + "c\r");
  Line();
  EXPECT_EQ(Input.InputLine, first + "c");
  EXPECT_EQ(LocalRow(5), std::string(70, 'a') + std::string(10, ' '));
  EXPECT_EQ(LocalRow(6).substr(0, 10), "bbbbbbbbc ");
  EXPECT_EQ(Output.CursorRow, 7);  // Enter ended the second row
}

TEST_F(InputTest, BlankAtTheLastColumnWrapsToAnEmptyRow) {
  Type(std::string(78, 'a') + " x\r");
  Line();
  EXPECT_EQ(Input.InputLine, std::string(78, 'a') + " x");
  EXPECT_EQ(LocalRow(6).substr(0, 2), "x ");
}

TEST_F(InputTest, LongWordDoesNotWrap) {
  Type(std::string(100, 'x'));
  Script({[&] {
    EXPECT_EQ(Output.CursorRow, 5);
    EXPECT_EQ(Output.CursorCol, 80);
    Type("\r");
  }});
  Line();
  EXPECT_EQ(Input.InputLine, std::string(100, 'x'));
}

TEST_F(InputTest, BackspaceReturnsToThePreviousRow) {
  // Emptying the wrapped row goes straight back after the breaking blank.
  Type(std::string(70, 'a') + " " + std::string(8, 'b') + std::string(8, '\b'));
  Script({[&] {
    EXPECT_EQ(Output.CursorRow, 5);
    EXPECT_EQ(Output.CursorCol, 72);
    EXPECT_EQ(Input.InputLine, std::string(70, 'a') + " ");
    Type("z\r");
  }});
  Line();
  EXPECT_EQ(Input.InputLine, std::string(70, 'a') + " z");

  // A row started by a wrap at a blank is empty: one Backspace only moves back.
  SetUp();
  Type(std::string(78, 'a') + " \b\r");
  Line();
  EXPECT_EQ(Input.InputLine, std::string(78, 'a') + " ");

  // Going back to the first row counts from the column where the answer began.
  SetUp();
  Type(std::string(60, 'a') + " " + std::string(10, 'b') + std::string(10, '\b'));
  Script({[&] {
    EXPECT_EQ(Output.CursorCol, 10 + 61);
    Type("\r");
  }});
  Line(10);
  EXPECT_EQ(Input.InputLine, std::string(60, 'a') + " ");

  // Any later row begins at column 1, wherever the answer began.
  SetUp();
  Type(std::string(60, 'a') + " " + std::string(10, 'b') + " " + std::string(68, 'c') +
       std::string(68, '\b'));
  Script({[&] {
    EXPECT_EQ(Output.CursorRow, 6);
    EXPECT_EQ(Output.CursorCol, 12);
    EXPECT_EQ(Input.InputLine, std::string(10, 'b') + " ");
    Type("\r");
  }});
  Line(10);
  EXPECT_EQ(Input.InputLine, std::string(60, 'a') + " " + std::string(10, 'b') + " ");
}

TEST_F(InputTest, TwentyFirstWrappedRowIsRefusedWithTheBell) {
  std::string typed;
  while (typed.size() < 2400) typed += "word ";
  Type(typed + "\r");
  Line(1, 1);
  const std::string& answer = Input.InputLine;
  ASSERT_LT(answer.size(), typed.size());
  EXPECT_EQ(answer, typed.substr(0, answer.size()));
  EXPECT_EQ(Bells(), static_cast<int>(typed.size() - answer.size()));
  // Twenty wrapped rows of 80 columns and the row being typed.
  EXPECT_GT(answer.size(), 20u * 75u);
  EXPECT_LE(answer.size(), 21u * 80u);
  EXPECT_GE(Output.CursorRow, 1);
  EXPECT_LE(Output.CursorRow, 23);
}

TEST_F(InputTest, SameKeystrokeFromBothSides) {
  // The sysop's printable character wins; the caller's is lost.
  Type("c");
  Key("s");
  Script({[&] { Type("\r"); }});
  Line();
  EXPECT_EQ(Input.InputLine, "s");

  // A hot key leaves the caller's character to the editor and still acts.
  SetUp();
  Type("c");
  Key(Up);
  Script({[&] { Type("\r"); }});
  Line();
  EXPECT_EQ(Input.InputLine, "c");
  EXPECT_EQ(Time.TimeAdjust, -5);
}

TEST_F(InputTest, HotKeys) {
  struct Case {
    const char* name;
    std::string key;
    std::function<void()> before;
    std::function<void()> check;
  } cases[] = {
      {"up gives five minutes", Up, [] {}, [] { EXPECT_EQ(Time.TimeAdjust, -5); }},
      {"down takes five", Down, [] {}, [] { EXPECT_EQ(Time.TimeAdjust, 5); }},
      {"right raises the level", Right, [] { Caller.SecurityLevel = 50; },
       [] { EXPECT_EQ(Caller.SecurityLevel, 51); }},
      {"left lowers it", Left, [] { Caller.SecurityLevel = 50; },
       [] { EXPECT_EQ(Caller.SecurityLevel, 49); }},
      {"home shows the key help", Home, [] {}, [] { EXPECT_EQ(Output.HelpLineShown, 1); }},
      {"F3 printer on", F3, [] { Caller.PrinterOn = 0; },
       [] {
         EXPECT_EQ(Caller.PrinterOn, -1);
         EXPECT_EQ(Output.HelpLineShown, 1);
       }},
      {"F3 printer off", F3, [] { Caller.PrinterOn = -1; }, [] { EXPECT_EQ(Caller.PrinterOn, 0); }},
      {"F4 any value turns on", F4, [] { Caller.PageBell = 5; },
       [] { EXPECT_EQ(Caller.PageBell, -1); }},
      {"F7 alarm, help redrawn", F7,
       [] {
         Caller.CallerAlarm = -1;
         Output.HelpLineShown = 1;
       },
       [] {
         EXPECT_EQ(Caller.CallerAlarm, 0);
         EXPECT_EQ(Output.HelpLineShown, 1);
       }},
      {"Alt-X on PCBoard", AltX, [] { Caller.DropFileKind = KindPcboardSys; },
       [] { EXPECT_EQ(Caller.SysopNext, "X"); }},
      {"Alt-X again", AltX,
       [] {
         Caller.DropFileKind = KindUsersSys;
         Caller.SysopNext = "X";
       },
       [] { EXPECT_EQ(Caller.SysopNext, " "); }},
      {"Alt-N replaces X", AltN,
       [] {
         Caller.DropFileKind = KindPcboardSys;
         Caller.SysopNext = "X";
       },
       [] { EXPECT_EQ(Caller.SysopNext, "N"); }},
      {"Alt-X elsewhere does nothing", AltX, [] { Caller.DropFileKind = KindDoorSys; },
       [] { EXPECT_EQ(Caller.SysopNext, ""); }},
      {"Esc outside a chat does nothing", Esc, [] {}, [] { EXPECT_EQ(Input.InputLine, "ok"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.before();
    Key(c.key);
    Script({[&] { Type("ok\r"); }});
    Line();
    EXPECT_EQ(Input.InputLine, "ok");
    c.check();
  }
}

TEST_F(InputTest, LocalDisplayToggle) {
  Console& con = TheConsole();
  con.Screen.PutText(3, 1, "before", 7);
  Key(F9);
  Script({[&] {
            EXPECT_EQ(Caller.LocalDisplay, 0);
            EXPECT_FALSE(con.Screen.CursorVisible);
            EXPECT_EQ(LocalRow(3), std::string(80, ' '));
            Type("hidden");
          },
          [&] {
            EXPECT_EQ(LocalRow(5), std::string(80, ' '));  // nothing reaches the console
            Key(F9);
          },
          [&] {
            EXPECT_EQ(Caller.LocalDisplay, -1);
            EXPECT_EQ(con.Screen.At(25, 40).attr, MakeAttr(0, 7));
            Type("\r");
          }});
  Line();
  EXPECT_EQ(Input.InputLine, "hidden");
  EXPECT_NE(line_->sent.find("d\x1b[0m"), std::string::npos);  // the caller still saw it
}

TEST_F(InputTest, EscEndsAChatLineAndF10DoesNotNest) {
  Input.ChatActive = 1;
  Type("ab");
  Script({[&] { Key(Esc); }});
  Line();
  EXPECT_EQ(Input.InputLine, "\x1b");
  EXPECT_EQ(Count(line_->sent, "\r\n"), 0u);  // no Finish: the row is not ended

  SetUp();
  Input.ChatActive = 1;
  Key(F10);
  Script({[&] { Type("x\r"); }});
  Line();
  EXPECT_EQ(Input.InputLine, "x");
  EXPECT_EQ(line_->sent.find("Sysop CHAT"), std::string::npos);
}

TEST_F(InputTest, CallerBytesNeverReachTheHotKeys) {
  // What terminals send for F1..F10, the arrows, Home, Alt-X and Esc, and the BIOS codes
  // themselves sent as bytes: only their printable characters may count.
  const std::vector<std::string> sequences = {
      "\x1b[A",   "\x1b[B",   "\x1b[C",   "\x1b[D",   "\x1bOA",   "\x1bOB",   "\x1b[H",
      "\x1b[1~",  "\x1bOR",   "\x1bOS",   "\x1b[13~", "\x1b[14~", "\x1b[15~", "\x1b[18~",
      "\x1b[19~", "\x1b[20~", "\x1b[21~", "\x1bx",    "\x1bn",    "\x1b",     Up,
      F5,         F8,         F10,        AltX,       "\x1b[[E"};
  std::string typed, printable;
  for (const std::string& s : sequences) {
    typed += s;
    for (unsigned char c : s)
      if (c >= 32 && c <= 127) printable += static_cast<char>(c);
  }
  Caller.SecurityLevel = 50;
  Caller.DropFileKind = KindPcboardSys;
  Type(typed + "\r");
  EXPECT_EQ(ExitCodeOf([&] { Line(1, 1); }), -1);
  EXPECT_EQ(Input.InputLine, printable);
  EXPECT_EQ(Time.TimeAdjust, 0);
  EXPECT_EQ(Caller.SecurityLevel, 50);
  EXPECT_EQ(Caller.LocalDisplay, -1);
  EXPECT_EQ(Caller.SysopNext, "");
  EXPECT_EQ(Output.HelpLineShown, 0);
  EXPECT_EQ(line_->sent.find("Sysop"), std::string::npos);

  // Inside a chat the caller's Esc is no way out either.
  SetUp();
  Input.ChatActive = 1;
  Type(
      "\x1b"
      "a\r");
  Line();
  EXPECT_EQ(Input.InputLine, "a");
}

TEST_F(InputTest, SysopHangsUp) {
  Key(F8);
  EXPECT_EQ(ExitCodeOf([&] { Line(); }), 0);
  EXPECT_NE(LocalText().find("Returning you to DOS"), std::string::npos);  // ENDCALL ran
}

TEST_F(InputTest, TimeOutGivesMinusOne) {
  const double before = clock().Elapsed();
  Input.SkipInputNewline = 1;
  GETINPUT(0, 30, 10, 0, 1, "", 11, 0, 0, 0, 0);
  EXPECT_EQ(Input.InputLine, "-1");
  EXPECT_DOUBLE_EQ(clock().Elapsed() - before, 31);
  EXPECT_EQ(Input.SkipInputNewline, 1);  // no Finish

  // A negative time-out counts as its size.
  SetUp();
  GETINPUT(0, -5, 10, 0, 1, "", 11, 0, 0, 0, 0);
  EXPECT_EQ(Input.InputLine, "-1");
}

TEST_F(InputTest, TimeOutRunsAcrossMidnight) {
  clock().Set(DateTime{1994, 3, 15, 23, 59, 50, 0});
  Time.DoorStartMinute = static_cast<int16_t>(MinuteOfDayNow());
  const double before = clock().Elapsed();
  GETINPUT(0, 30, 10, 0, 1, "", 11, 0, 0, 0, 0);
  EXPECT_EQ(Input.InputLine, "-1");
  EXPECT_DOUBLE_EQ(clock().Elapsed() - before, 31);
}

// A sysop's console that comes in between two half minutes is shown a fresh status line
// at once, not up to 30 seconds later; without one the row stays as it was.
TEST_F(InputTest, AConsoleThatAttachesGetsTheStatusLineAtOnce) {
  class JoiningView : public ConsoleView {
   public:
    explicit JoiningView(bool joins) : joins_(joins) {}
    void Draw(const PcScreen&) override {}
    void Bell() override {}
    std::string ReadKey() override { return ""; }
    int KeyFd() const override { return -1; }
    void Suspend() override {}
    void Resume() override {}
    bool TakeNewViewer() override { return std::exchange(joins_, false); }

   private:
    bool joins_;
  };
  for (const bool joins : {true, false}) {
    SCOPED_TRACE(joins);
    SetUp();
    clock().Set(DateTime{1994, 3, 15, 10, 20, 31, 0});
    TheConsole().SetAttachView(std::make_unique<JoiningView>(joins));
    TheConsole().Screen.FillRow(24, 'Z', 7);
    GETINPUT(0, 5, 10, 0, 1, "", 11, 0, 0, 0, 0);
    TheConsole().SetAttachView(nullptr);
    EXPECT_EQ(Input.InputLine, "-1");
    EXPECT_EQ(LocalRow(24) != std::string(80, 'Z'), joins);
  }
}

TEST_F(InputTest, StatusLineRefreshedAtEachHalfMinute) {
  struct Case {
    int second;
    bool redrawn;
  } cases[] = {{30, true}, {31, false}, {55, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    SetUp();
    clock().Set(DateTime{1994, 3, 15, 10, 20, c.second, 0});
    TheConsole().Screen.FillRow(24, 'Z', 7);
    GETINPUT(0, 20, 10, 0, 1, "", 11, 0, 0, 0, 0);
    EXPECT_EQ(LocalRow(24) != std::string(80, 'Z'), c.redrawn);
  }
}

// An idle caller until the call ends: when the status line is drawn, the port re-opened
// and the ending shown.  These are the seconds a pass every second gives; the loop, which
// sleeps from one such moment to the next, must hit each of them.
TEST_F(InputTest, IdleWaitKeepsEveryMomentToTheSecond) {
  struct Case {
    const char* name;
    DateTime start;
    int minutesLeft;
    std::vector<std::string> redrawn, opened;
    std::string end, ending;
  } cases[] = {
      {"time limit",
       {1994, 3, 15, 10, 20, 30, 0},
       4,
       {"10:20:30", "10:21:00", "10:21:30", "10:22:00", "10:22:30"},
       {"10:21:22", "10:21:25", "10:22:22", "10:22:25"},
       "10:23:00",
       "Sorry, But Your Time Has Expired!"},
      {"time limit across midnight",
       {1994, 3, 15, 23, 59, 50, 0},
       3,
       {"00:00:00", "00:00:30"},
       {"00:00:42", "00:00:45"},
       "00:01:00",
       "Sorry, But Your Time Has Expired!"},
      {"keyboard time-out",
       {1994, 3, 15, 10, 20, 31, 0},
       60,
       {"10:21:00", "10:21:30", "10:22:00", "10:22:30", "10:23:00", "10:23:30", "10:24:00",
        "10:24:30", "10:25:00", "10:25:30"},
       {"10:21:23", "10:21:26", "10:22:23", "10:22:26"},
       "10:25:32",
       "Keyboard Timeout After 5.0 Minutes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    clock().Set(c.start);
    Time.DoorStartMinute = static_cast<int16_t>(MinuteOfDayNow());
    Caller.MinutesLeft = static_cast<int16_t>(c.minutesLeft);
    Caller.ComPort = 1;
    Start.FossilAnswer = FossilSignature;
    std::vector<std::string> redrawn, opened;
    std::string end;
    SetLineOpener([&](int, int& irq, int, int) -> std::unique_ptr<LineBackend> {
      opened.push_back(ClockText(clock().Now()));
      irq = FossilSignature;
      return std::make_unique<FakeLine>(line_);
    });
    // The hook runs after every move of the clock; what changed since the last one
    // happened at the time the last one saw.
    const std::string blank(80, 'Z');
    TheConsole().Screen.FillRow(24, 'Z', 7);
    std::string before = ClockText(clock().Now());
    clock().OnAdvance = [&](ManualClock& m) {
      if (LocalRow(24) != blank) {
        redrawn.push_back(before);
        TheConsole().Screen.FillRow(24, 'Z', 7);
      }
      if (end.empty() && line_->sent.find(c.ending) != std::string::npos) end = before;
      before = ClockText(m.Now());
    };
    const int waitsBefore = clock().Waits();
    EXPECT_EQ(ExitCodeOf([&] { Line(); }), 0);
    if (end.empty() && line_->sent.find(c.ending) != std::string::npos) end = before;
    EXPECT_EQ(redrawn, c.redrawn);
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(end, c.end);
    // One wake-up per moment, not one a second.
    EXPECT_LE(clock().Waits() - waitsBefore,
              static_cast<int>(c.redrawn.size() + c.opened.size() + 3));
  }
}

// A line whose carrier no poll() reports (a modem's DCD) is looked at every second.
TEST_F(InputTest, CarrierThatNoPollReportsIsLookedAtEverySecond) {
  line_->hangUpWakesPoll = false;
  clock().Set(DateTime{1994, 3, 15, 10, 20, 35, 300});
  std::string before = ClockText(clock().Now()), noticed;
  clock().OnAdvance = [&](ManualClock& m) {
    if (noticed.empty() && LocalText().find("Carrier Lost") != std::string::npos) noticed = before;
    if (m.Now().second >= 37) line_->carrierLost = true;
    before = ClockText(m.Now());
  };
  EXPECT_EQ(ExitCodeOf([&] { Line(); }), 0);
  if (noticed.empty() && LocalText().find("Carrier Lost") != std::string::npos) noticed = before;
  EXPECT_EQ(noticed, "10:20:37");
}

TEST_F(InputTest, CarrierLostWhileWaiting) {
  Script({[&] { line_->carrierLost = true; }});
  EXPECT_EQ(ExitCodeOf([&] { Line(); }), 0);
  EXPECT_NE(LocalText().find("Carrier Lost"), std::string::npos);
}

// At a wait for any key, a terminal's late answer to the ANSI probe (ESC [ row ; col R,
// up to four digits each) is no key; anything else after the ESC is no report, and the
// ESC is the key, with no more of the caller's bytes read than a report could take.
TEST_F(InputTest, CursorReportAtAnyKeyWait) {
  const std::string flood = "\x1b[" + std::string(1 << 20, '7');
  struct Case {
    const char* name;
    std::string sent;                // there at once
    std::vector<std::string> later;  // sent at the door's next waits, one each
    std::string key;                 // what ended the wait
    size_t unread;                   // bytes of `sent` the door left on the line
  } cases[] = {
      {"a proper report", "\x1b[12;40R", {"q"}, "q", 0},
      {"four digits each", "\x1b[1234;5678R", {"q"}, "q", 0},
      {"a report split across reads", "\x1b[12;", {"40R", "q"}, "q", 0},
      {"a five-digit row", "\x1b[12345;40R", {"q"}, "\x1b", 4},
      {"a five-digit column", "\x1b[1;12345R", {"q"}, "\x1b", 1},
      {"digits without end", flood, {"q"}, "\x1b", flood.size() - 7},
      {"no column", "\x1b[12R", {"q"}, "\x1b", 0},
      {"a letter in the row", "\x1b[1x;2R", {"q"}, "\x1b", 3},
      {"a lone ESC", "\x1b", {}, "\x1b", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Type(c.sent);
    std::vector<std::function<void()>> steps;
    for (const std::string& bytes : c.later) steps.push_back([this, bytes] { Type(bytes); });
    Script(steps);
    GETANYKEY(30, "PRESS [ANY] KEY TO CONTINUE  ", 12, 0, 21, 26);
    EXPECT_EQ(Input.InputLine, c.key);
    EXPECT_EQ(line_->input.size(), c.unread);
  }
}

TEST_F(InputTest, KeyCodes) {
  struct Case {
    std::string key;
    int32_t code;
  } cases[] = {{"a", 97},   {"\r", 13},   {"\x1b", 27},  {"\xff", 255}, {"", 0},
               {Up, 18432}, {F10, 17408}, {AltX, 11520}, {AltN, 12544}, {Home, 18176}};
  for (const Case& c : cases) {
    KEYCODE(c.key);
    EXPECT_EQ(Input.KeyCode, c.code);
  }
}

TEST_F(InputTest, PauseWaitsForOneKey) {
  // ANSI: centred on row 23 with the macro expanded, cleared again, position kept.
  Output.CursorRow = 7;
  Output.CursorCol = 12;
  Script({[&] { Type("\x1b\b"); }, [&] { Type("q"); }});
  PAUSE();
  EXPECT_EQ(Input.InputLine, "q");
  EXPECT_EQ(Input.SkipInputNewline, 0);
  EXPECT_NE(line_->sent.find("Press ["), std::string::npos);
  EXPECT_EQ(line_->sent.find("%}"), std::string::npos);
  EXPECT_EQ(Output.CursorRow, 7);
  EXPECT_EQ(Output.CursorCol, 12);
  EXPECT_EQ(line_->sent.find('q'), std::string::npos);

  // Plain: the text on a line of its own.
  SetUp();
  Caller.AnsiActive = 0;
  Output.CursorRow = 7;
  Type("\r");
  PAUSE();
  EXPECT_NE(line_->sent.find(std::string(27, ' ') + " Press [ENTER] To Continue \r\n"),
            std::string::npos);
  EXPECT_EQ(Input.InputLine, "");
}

}  // namespace
