// Text-file display: paging of plain files, animations sent whole, the zero bytes the
// caller receives, the missing file, and the page prompt's answer.
#include "framework/showfile.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "framework/endcall.h"
#include "support/door_fixture.h"
#include "support/scratch_dir.h"

namespace {

std::string Numbered(int lines) {
  std::string out;
  for (int i = 1; i <= lines; ++i) out += "line " + std::to_string(i) + "\r\n";
  return out;
}

const std::string PagePrompt = "To Exit";
const std::string ClearScreen = "\x1b[2J";

class ShowFileTest : public RemoteCallTest {
 protected:
  // Answers each page prompt with the next of these bytes.
  void Answers(const std::string& keys) {
    auto queue = std::make_shared<std::deque<char>>(keys.begin(), keys.end());
    clock().OnAdvance = [this, queue](ManualClock&) {
      if (queue->empty()) return;
      line_->input.push_back(static_cast<unsigned char>(queue->front()));
      queue->pop_front();
    };
  }
  void Show(const std::string& name, int pauseAtEnd = 0) {
    std::string file = name;
    SHOWFILE(file, pauseAtEnd, 1);
  }
  ScratchDir dir_;
};

TEST_F(ShowFileTest, PagesPlainFilesTwentyOneLinesAtATime) {
  struct Case {
    int lines;
    size_t prompts;
    size_t clears;  // the first clear, then one after each prompt that goes on
  } cases[] = {{0, 0, 1}, {20, 0, 1}, {21, 1, 2}, {22, 1, 2}, {42, 2, 3}, {43, 2, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    SetUp();
    dir_.Write("title.bbs", Numbered(c.lines));
    Answers("\r\r\r");
    Show("title.bbs");
    EXPECT_EQ(Count(line_->sent, PagePrompt), c.prompts);
    EXPECT_EQ(Count(line_->sent, ClearScreen), c.clears);
    for (int i = 1; i <= c.lines; ++i)
      EXPECT_EQ(Count(line_->sent, "line " + std::to_string(i) + std::string(1, '\0') + "\r\n"),
                1u);
  }
}

TEST_F(ShowFileTest, PromptComesAfterLineTwentyOne) {
  dir_.Write("title.bbs", Numbered(22));
  Answers("x");
  Show("title.bbs");
  const std::string& sent = line_->sent;
  const size_t line21 = sent.find("line 21");
  const size_t prompt = sent.find(PagePrompt);
  const size_t clear = sent.rfind(ClearScreen);
  const size_t line22 = sent.find("line 22");
  ASSERT_NE(line22, std::string::npos);
  EXPECT_LT(line21, prompt);
  EXPECT_LT(prompt, clear);
  EXPECT_LT(clear, line22);
  // After the clear only line 22 is left on the page.
  EXPECT_EQ(Output.CursorRow, 2);
}

TEST_F(ShowFileTest, AnswerEStops) {
  for (const char* answer : {"E", "e"}) {
    SCOPED_TRACE(answer);
    SetUp();
    dir_.Write("title.bbs", Numbered(30));
    Answers(answer);
    Show("title.bbs");
    EXPECT_EQ(line_->sent.find("line 22"), std::string::npos);
    EXPECT_EQ(Count(line_->sent, ClearScreen), 1u);
  }
}

TEST_F(ShowFileTest, CursorMovingFilesAreSentWhole) {
  struct Case {
    const char* name;
    std::string body;
    bool whole;
  } cases[] = {
      {"up", "a\x1b[Ab\r\nc\r\n", true},
      {"left", "a\r\n\x1b[Db\r\n", true},
      {"save position in lower case", "a\x1b[s\r\nb\r\n", true},
      {"restore only", "a\x1b[u\r\nb\r\n", false},
      {"a count is not looked for", "a\x1b[5A\r\nb\r\n", false},
      {"clear screen only", "\x1b[2Ja\r\nb\r\n", false},
      {"plain text", "a\r\nb\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    dir_.Write("title.scr", c.body);
    Show("title.scr");
    if (c.whole) {
      // No line ends between the lines, one zero byte at the very end.
      EXPECT_EQ(Count(line_->sent, std::string(1, '\0')), 1u);
      EXPECT_EQ(line_->sent.back(), '\0');
      EXPECT_EQ(line_->sent.find("\r\n", line_->sent.find(ClearScreen)), std::string::npos);
      EXPECT_EQ(Output.CursorRow, 2);
    } else {
      EXPECT_EQ(Count(line_->sent, std::string(1, '\0') + "\r\n"), 2u);
    }
  }
}

TEST_F(ShowFileTest, WholeFileReachesTheLocalConsoleAsIs) {
  dir_.Write("title.scr", "\x1b[5;10HX\x1b[A\x1b[DY\r\n");
  Show("title.scr");
  const PcScreen& s = TheConsole().Screen;
  EXPECT_EQ(s.At(5, 10).ch, 'X');
  EXPECT_EQ(s.At(4, 10).ch, 'Y');
}

TEST_F(ShowFileTest, ALongAnimationKeepsTheOutputPositionOnScreen) {
  std::string body;
  for (int i = 0; i < 60; ++i) body += "\x1b[A*\r\n";
  dir_.Write("title.scr", body);
  Show("title.scr");
  EXPECT_EQ(Output.CursorRow, 23);
}

TEST_F(ShowFileTest, MissingFile) {
  std::string name = "  nothere.bbs  ";
  const double before = clock().Elapsed();
  SHOWFILE(name, 1, 1);
  EXPECT_EQ(name, "nothere.bbs");  // trimmed in the caller's own variable
  EXPECT_NE(line_->sent.find("File Not Found!"), std::string::npos);
  EXPECT_NE(line_->sent.find('\a'), std::string::npos);
  EXPECT_EQ(line_->sent.find(ClearScreen), std::string::npos);
  EXPECT_EQ(line_->sent.find("Press"), std::string::npos);  // no pause either
  EXPECT_DOUBLE_EQ(clock().Elapsed() - before, 2);
}

TEST_F(ShowFileTest, TrimmedNameIsShownAndPausedAfter) {
  dir_.Write("title.bbs", Numbered(3));
  std::string name = " title.bbs ";
  Answers("\r");
  SHOWFILE(name, 1, 0);
  EXPECT_EQ(name, "title.bbs");
  EXPECT_EQ(line_->sent.find(ClearScreen), std::string::npos);  // only moved home
  EXPECT_NE(line_->sent.find("\x1b[1;1f"), std::string::npos);
  EXPECT_NE(line_->sent.find("line 3"), std::string::npos);
  EXPECT_NE(line_->sent.find("To Continue"), std::string::npos);
  EXPECT_NE(LocalText().find("line 2"), std::string::npos);
}

TEST_F(ShowFileTest, LocalCallSendsNothing) {
  Caller.LocalMode = 1;
  dir_.Write("title.bbs", Numbered(2));
  Show("title.bbs");
  EXPECT_EQ(line_->sent, "");
  EXPECT_NE(LocalText().find("line 1"), std::string::npos);
}

TEST_F(ShowFileTest, PlainCallerPromptAndAnswer) {
  Caller.AnsiActive = 0;
  dir_.Write("title.bbs", Numbered(25));
  Answers("q");
  Show("title.bbs");
  EXPECT_NE(line_->sent.find(std::string(20, ' ') + "Press [ENTER] To Continue Or [E] To Exit\r\n"),
            std::string::npos);
  EXPECT_EQ(Input.InputLine, "q");
  EXPECT_NE(line_->sent.find("line 25"), std::string::npos);
}

TEST_F(ShowFileTest, CarrierLostWhileSendingEndsTheCall) {
  CarrierEventOn(CarrierHandler);
  dir_.Write("title.bbs", Numbered(30));
  line_->carrierLost = true;
  EXPECT_EQ(ExitCodeOf([&] { Show("title.bbs"); }), 0);
  EXPECT_FALSE(dir_.Exists("KELVAN.ERR"));  // the dropped call, not the error trap
  EXPECT_NE(LocalText().find("Carrier Lost"), std::string::npos);
  EXPECT_EQ(line_->sent.find("line 1"), std::string::npos);
}

}  // namespace
