// What an attached sysop's console costs the door while nobody types: the real door on a
// pseudo-terminal waits at its key prompt, first alone (headless, as a BBS runs it), then
// with `postmeter --attach` drawing it on a second pseudo-terminal.  For each phase the
// door's CPU over wall time, its wake-ups per second (voluntary context switches) and its
// peak resident memory (VmHWM) are reported side by side.  A console must add no CPU worth
// measuring, no wake-ups of its own and under a megabyte.  The bounds have slack rather
// than retries: both phases measure 0.00 wake-ups a second and a CPU/wall near 0 on a quiet
// machine, the console's memory about 0.2 MiB.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/pty_program.h"
#include "bench/remote_node.h"

namespace fs = std::filesystem;

namespace {

constexpr int PhaseSeconds = 10;

struct Usage {
  double cpu = 0;  // seconds
  long wakes = 0;
  long peakKib = 0;
};

Usage UsageOf(pid_t pid) {
  Usage u;
  // Time on the processor in nanoseconds: clock ticks are too coarse for a door that
  // sleeps.
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  double nanos = 0;
  sched >> nanos;
  u.cpu = nanos / 1e9;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.wakes = std::stol(line.substr(24));
    if (line.rfind("VmHWM:", 0) == 0) u.peakKib = std::stol(line.substr(6));
  }
  return u;
}

// The door's usage over one phase, keeping the programs' output drained meanwhile.
Usage Measure(pid_t door, PtyProgram& caller, PtyProgram* console, double& wall) {
  const Usage before = UsageOf(door);
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(PhaseSeconds);
  while (std::chrono::steady_clock::now() < end) {
    caller.Pump(0.05);
    if (console) console->Pump(0.05);
  }
  wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Usage after = UsageOf(door);
  after.cpu -= before.cpu;
  after.wakes -= before.wakes;
  return after;
}

}  // namespace

int main() {
  const char* binary = std::getenv("POSTMETER_BINARY");
  const char* source = std::getenv("POSTMETER_SOURCE_DIR");
  if (!binary || !source) {
    std::printf("set POSTMETER_BINARY and POSTMETER_SOURCE_DIR\n");
    return 2;
  }
  fs::path dir;
  const fs::path node = RemoteSampleNode(source, "pm-attachidle", dir);
  int code = 1;
  {
    const char* doorArgv[] = {binary, "door.cfg", "FD", nullptr};
    PtyProgram caller(node, doorArgv);
    if (!caller.WaitFor("PRESS [ANY] KEY", 30)) {
      std::printf("the door never reached its prompt\n");
    } else {
      caller.Pump(1);
      double aloneWall = 0, watchedWall = 0;
      const Usage alone = Measure(caller.pid, caller, nullptr, aloneWall);
      const double aloneRatio = alone.cpu / aloneWall;
      const double aloneRate = static_cast<double>(alone.wakes) / aloneWall;
      std::printf("door alone:      CPU/wall %.7f, %.2f wake-ups/s, VmHWM %ld KiB\n", aloneRatio,
                  aloneRate, alone.peakKib);
      std::fflush(stdout);
      const std::string pid = std::to_string(caller.pid);
      const char* consoleArgv[] = {binary, "--attach", "--pid", pid.c_str(), nullptr};
      PtyProgram console(dir, consoleArgv);
      if (!console.WaitFor("HOME=Help", 30)) {
        std::printf("the console never showed the call\n");
      } else {
        console.Pump(1);
        const Usage watched = Measure(caller.pid, caller, &console, watchedWall);
        const Usage client = UsageOf(console.pid);
        const double watchedRatio = watched.cpu / watchedWall;
        const double watchedRate = static_cast<double>(watched.wakes) / watchedWall;
        std::printf("door + console:  CPU/wall %.7f, %.2f wake-ups/s, VmHWM %ld KiB\n",
                    watchedRatio, watchedRate, watched.peakKib);
        std::printf("the console:     CPU %.4f s since it started, VmHWM %ld KiB\n", client.cpu,
                    client.peakKib);
        std::printf(
            "limits: CPU/wall < 0.001, wake-ups/s at most 0.5 more, VmHWM at most "
            "1024 KiB more\n");
        code = watchedRatio < 0.001 && watchedRate <= aloneRate + 0.5 &&
                       watched.peakKib <= alone.peakKib + 1024
                   ? 0
                   : 1;
      }
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return code;
}
