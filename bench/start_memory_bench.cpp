// The shipped program as a BBS starts it: the portable (statically linked) door on a
// pseudo-terminal, a remote caller below the ratio, headless.  Two figures: the time from
// the start (just before the fork) to the first byte on the caller's line, the median of
// eleven starts one after the other (each door is stopped at its first byte); and the peak
// resident memory (VmHWM) of a door that waits at its key prompt, the median of three.
// Bounds: 2.5 ms and 2.0 MiB; a miss is measured afresh, up to three times, since a busy
// machine can stall a start.  The starts follow each other because a processor woken from
// idle (here a virtual one) adds its own wake-up to the figure, which is no cost of the
// door's.  The program of the Debian package (linked against the shared libraries) is
// measured the same way for comparison, without a bound.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/pty_program.h"
#include "bench/remote_node.h"

namespace fs = std::filesystem;

namespace {

constexpr int Starts = 11;
constexpr int Waits = 3;
constexpr int Attempts = 1 + 3;
constexpr long MaxPeakKib = 2048;
constexpr double MaxFirstByteMs = 2.5;

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Figures {
  double firstByteMs = -1;
  long peakKib = -1;
};

// One call up to its first byte (or, with toPrompt, up to the key prompt); false when the
// door never got there.
bool OneCall(const char* binary, const fs::path& node, bool toPrompt, Figures& f) {
  winsize size{25, 80, 0, 0};
  int master = -1;
  const double start = NowMs();
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return false;
  if (pid == 0) {
    if (chdir(node.c_str()) != 0) _exit(127);
    execl(binary, binary, "door.cfg", "FD", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string out;
  bool prompt = false;
  const double deadline = start + 20000;
  while (NowMs() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    char buffer[8192];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    if (out.empty()) f.firstByteMs = NowMs() - start;
    out.append(buffer, static_cast<size_t>(n));
    if (!toPrompt) break;
    // The ANSI probe gets its answer, as from a caller's terminal.
    for (size_t at; (at = out.find("\x1b[6n")) != std::string::npos;) {
      out.replace(at, 4, "");
      (void)!write(master, "\x1b[1;1R", 6);
    }
    if (out.find("PRESS [ANY] KEY") != std::string::npos) {
      prompt = true;
      break;
    }
  }
  if (prompt) {
    // The prompt is written before the door goes to sleep in its input wait.
    poll(nullptr, 0, 200);
    f.peakKib = StatusKib(pid, "VmHWM");
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
  return toPrompt ? prompt && f.peakKib > 0 : f.firstByteMs >= 0;
}

template <typename T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool Measure(const char* binary, const fs::path& node, Figures& median) {
  std::vector<double> times;
  std::vector<long> peaks;
  for (int i = 0; i < Starts; ++i) {
    Figures f;
    if (!OneCall(binary, node, false, f)) return false;
    times.push_back(f.firstByteMs);
  }
  for (int i = 0; i < Waits; ++i) {
    Figures f;
    if (!OneCall(binary, node, true, f)) return false;
    peaks.push_back(f.peakKib);
  }
  median = {Median(times), Median(peaks)};
  return true;
}

}  // namespace

int main() {
  const char* portable = std::getenv("POSTMETER_PORTABLE_BINARY");
  const char* shared = std::getenv("POSTMETER_BINARY");
  const char* source = std::getenv("POSTMETER_SOURCE_DIR");
  if (!portable || !shared || !source) {
    std::printf("set POSTMETER_PORTABLE_BINARY, POSTMETER_BINARY and POSTMETER_SOURCE_DIR\n");
    return 2;
  }
  fs::path dir;
  const fs::path node = RemoteSampleNode(source, "pm-startmem", dir);
  int code = 1;
  Figures f;
  for (int attempt = 1; attempt <= Attempts; ++attempt) {
    if (!Measure(portable, node, f)) {
      std::printf("the portable door never reached its key prompt\n");
      break;
    }
    std::printf("portable (static): first byte %.2f ms, peak %ld KiB (%.2f MiB)\n", f.firstByteMs,
                f.peakKib, static_cast<double>(f.peakKib) / 1024);
    if (f.peakKib <= MaxPeakKib && f.firstByteMs <= MaxFirstByteMs) {
      code = 0;
      break;
    }
  }
  Figures d;
  if (Measure(shared, node, d)) {
    std::printf("shared libraries:  first byte %.2f ms, peak %ld KiB (%.2f MiB)\n", d.firstByteMs,
                d.peakKib, static_cast<double>(d.peakKib) / 1024);
  }
  std::printf("limits (portable): first byte <= %.1f ms, peak <= %ld KiB\n", MaxFirstByteMs,
              MaxPeakKib);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return code;
}
