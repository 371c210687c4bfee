// The console's key queue and bell, the curses view on a real pseudo-terminal (what it
// sends, what it redraws, which keys it reads), and the shell's refusal to run headless.
#include "platform/console/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/console/curses_view.h"
#include "platform/dos/dos.h"
#include "support/scratch_dir.h"

namespace {

// Two settings are used here. Some tests run a bare Console with no view, so its keys come from
// PushKey. The rest use a fixture that opens a fresh pseudo-terminal pair, gives the slave to the
// view and plays the terminal on the master. Drawing tests draw a PcScreen, then search the bytes
// that Drain collects; draining between steps keeps old output out of the next check. Key tests
// compare what comes back with texts from Ext, which puts a zero byte before the scan code, so
// Ext(72) is the two bytes 0 and 72.
std::string Ext(int scan) {
  std::string key(1, '\0');
  key += static_cast<char>(scan);
  return key;
}

TEST(HeadlessConsole, KeysComeOnlyFromTheQueue) {
  Console console;
  EXPECT_TRUE(console.Headless());
  EXPECT_EQ(console.KeyFd(), -1);
  EXPECT_FALSE(console.KeyWaiting());
  EXPECT_EQ(console.ReadKey(), "");
  console.PushKey(Ext(72));
  console.PushKey("a");
  EXPECT_TRUE(console.KeyWaiting());
  EXPECT_EQ(console.ReadKey(), Ext(72));
  EXPECT_EQ(console.ReadKey(), "a");
  EXPECT_EQ(console.ReadKey(), "");
  console.PushKey("b");
  // Reset must drop the queued "b", or the read below would return it.
  console.Reset();
  EXPECT_EQ(console.ReadKey(), "");
}

TEST(HeadlessConsole, ModelStillChanges) {
  Console console;
  // Yellow 14 plus 16 for blink on background 1 packs to 0x80 + 0x10 + 0x0E = 0x9E, the value
  // checked below.
  console.SetColor(14 + 16, 1);
  console.Locate(3, 5);
  console.Print("Hi");
  console.Refresh();  // nothing to draw on; must not disturb the model
  EXPECT_EQ(console.Screen.At(3, 5).ch, 'H');
  EXPECT_EQ(console.Screen.At(3, 6).attr, 0x9E);
  EXPECT_EQ(console.Screen.CursorCol, 7);
  console.Bell();
  EXPECT_EQ(console.Screen.BellCount, 1);
}

TEST(HeadlessShell, NeverRunsWithoutASysopTerminal) {
  ScratchDir dir;
  dir.Write("shell.sh", "#!/bin/sh\ntouch ran\n");
  std::filesystem::permissions(dir.path() / "shell.sh", std::filesystem::perms::owner_all);
  CloseSysopConsole();
  const std::string script = (dir.path() / "shell.sh").string();
  // The last argument makes setenv replace a SHELL inherited from the environment.
  setenv("SHELL", script.c_str(), 1);
  RunInteractiveShell();
  unsetenv("SHELL");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ran"));
}

// A curses view on the slave side of a pseudo-terminal; the test reads what it sends on
// the master side and types there.
class PtyView : public ::testing::Test {
 protected:
  void SetUp() override {
    // Curses takes its output encoding from the locale, so this must come before the view is
    // opened.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    struct winsize size {};
    // The same 25 by 80 as PcScreen, so that every cell has a place on the terminal.
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    view_ = OpenCursesView(slave_, slave_, "xterm-256color");
    ASSERT_NE(view_, nullptr);
    // Discards what opening the view sent, so a test sees just the output of its own calls.
    Drain();
  }
  void TearDown() override {
    // The view goes first because it still uses slave_. A test that hangs up the terminal sets
    // master_ to -1, which is skipped here.
    view_.reset();
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  // Everything the view has sent, once it has been quiet for a moment.
  std::string Drain() {
    std::string out;
    for (;;) {
      struct pollfd p {
        master_, POLLIN, 0
      };
      // The 100 ms wait starts afresh after each read, so long output arriving in pieces is
      // gathered whole. A timeout or an error ends it.
      if (poll(&p, 1, 100) <= 0) return out;
      char buf[4096];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  // The next key the view reads after the bytes are typed.
  std::string Type(const std::string& bytes) {
    // An empty string writes nothing, so Type("") waits for a key from bytes typed earlier.
    EXPECT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
      struct pollfd p {
        view_->KeyFd(), POLLIN, 0
      };
      // The result is ignored on purpose: curses may already hold a key while the descriptor is
      // silent, so ReadKey is tried after a timeout too. After two seconds the answer is "".
      poll(&p, 1, 200);
      std::string key = view_->ReadKey();
      if (!key.empty()) return key;
    }
    return "";
  }
  int master_ = -1, slave_ = -1;
  std::unique_ptr<ConsoleView> view_;
};

TEST_F(PtyView, DrawsCodePage437AndAttributes) {
  PcScreen screen;
  screen.PutText(1, 1, "\xC9\xCD\xBB", MakeAttr(14, 1));
  screen.PutText(2, 1, "Blinking", MakeAttr(12 + 16, 0));
  // 0x18 and 0x19 are arrows in code page 437. Sent raw they would be control characters to the
  // terminal.
  screen.PutText(3, 1, "\x18\x19\xB0\xDB", 7);
  view_->Draw(screen);
  const std::string out = Drain();
  EXPECT_NE(out.find("\u2554\u2550\u2557"), std::string::npos);
  EXPECT_NE(out.find("\u2191\u2193\u2591\u2588"), std::string::npos);
  EXPECT_NE(out.find("Blinking"), std::string::npos);
  EXPECT_NE(out.find(";5m"), std::string::npos) << "xterm's blink, set with the other attributes";
  // PC colours count blue as 1 and red as 4, ANSI the other way round. Yellow 14 is bright 6,
  // which becomes ANSI 3 and so 93; background blue 1 becomes 4 and so 44.
  EXPECT_NE(out.find("\x1b[93m"), std::string::npos) << "yellow is bright ANSI yellow";
  EXPECT_NE(out.find("\x1b[44m"), std::string::npos) << "PC blue is ANSI blue";
}

TEST_F(PtyView, EightColourTerminalShowsBrightAsBoldAndEveryPair) {
  // Assigning straight away would open the second view before the first had been closed on the
  // same terminal.
  view_.reset();
  view_ = OpenCursesView(slave_, slave_, "xterm");  // 8 colours, 64 pairs
  ASSERT_NE(view_, nullptr);
  Drain();
  PcScreen screen;
  screen.PutText(1, 1, "Grey", MakeAttr(7, 7));
  view_->Draw(screen);
  EXPECT_NE(Drain().find("\x1b[37m\x1b[47mGrey"), std::string::npos)
      << "grey on grey, the last of 64 pairs";
  // 14 is 8 + 6. With eight colours the 8 cannot be part of the colour number, so it comes out as
  // bold and the 6 as plain yellow, 33. PC red 4 becomes 41.
  screen.PutText(2, 1, "Bright", MakeAttr(14, 4));
  view_->Draw(screen);
  const std::string bright = Drain();
  EXPECT_NE(bright.find(";1m"), std::string::npos) << bright;
  EXPECT_NE(bright.find("\x1b[33m\x1b[41mBright"), std::string::npos) << bright;
}

TEST_F(PtyView, RedrawsOnlyChangedCells) {
  PcScreen screen;
  // 23 rows of 80 make 1840 letters, hence the bound of 1800 below.
  for (int r = 1; r <= 23; ++r) screen.PutText(r, 1, std::string(80, 'x'), 7);
  view_->Draw(screen);
  EXPECT_GT(Drain().size(), 1800u);
  view_->Draw(screen);
  EXPECT_EQ(Drain(), "") << "an unchanged screen sends nothing";
  screen.At(10, 40).ch = 'Z';
  view_->Draw(screen);
  const std::string out = Drain();
  EXPECT_NE(out.find('Z'), std::string::npos);
  EXPECT_EQ(out.find('x'), std::string::npos) << out;
  EXPECT_LT(out.size(), 60u) << out;
}

TEST_F(PtyView, SuspendLeavesCursesAndResumeRedrawsAll) {
  PcScreen screen;
  screen.PutText(5, 5, "Kept", 7);
  view_->Draw(screen);
  Drain();
  view_->Suspend();
  EXPECT_EQ(view_->KeyFd(), -1);
  Drain();
  screen.PutText(6, 5, "Later", 7);
  // This draw must be dropped, and the one after Resume must send "Kept" again although that cell
  // text has not changed since before the suspension.
  view_->Draw(screen);
  EXPECT_EQ(Drain().find("Later"), std::string::npos) << "nothing is drawn over the shell";
  view_->Resume();
  view_->Draw(screen);
  const std::string out = Drain();
  EXPECT_NE(out.find("Kept"), std::string::npos);
  EXPECT_NE(out.find("Later"), std::string::npos);
  EXPECT_GE(view_->KeyFd(), 0);
}

TEST_F(PtyView, KeysBecomeBiosTexts) {
  // xterm's keys in keypad-transmit mode, which curses switches on.
  struct Case {
    std::string bytes;
    std::string key;
  } cases[] = {
      {"\x1bOA", Ext(72)},   {"\x1bOB", Ext(80)}, {"\x1bOD", Ext(75)}, {"\x1bOC", Ext(77)},
      {"\x1bOH", Ext(71)},   {"\x1bOP", Ext(59)}, {"\x1bOR", Ext(61)}, {"\x1b[15~", Ext(63)},
      {"\x1b[21~", Ext(68)}, {"\x1bx", Ext(45)},  {"\x1bn", Ext(49)},  {"\x1b", "\x1b"},
      {"\r", "\r"},          {"\x7f", "\b"},      {"a", "a"},          {"\xc3\xa9", "\x82"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Type(c.bytes), c.key) << "typed " << c.bytes.substr(1);
  }
}

TEST_F(PtyView, EscBeforeAnotherKeyIsEscThenThatKey) {
  // The second Esc begins the Up sequence, so the first must not be joined to it. Type returns
  // just the first key, and the empty call below fetches the other.
  EXPECT_EQ(Type("\x1b\x1bOA"), "\x1b");
  EXPECT_EQ(Type(""), Ext(72));
}

TEST_F(PtyView, HungUpTerminalIsNoLongerOfferedForPoll) {
  ASSERT_GE(view_->KeyFd(), 0);
  close(master_);
  master_ = -1;
  // The read is what meets the hang-up, so KeyFd is checked after it.
  EXPECT_EQ(view_->ReadKey(), "");
  EXPECT_EQ(view_->KeyFd(), -1) << "a wait on it would return at once, for ever";
  PcScreen screen;
  view_->Draw(screen);
  view_->Bell();
}

TEST_F(PtyView, ConsoleTakesEveryWaitingKeyAndRingsTheBell) {
  Console console;
  // The console now owns the view and view_ is null. The console is destroyed when the test body
  // ends, before TearDown closes the descriptors.
  console.SetView(std::move(view_));
  Drain();
  const std::string typed = "\x1bOA\x1bOBq";
  ASSERT_EQ(write(master_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  struct pollfd p {
    console.KeyFd(), POLLIN, 0
  };
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  // Gives all seven bytes time to arrive, so that the first ReadKey may pull the later keys into
  // curses as well.
  usleep(100 * 1000);
  EXPECT_EQ(console.ReadKey(), Ext(72));
  // The rest may sit inside curses with nothing left on the descriptor.
  EXPECT_TRUE(console.KeyWaiting());
  EXPECT_EQ(console.ReadKey(), Ext(80));
  EXPECT_EQ(console.ReadKey(), "q");
  console.Bell();
  console.Refresh();
  EXPECT_NE(Drain().find('\a'), std::string::npos);
  console.Refresh();
  EXPECT_EQ(Drain().find('\a'), std::string::npos) << "one bell rings once";
}

}  // namespace
