// The local console: the screen model with its ANSI interpreter, the key queue, and the
// choice of the sysop's terminal.
#include "platform/console/console.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/console/curses_view.h"
#include "platform/console/terminal_lock.h"

namespace {

// The most keys of an attached console queued at once.
constexpr size_t AttachedKeysAtOnce = 16;

// The terminal the open view draws on.
struct SysopTerminal {
  int inFd = -1;
  int outFd = -1;
  bool owned = false;  // opened here (closed with the console), not standard input/output
  std::optional<dev_t> device;
  std::unique_ptr<TerminalLock> lock;
};
SysopTerminal Terminal;

// The device number of the controlling terminal from /proc, for kernels without TIOCGDEV.
// Read with plain calls: the stream library would cost the door its locale machinery.
std::optional<dev_t> ControllingTtyFromProc() {
  const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  const ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  buffer[n] = '\0';
  // Fields after the command name, which is in parentheses and may hold anything.
  const char* end = std::strrchr(buffer, ')');
  if (end == nullptr) return std::nullopt;
  char state = 0;
  long ppid = 0, pgrp = 0, session = 0, ttyNr = 0;
  if (std::sscanf(end + 1, " %c %ld %ld %ld %ld", &state, &ppid, &pgrp, &session, &ttyNr) != 5 ||
      ttyNr == 0) {
    return std::nullopt;
  }
  const unsigned long nr = static_cast<unsigned long>(ttyNr);
  return makedev((nr >> 8) & 0xfff, (nr & 0xff) | ((nr >> 12) & 0xfff00));
}

// The real device behind a terminal descriptor.  /dev/tty reports its own node to fstat,
// so the kernel is asked which terminal it stands for.
std::optional<dev_t> TtyDevice(int fd, bool viaDevTty = false) {
  if (fd < 0) return std::nullopt;
#ifdef TIOCGDEV
  // Only a terminal answers, so one call both tells and places it.
  unsigned int dev = 0;
  if (ioctl(fd, TIOCGDEV, &dev) == 0) {
    return makedev((dev >> 8) & 0xfff, (dev & 0xff) | ((dev >> 12) & 0xfff00));
  }
#endif
  if (!isatty(fd)) return std::nullopt;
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
    return SysopTerminal{STDIN_FILENO, STDOUT_FILENO, false, TtyDevice(STDOUT_FILENO), {}};
  }
  const int tty = OpenTerminal("/dev/tty");
  if (tty >= 0) {
    const std::optional<dev_t> dev = TtyDevice(tty, true);
    if (!isCaller(dev)) return SysopTerminal{tty, tty, true, dev, {}};
    close(tty);
  }
  // Standard error on the caller's terminal, as under most BBSes, is not looked up by name.
  const std::optional<dev_t> errorDevice = TtyDevice(STDERR_FILENO);
  if (errorDevice ? !isCaller(errorDevice) : isatty(STDERR_FILENO)) {
    const char* name = ttyname(STDERR_FILENO);
    const int fd = name ? OpenTerminal(name) : -1;
    if (fd >= 0) {
      const std::optional<dev_t> dev = TtyDevice(fd);
      if (!isCaller(dev)) return SysopTerminal{fd, fd, true, dev, {}};
      close(fd);
    }
  }
  return std::nullopt;
}

}  // namespace

Console::Console() : ansi_(Screen) {}
Console::~Console() {
  if (epollFd_ >= 0) close(epollFd_);
}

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

// Moves every key the views have into the queue.  Curses may hold bytes the descriptor
// no longer shows as readable, so a poll on KeyFd would sleep on a waiting key.
// An attached console's keys are taken a few at a time: the rest wait in its socket,
// which then stops the console, and the caller's keys come between.
void Console::TakeKeys() {
  for (ConsoleView* view : {view_.get(), attach_.get()}) {
    if (!view) continue;
    const size_t most = view == attach_.get() ? AttachedKeysAtOnce : SIZE_MAX;
    size_t taken = 0;
    for (std::string key; taken < most && !(key = view->ReadKey()).empty(); ++taken) {
      keys_.push_back({std::move(key), view});
    }
  }
  if (attach_ && attach_->TakeNewViewer()) newViewer_ = true;
  // A resize or a console just attached wants the screen at once.
  Refresh();
}

bool Console::TakeNewViewer() {
  const bool joined = newViewer_;
  newViewer_ = false;
  return joined;
}

std::string Console::ReadKey() {
  if (keys_.empty() && (view_ || attach_)) {
    Refresh();
    TakeKeys();
  }
  if (keys_.empty()) return "";
  Key key = std::move(keys_.front());
  keys_.pop_front();
  lastKeyFrom_ = key.from;
  return std::move(key.text);
}

bool Console::KeyWaiting() {
  if (keys_.empty() && (view_ || attach_)) {
    Refresh();
    TakeKeys();
  }
  return !keys_.empty();
}

void ConsoleView::WatchFds(std::vector<WatchedFd>& fds) const {
  if (const int fd = KeyFd(); fd >= 0) fds.push_back({fd, false});
}

int Console::KeyFd() const {
  std::vector<WatchedFd> fds;
  unsigned generation = 0;
  for (const ConsoleView* view : {view_.get(), attach_.get()}) {
    if (!view) continue;
    view->WatchFds(fds);
    generation += view->WatchGeneration();
  }
  if (fds.empty()) return -1;
  if (fds.size() == 1 && !fds[0].writable) return fds[0].fd;
  if (epollFd_ >= 0 && fds == watched_ && generation == watchedGeneration_ &&
      viewEpoch_ == watchedEpoch_) {
    return epollFd_;
  }
  // Built anew: a descriptor closed and its number given to a new one would otherwise
  // look unchanged while the kernel has dropped it from the set.
  if (epollFd_ >= 0) close(epollFd_);
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  watched_.clear();
  if (epollFd_ < 0) return fds[0].fd;
  for (const WatchedFd& w : fds) {
    epoll_event ev{};
    ev.events = w.writable ? EPOLLIN | EPOLLOUT : EPOLLIN;
    ev.data.fd = w.fd;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, w.fd, &ev);
  }
  watched_ = fds;
  watchedGeneration_ = generation;
  watchedEpoch_ = viewEpoch_;
  return epollFd_;
}

void Console::PushKey(std::string key) {
  keys_.push_back({std::move(key), nullptr});
}

bool Console::RunShellOnAttachedConsole() {
  return attach_ && lastKeyFrom_ == attach_.get() && attach_->RunShell();
}

void Console::Refresh() {
  // The attach point carries the bell count in its frames.
  if (attach_) attach_->Draw(Screen);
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

void Console::Forget(const ConsoleView* view) {
  if (lastKeyFrom_ == view) lastKeyFrom_ = nullptr;
  for (Key& key : keys_) {
    if (key.from == view) key.from = nullptr;
  }
}

void Console::SetView(std::unique_ptr<ConsoleView> view) {
  Forget(view_.get());
  ++viewEpoch_;
  view_ = std::move(view);
  bellsRung_ = Screen.BellCount;
  Refresh();
}

void Console::SetAttachView(std::unique_ptr<ConsoleView> view) {
  Forget(attach_.get());
  ++viewEpoch_;
  attach_ = std::move(view);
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
  // Another door draws there: this one runs headless (and can be attached to).
  if (terminal->device &&
      LockTerminal(*terminal->device, terminal->lock) == TerminalLockResult::HeldByAnother) {
    if (terminal->owned) close(terminal->inFd);
    return;
  }
  std::unique_ptr<ConsoleView> view = OpenCursesView(terminal->inFd, terminal->outFd);
  if (!view) {
    if (terminal->owned) close(terminal->inFd);
    return;
  }
  Terminal = std::move(*terminal);
  TheConsole().SetView(std::move(view));
}

void CloseSysopConsole() {
  TheConsole().Refresh();  // the view leaves the last screen in view: it must be drawn
  // An attached console gets the last screen and the word that the call is over.
  TheConsole().SetAttachView(nullptr);
  TheConsole().SetView(nullptr);
  if (Terminal.owned) close(Terminal.inFd);
  // The lock goes only after curses has given the terminal its modes back.
  Terminal = {};
}

int SysopTerminalInFd() {
  return Terminal.inFd;
}
int SysopTerminalOutFd() {
  return Terminal.outFd;
}
