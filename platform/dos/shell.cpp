// The sysop's interactive shell, run on the sysop's terminal (never the caller's line):
// the door's own, or the terminal of the console attached to it.
#include "platform/dos/shell.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/errors.h"
#include "platform/line/carrier.h"

namespace {

// Puts the console back in curses mode however the shell ended.
struct SuspendedConsole {
  SuspendedConsole() { TheConsole().Suspend(); }
  ~SuspendedConsole() { TheConsole().Resume(); }
};

// Signal dispositions the door changes (SIGPIPE ignored, SIGINT ignored while waiting)
// survive exec; the shell starts with the defaults.
void ChildDefaults() {
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGTERM}) {
    signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The shell gets the sysop's terminal and nothing else: no copy of the caller's line
// (a socket or port the BBS handed over without close-on-exec) leaks into it.
void CloseAllBut(int keep) {
  if (keep > 3) close_range(3, static_cast<unsigned>(keep) - 1, 0);
  if (close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0) return;
  const long limit = sysconf(_SC_OPEN_MAX);
  for (long fd = keep + 1; fd < (limit > 0 ? limit : 1024); ++fd) close(static_cast<int>(fd));
}

// A shell with job control takes the terminal's foreground; take it back, or the next
// write to the terminal would stop the door.
void ReclaimForeground(int fd) {
  if (fd < 0 || !isatty(fd)) return;
  if (tcgetsid(fd) != getsid(0)) return;  // not our controlling terminal
  const pid_t group = getpgrp();
  if (tcgetpgrp(fd) == group) return;
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetpgrp(fd, group);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// How long a shell that was hung up on may take to go before the door goes on without it.
constexpr int HangUpGraceMillis = 500;

// Waits for the child to end, or for stopFd; true when it ended (status filled in).
bool WaitChild(pid_t pid, int stopFd, int& status) {
  const int pidFd = stopFd < 0 ? -1 : static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidFd >= 0) {
    pollfd fds[2] = {{pidFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    close(pidFd);
    if (!(fds[0].revents & POLLIN) && (fds[1].revents & POLLIN)) return false;
  } else if (stopFd >= 0) {
    // No process descriptor (an old kernel): a signal still ends waitpid().
    pollfd stop{stopFd, POLLIN, 0};
    for (;;) {
      if (waitpid(pid, &status, 0) == pid) return true;
      if (errno != EINTR) return true;
      if (poll(&stop, 1, 0) == 1) return false;
    }
  }
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// The shell (and the jobs of its process group) as a terminal's hang-up leaves them: they
// get SIGHUP, the shell a moment to go; one that stays on is left to itself.
void HangUpShell(pid_t pid) {
  kill(-pid, SIGHUP);
  kill(pid, SIGHUP);
  kill(-pid, SIGCONT);
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidFd >= 0) {
    pollfd p{pidFd, POLLIN, 0};
    poll(&p, 1, HangUpGraceMillis);
    close(pidFd);
  }
  waitpid(pid, nullptr, WNOHANG);
}

}  // namespace

void RunInteractiveShell() {
  // F5 pressed on an attached console: the shell runs over there.
  if (TheConsole().RunShellOnAttachedConsole()) return;
  const int in = SysopTerminalInFd();
  const int out = SysopTerminalOutFd();
  // Without a sysop's terminal there is nobody to type; a shell on the caller's line
  // would hand the caller the machine.
  if (in < 0 || out < 0) return;
  SuspendedConsole suspended;
  // SIGTERM or SIGHUP from the BBS ends the call even now; the caller's carrier is not
  // looked at until the shell is over.
  RunShellOnTerminal(in, out, CarrierWakeFd());
}

bool RunShellOnTerminal(int in, int out, int stopFd) {
  std::string shell = "/bin/sh";
  if (const char* env = std::getenv("SHELL"); env && *env) shell = env;

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) ThrowSystemError(errno);

  // Ctrl-C at the shell's prompt is for the shell, as system() arranges.
  struct sigaction ignore = {};
  struct sigaction oldInt = {};
  struct sigaction oldQuit = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);

  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    ChildDefaults();
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    CloseAllBut(report[1]);
    const char* argv[] = {shell.c_str(), nullptr};
    execv(shell.c_str(), const_cast<char* const*>(argv));
    if (shell != "/bin/sh") {
      const char* fallback[] = {"/bin/sh", nullptr};
      execv("/bin/sh", const_cast<char* const*>(fallback));
    }
    const int err = errno;
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  const int forkErr = errno;
  close(report[1]);
  int execErr = 0;
  bool ended = true;
  if (pid > 0) {
    int status = 0;
    ended = WaitChild(pid, stopFd, status);
    if (!ended) HangUpShell(pid);
    ssize_t got;
    while ((got = read(report[0], &execErr, sizeof execErr)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof execErr)) execErr = 0;
  }

  close(report[0]);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  ReclaimForeground(out);
  if (pid < 0) ThrowSystemError(forkErr);
  if (execErr != 0) ThrowSystemError(execErr);
  return ended;
}
