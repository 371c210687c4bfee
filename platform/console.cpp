// The local console: the screen model with its ANSI interpreter, the key queue, and the
// choice of the sysop's terminal.
#include "platform/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/curses_view.h"

namespace {

// The terminal the open view draws on.
struct SysopTerminal {
  int inFd = -1;
  int outFd = -1;
  bool owned = false;  // opened here (closed with the console), not standard input/output
};
SysopTerminal Terminal;

// The device number of the controlling terminal from /proc, for kernels without TIOCGDEV.
std::optional<dev_t> ControllingTtyFromProc() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold anything.
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(end + 1));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0, ttyNr = 0;
  if (!(rest >> state >> ppid >> pgrp >> session >> ttyNr) || ttyNr == 0) return std::nullopt;
  const unsigned long nr = static_cast<unsigned long>(ttyNr);
  return makedev((nr >> 8) & 0xfff, (nr & 0xff) | ((nr >> 12) & 0xfff00));
}

// The real device behind a terminal descriptor.  /dev/tty reports its own node to fstat,
// so the kernel is asked which terminal it stands for.
std::optional<dev_t> TtyDevice(int fd, bool viaDevTty = false) {
  if (fd < 0 || !isatty(fd)) return std::nullopt;
#ifdef TIOCGDEV
  unsigned int dev = 0;
  if (ioctl(fd, TIOCGDEV, &dev) == 0) {
    return makedev((dev >> 8) & 0xfff, (dev & 0xff) | ((dev >> 12) & 0xfff00));
  }
#endif
  if (viaDevTty) return ControllingTtyFromProc();
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::nullopt;
  return st.st_rdev;
}

// Opens a terminal by name for reading and writing, never as the controlling terminal.
int OpenTerminal(const char* path) {
  return open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

// The sysop's terminal: one that is not the caller's line, or none.
std::optional<SysopTerminal> PickTerminal(bool callerOnStdio) {
  // The caller's terminal is whatever stands behind standard input and output (what the
  // line calls CallerTerminalName), asked of the descriptors themselves so that the
  // console does not depend on the line.
  std::vector<dev_t> caller;
  if (callerOnStdio) {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
      if (auto dev = TtyDevice(fd)) caller.push_back(*dev);
    }
  }
  auto isCaller = [&](std::optional<dev_t> dev) {
    if (!dev) return true;  // a terminal we cannot place is not trusted to be the sysop's
    for (dev_t d : caller) {
      if (d == *dev) return true;
    }
    return false;
  };

  if (!callerOnStdio && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    return SysopTerminal{STDIN_FILENO, STDOUT_FILENO, false};
  }
  const int tty = OpenTerminal("/dev/tty");
  if (tty >= 0) {
    if (!isCaller(TtyDevice(tty, true))) return SysopTerminal{tty, tty, true};
    close(tty);
  }
  if (isatty(STDERR_FILENO)) {
    const char* name = ttyname(STDERR_FILENO);
    const int fd = name ? OpenTerminal(name) : -1;
    if (fd >= 0) {
      if (!isCaller(TtyDevice(fd))) return SysopTerminal{fd, fd, true};
      close(fd);
    }
  }
  return std::nullopt;
}

}  // namespace

Console::Console() : ansi_(Screen) {}
Console::~Console() = default;

void Console::Write(std::string_view bytes) {
  ansi_.Write(bytes);
}
void Console::Print(std::string_view text) {
  Screen.Print(text);
}
void Console::PrintLine(std::string_view text) {
  Screen.Print(text);
  Screen.Print("\r\n");
}
void Console::Locate(int row, int col) {
  Screen.Locate(row, col);
}
void Console::ShowCursor(bool visible) {
  Screen.CursorVisible = visible;
}
void Console::SetColor(int fg, int bg) {
  Screen.Attr = MakeAttr(fg, bg);
}
void Console::SetWindow(int top, int bottom) {
  Screen.SetWindow(top, bottom);
}
void Console::Cls() {
  Screen.ClearWindow();
}
void Console::Bell() {
  ++Screen.BellCount;
}

std::string Console::ReadKey() {
  if (keys_.empty() && view_) {
    Refresh();
    // Take every key the terminal has: curses may hold bytes the descriptor no longer
    // shows as readable, and a poll on KeyFd would then sleep on a waiting key.
    for (std::string key = view_->ReadKey(); !key.empty(); key = view_->ReadKey()) {
      keys_.push_back(std::move(key));
    }
  }
  if (keys_.empty()) return "";
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

bool Console::KeyWaiting() {
  if (keys_.empty() && view_) {
    Refresh();
    for (std::string key = view_->ReadKey(); !key.empty(); key = view_->ReadKey()) {
      keys_.push_back(std::move(key));
    }
  }
  return !keys_.empty();
}

int Console::KeyFd() const {
  return view_ ? view_->KeyFd() : -1;
}

void Console::PushKey(std::string key) {
  keys_.push_back(std::move(key));
}

void Console::Refresh() {
  if (!view_) return;
  view_->Draw(Screen);
  if (Screen.BellCount != bellsRung_) {
    bellsRung_ = Screen.BellCount;
    view_->Bell();
  }
}

void Console::Suspend() {
  if (view_) view_->Suspend();
}

void Console::Resume() {
  if (!view_) return;
  view_->Resume();
  Refresh();
}

void Console::SetView(std::unique_ptr<ConsoleView> view) {
  view_ = std::move(view);
  bellsRung_ = Screen.BellCount;
  Refresh();
}

void Console::Reset() {
  Screen = PcScreen();
  ansi_.Reset();
  keys_.clear();
  bellsRung_ = 0;
}

Console& TheConsole() {
  static Console console;
  return console;
}

void OpenSysopConsole(bool callerOnStdio) {
  CloseSysopConsole();
  std::optional<SysopTerminal> terminal = PickTerminal(callerOnStdio);
  if (!terminal) return;
  std::unique_ptr<ConsoleView> view = OpenCursesView(terminal->inFd, terminal->outFd);
  if (!view) {
    if (terminal->owned) close(terminal->inFd);
    return;
  }
  Terminal = *terminal;
  TheConsole().SetView(std::move(view));
}

void CloseSysopConsole() {
  TheConsole().Refresh();  // the view leaves the last screen in view: it must be drawn
  TheConsole().SetView(nullptr);
  if (Terminal.owned) close(Terminal.inFd);
  Terminal = {};
}

int SysopTerminalInFd() {
  return Terminal.inFd;
}
int SysopTerminalOutFd() {
  return Terminal.outFd;
}
