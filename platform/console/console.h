// The sysop's local console: the screen model, the ANSI interpreter for "CONS:", and the
// keyboard.  On a real terminal (one that is not the caller's line) the model is drawn
// with ncursesw and keys are read from it; otherwise the console is headless: the model is
// kept, nothing is drawn, no key arrives (tests push keys by hand).
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/ansisys.h"
#include "platform/console/pcscreen.h"

// A descriptor a view wants watched: for reading, and for writing too when asked.
struct WatchedFd {
  int fd = -1;
  bool writable = false;
  bool operator==(const WatchedFd&) const = default;
};

// Where the model is shown and keys come from: a real terminal (ncurses) or a sysop's
// console attached over a socket.
class ConsoleView {
 public:
  virtual ~ConsoleView() = default;
  virtual void Draw(const PcScreen& screen) = 0;  // only what changed since the last draw
  virtual void Bell() = 0;
  virtual std::string ReadKey() = 0;  // BIOS key text, "" when none
  virtual int KeyFd() const = 0;
  // Every descriptor whose readiness gives the view work (keys, a resize, a console
  // knocking); by default the key descriptor.
  virtual void WatchFds(std::vector<WatchedFd>& fds) const;
  // Changes whenever the view closes or opens a descriptor it watches.
  virtual unsigned WatchGeneration() const { return 0; }
  virtual void Suspend() = 0;  // leave curses mode (for the shell)
  virtual void Resume() = 0;   // back, redrawing everything
  // Runs the sysop's shell on the view's own side and waits for it; false when the view
  // has no side of its own to run it on.
  virtual bool RunShell() { return false; }
  // True once after a sysop's console came in, so that it is shown a fresh status line.
  virtual bool TakeNewViewer() { return false; }
};

class Console {
 public:
  Console();
  ~Console();

  PcScreen Screen;

  // Raw output to the local console device: through the ANSI interpreter.
  void Write(std::string_view bytes);
  // BASIC-style PRINT on the local screen: teletype with the current colour.
  void Print(std::string_view text);
  void PrintLine(std::string_view text);  // Print, then CR LF
  void Locate(int row, int col);
  void ShowCursor(bool visible);
  void SetColor(int fg, int bg);  // fg 16..31 blinks
  void SetWindow(int top, int bottom);
  void Cls();  // clears the text window with the current colour
  void Bell();

  // Next key as the BIOS gives it: one character, or a zero and the scan code; "".
  std::string ReadKey();
  bool KeyWaiting();
  // A key already taken from the terminal (or pushed) and not yet read; reads nothing.
  bool KeyQueued() const { return !keys_.empty(); }
  // What to poll for the console's keys: the terminal's descriptor, or one epoll
  // descriptor over everything the views watch; -1 when there is nothing to watch.
  int KeyFd() const;
  void PushKey(std::string key);  // queue a key (tests, headless)
  // Runs the shell on the attached console when the last key came from it; false when
  // the shell belongs on the local terminal.
  bool RunShellOnAttachedConsole();
  // A console attached since the last call: the status line wants drawing now, not at
  // the next half minute.  NewViewerWaiting only looks.
  bool TakeNewViewer();
  bool NewViewerWaiting() const { return newViewer_; }

  // Draws what changed on the real terminal, if any.
  void Refresh();
  void Suspend();
  void Resume();
  bool Headless() const { return view_ == nullptr; }

  // Installs a view (real terminal) or nullptr (headless).
  void SetView(std::unique_ptr<ConsoleView> view);
  // Installs the attach point, where a sysop's console from another terminal comes in;
  // nullptr closes it.
  void SetAttachView(std::unique_ptr<ConsoleView> view);
  bool HasAttachPoint() const { return attach_ != nullptr; }
  // Resets the model and key queue (tests).
  void Reset();

 private:
  struct Key {
    std::string text;
    ConsoleView* from = nullptr;
  };
  void TakeKeys();
  // Keys queued from a view that goes no longer point at it.
  void Forget(const ConsoleView* view);

  AnsiSys ansi_;
  std::deque<Key> keys_;
  std::unique_ptr<ConsoleView> view_;
  std::unique_ptr<ConsoleView> attach_;
  ConsoleView* lastKeyFrom_ = nullptr;
  int bellsRung_ = 0;  // Screen.BellCount already sounded on the terminal
  bool newViewer_ = false;
  // The epoll set behind KeyFd and what it was built from.
  mutable int epollFd_ = -1;
  mutable std::vector<WatchedFd> watched_;
  mutable unsigned watchedGeneration_ = 0;
  unsigned viewEpoch_ = 0;  // counts the views installed, whose generations start anew
  mutable unsigned watchedEpoch_ = 0;
};

Console& TheConsole();

// Picks the sysop's terminal: stdin/stdout when they are a terminal and not the caller's
// line (local or serial call), else /dev/tty when it opens and is a different device from
// the caller's line, else the terminal on standard error when it is not the caller's;
// otherwise headless.  callerOnStdio: the caller's line is stdin/stdout.
void OpenSysopConsole(bool callerOnStdio);
void CloseSysopConsole();
// The open sysop terminal's descriptors (the shell runs on them); -1 when headless.
int SysopTerminalInFd();
int SysopTerminalOutFd();
