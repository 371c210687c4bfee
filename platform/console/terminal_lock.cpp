// The terminal lock: flock on a descriptor of the terminal's device node opened here.
// A descriptor inherited from the shell would not do: two doors started from one shell
// share its open file, and flock sees one owner.
#include "platform/console/terminal_lock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

namespace {

bool IsDevice(const std::string& path, dev_t dev) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == dev;
}

// The device node of a terminal: a pseudo-terminal by its number, anything else (a
// virtual console, a serial port) by a look through /dev.
std::string DevicePath(dev_t dev) {
  const unsigned maj = major(dev), min = minor(dev);
  if (maj >= 136 && maj <= 143) {
    for (unsigned n : {min, (maj - 136) * 256 + min}) {
      const std::string path = "/dev/pts/" + std::to_string(n);
      if (IsDevice(path, dev)) return path;
    }
  }
  for (const char* dir : {"/dev", "/dev/pts"}) {
    DIR* d = opendir(dir);
    if (!d) continue;
    std::string found;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "tty" || name == "console" || name == "ptmx" || name[0] == '.') continue;
      const std::string path = std::string(dir) + "/" + name;
      if (IsDevice(path, dev)) {
        found = path;
        break;
      }
    }
    closedir(d);
    if (!found.empty()) return found;
  }
  return "";
}

}  // namespace

TerminalLock::~TerminalLock() {
  close(fd_);
}

TerminalLockResult LockTerminal(dev_t dev, std::unique_ptr<TerminalLock>& lock) {
  const std::string path = DevicePath(dev);
  if (path.empty()) return TerminalLockResult::Unlockable;
  // Non-blocking: a serial port must not wait for its carrier here.
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return TerminalLockResult::Unlockable;
  int rc;
  while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? TerminalLockResult::HeldByAnother : TerminalLockResult::Unlockable;
  }
  lock = std::make_unique<TerminalLock>(fd);
  return TerminalLockResult::Taken;
}
