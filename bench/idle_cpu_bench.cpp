// The input loop at rest on the real caller's line.  A child process is a door waiting at
// its key prompt: the stdio line backend on a pseudo-terminal, a headless console, the
// carrier event on.  Nobody types.  For 60 seconds from the prompt, the child's wake-ups
// (voluntary context switches) and processor time are set against the wall time.  The
// minute holds every moment an idle prompt has: two status refreshes, the time limit's
// minute (with one of them), and an idle re-open window of the port, which wakes the door
// four times (two re-opens, each a wait and a two-second pause): six wake-ups.  Bounds: at
// most nine wake-ups in the minute (0.15 a second: a stray scheduler wake-up or two on a
// busy machine is no fault, a check every second is 60), processor over wall time below
// 0.0001 (six wake-ups cost about 0.9 ms of the minute on a quiet machine and up to half
// as much again on a busy one; any busy wait costs far more than 6 ms).
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "framework/endcall.h"
#include "framework/input.h"
#include "platform/dos/clock.h"
#include "platform/dos/errors.h"
#include "platform/line/carrier.h"
#include "platform/line/line.h"

namespace {

constexpr double MeasuredSeconds = 60.0;
constexpr double MaxWakeupsPerSecond = 0.15;
constexpr double MaxCpuRatio = 0.0001;

// The door side: what start-up leaves for a remote caller, then the key prompt.
[[noreturn]] void Door() {
  ResetAllState();
  Caller.LocalMode = 0;
  Caller.ConnectSpeed = "38400";
  Caller.ComPort = 1;
  Caller.LocalDisplay = -1;
  Caller.AnsiActive = -1;
  Caller.MinutesLeft = 60;
  Start.UseFossil = 1;
  Time.DoorStartMinute = static_cast<int16_t>(MinuteOfDayNow());
  InstallLineSignals();
  SerialOpen(Caller.ComPort, Start.FossilAnswer, 8, 0, 0, 3, 1);
  if (Start.FossilAnswer != FossilSignature) _exit(3);
  CarrierEventOn(CarrierHandler);
  int code = 0;
  try {
    PAUSE();
  } catch (const ProgramExit& e) {
    code = e.code == 0 ? 4 : e.code;  // an ending before the key is a failure here
  }
  SerialClose();
  _exit(code);
}

struct Usage {
  long wakeups = -1;
  double cpu = -1;  // seconds
};

// The child's voluntary context switches and its time on a processor (nanoseconds).
Usage UsageOf(pid_t pid) {
  Usage u;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.wakeups = std::stol(line.substr(24));
  }
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  if (sched >> ns) u.cpu = static_cast<double>(ns) / 1e9;
  return u;
}

// Reads what the door sends until `text` has come or the deadline passes; with text
// empty, simply drains until the deadline.
bool ReadUntil(int master, std::string& seen, const std::string& text,
               std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (!text.empty() && seen.find(text) != std::string::npos) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return text.empty();
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

int main() {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return 2;
  if (pid == 0) Door();

  using Clock = std::chrono::steady_clock;
  std::string seen;
  if (!ReadUntil(master, seen, "Press [ENTER] To Continue",
                 Clock::now() + std::chrono::seconds(30))) {
    std::printf("the door did not show its key prompt\n");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 1;
  }
  // The minute holds two status refreshes; one starting just before a half minute of the
  // clock would end just after the third, so such a start waits for the half minute.
  const double sinceHalfMinute = std::fmod(
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(),
      30.0);
  if (sinceHalfMinute > 29.0) {
    ReadUntil(master, seen, "",
              Clock::now() +
                  std::chrono::milliseconds(static_cast<int>((30.2 - sinceHalfMinute) * 1000)));
  }
  const Usage before = UsageOf(pid);
  const auto start = Clock::now();
  const bool alive = ReadUntil(master, seen, "",
                               start + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(MeasuredSeconds)));
  const Usage after = UsageOf(pid);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();

  // Enter ends the prompt; the door must still be there to take it.
  const bool sent = write(master, "\r", 1) == 1;
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  const bool answered = alive && sent && WIFEXITED(status) && WEXITSTATUS(status) == 0;

  const long wakeups = after.wakeups - before.wakeups;
  const double perSecond = static_cast<double>(wakeups) / wall;
  const double ratio = (after.cpu - before.cpu) / wall;
  if (!answered || before.wakeups < 0 || before.cpu < 0) {
    std::printf("the door did not wait at its prompt to the end (status %d)  MISSED\n", status);
    return 1;
  }
  const bool missed = perSecond > MaxWakeupsPerSecond || ratio >= MaxCpuRatio;
  std::printf(
      "idle key prompt on a pty: %.1f s wall, %ld wake-ups, %.4f per second (bound %.2f), "
      "%.6f s CPU, CPU/wall %.7f (bound %.5f)%s\n",
      wall, wakeups, perSecond, MaxWakeupsPerSecond, after.cpu - before.cpu, ratio, MaxCpuRatio,
      missed ? "  MISSED" : "");
  return missed ? 1 : 0;
}
