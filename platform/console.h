// The sysop's local console: the screen model, the ANSI interpreter for "CONS:", and the
// keyboard.  On a real terminal (one that is not the caller's line) the model is drawn
// with ncursesw and keys are read from it; otherwise the console is headless: the model is
// kept, nothing is drawn, no key arrives (tests push keys by hand).
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ansisys.h"
#include "platform/pcscreen.h"

// Draws the model on a real terminal and reads its keys.  Implemented with ncurses.
class ConsoleView {
 public:
  virtual ~ConsoleView() = default;
  virtual void Draw(const PcScreen& screen) = 0;  // only what changed since the last draw
  virtual void Bell() = 0;
  virtual std::string ReadKey() = 0;  // BIOS key text, "" when none
  virtual int KeyFd() const = 0;
  virtual void Suspend() = 0;  // leave curses mode (for the shell)
  virtual void Resume() = 0;   // back, redrawing everything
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
  int KeyFd() const;              // -1 when headless
  void PushKey(std::string key);  // queue a key (tests, headless)

  // Draws what changed on the real terminal, if any.
  void Refresh();
  void Suspend();
  void Resume();
  bool Headless() const { return view_ == nullptr; }

  // Installs a view (real terminal) or nullptr (headless).
  void SetView(std::unique_ptr<ConsoleView> view);
  // Resets the model and key queue (tests).
  void Reset();

 private:
  AnsiSys ansi_;
  std::deque<std::string> keys_;
  std::unique_ptr<ConsoleView> view_;
  int bellsRung_ = 0;  // Screen.BellCount already sounded on the terminal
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
