// A program on a pseudo-terminal of its own, for benchmarks that run the door or its
// console, and what /proc says of a process's memory.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

// A field of /proc/PID/status in KiB (VmRSS, VmHWM, ...); -1 when it is not there.
inline long StatusKib(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string key = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// argv run in dir on a new 80 x 25 pseudo-terminal; what it writes is kept in out.  It is
// killed when this goes.
struct PtyProgram {
  pid_t pid = -1;
  int master = -1;
  std::string out;

  PtyProgram(const std::filesystem::path& dir, const char* const* argv) {
    winsize size{25, 80, 0, 0};
    pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      execv(argv[0], const_cast<char* const*>(argv));
      _exit(127);
    }
  }
  ~PtyProgram() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
  }
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  // Reads for up to seconds, answering the ANSI probe; false once the program is gone.
  bool Pump(double seconds) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(seconds * 1000)) != 1) return true;
    char buffer[8192];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    out.append(buffer, static_cast<size_t>(n));
    if (const size_t at = out.find("\x1b[6n"); at != std::string::npos) {
      out.replace(at, 4, "");
      (void)!write(master, "\x1b[1;1R", 6);
    }
    return true;
  }
  // Whether text shows in out (from offset from on) within seconds.
  bool WaitFor(const std::string& text, double seconds, size_t from = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (out.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || !Pump(0.01)) return false;
    }
    return true;
  }
};
