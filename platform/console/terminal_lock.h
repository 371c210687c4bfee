// A terminal serves one door at a time.  The door that draws on a terminal holds an
// exclusive lock on the terminal's own device node, so every door that finds the same
// terminal (through its standard input, /dev/tty or standard error) meets the same lock,
// and the kernel lets it go when the holder ends however it ends.
#pragma once
#include <sys/types.h>

#include <memory>

class TerminalLock {
 public:
  explicit TerminalLock(int fd) : fd_(fd) {}
  ~TerminalLock();
  TerminalLock(const TerminalLock&) = delete;
  TerminalLock& operator=(const TerminalLock&) = delete;

 private:
  int fd_;
};

enum class TerminalLockResult { Taken, HeldByAnother, Unlockable };

// Tries to take the terminal whose device number is dev.  Unlockable: its device node
// cannot be found or opened (the door then uses it unlocked, as a lone door would).
TerminalLockResult LockTerminal(dev_t dev, std::unique_ptr<TerminalLock>& lock);
