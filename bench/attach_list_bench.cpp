// `postmeter --attach` (the list) on a board whose doors do not all answer: N real doors,
// each on its own pseudo-terminal at its key prompt, one attach directory, S of them
// stopped (SIGSTOP: a door in a debugger, a frozen container).  The list's wall time from
// its start to its exit, and what it says: every door that answers listed with its
// caller, each stopped one as not answering.  Bound: 2.5 s in all (the list's own
// 2-second budget with room), whatever S is; a miss is measured afresh, up to three
// times.  Run with no arguments it is 64 doors, 3 stopped; `attach_list_bench N S` gives
// the other rows of the figure (`attach_list_bench N S once`: one measurement only).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/pty_program.h"
#include "bench/remote_node.h"
#include "bench/retry.h"

namespace fs = std::filesystem;

namespace {

constexpr double MaxListSeconds = 2.5;
constexpr int Wave = 256;

double NowSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A copy of the sample node as node `number`.
fs::path NodeCopy(const fs::path& sample, const fs::path& dir, int number) {
  const fs::path node = dir / ("node" + std::to_string(number));
  fs::copy(sample, node);
  std::ifstream in(node / "DOOR.SYS", std::ios::binary);
  std::string drop((std::istreambuf_iterator<char>(in)), {});
  in.close();
  // Line 4 is the node number.
  size_t at = 0;
  for (int line = 1; line < 4; ++line) at = drop.find("\r\n", at) + 2;
  drop.replace(at, drop.find("\r\n", at) - at, std::to_string(number));
  std::ofstream(node / "DOOR.SYS", std::ios::binary) << drop;
  return node;
}

struct Listing {
  double seconds = 0;
  int answered = 0;
  int notAnswering = 0;
  int lines = 0;
};

// One run of the list, its output read from a pipe.
Listing RunList(const char* binary) {
  Listing l;
  int out[2];
  if (pipe(out) != 0) return l;
  const double start = NowSeconds();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(out[0]);
    execl(binary, binary, "--attach", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  waitpid(pid, nullptr, 0);
  l.seconds = NowSeconds() - start;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    ++l.lines;
    if (line.find("Marlo Finch, level") != std::string::npos) ++l.answered;
    // (A door of an older version said "busy, no answer".)
    if (line.find(": not answering") != std::string::npos ||
        line.find(": busy, no answer") != std::string::npos) {
      ++l.notAnswering;
    }
  }
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  const char* binary = std::getenv("POSTMETER_BINARY");
  const char* source = std::getenv("POSTMETER_SOURCE_DIR");
  if (!binary || !source) {
    std::printf("set POSTMETER_BINARY and POSTMETER_SOURCE_DIR\n");
    return 2;
  }
  const int doors = argc > 1 ? std::atoi(argv[1]) : 64;
  const int stopped = argc > 2 ? std::atoi(argv[2]) : 3;
  const bool once = argc > 3 && std::string(argv[3]) == "once";
  if (doors < 1 || stopped < 0 || stopped > doors) {
    std::printf("usage: attach_list_bench [DOORS [STOPPED]]\n");
    return 2;
  }
  // A pseudo-terminal per door, and the list's own connections.
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);

  fs::path dir;
  const fs::path sample = RemoteSampleNode(source, "pm-attachlist", dir);
  int code = 1;
  {
    std::vector<std::unique_ptr<PtyProgram>> calls;
    bool started = true;
    // Started in waves, so that the machine is not swamped by a thousand starts at once,
    // and the first are still at their prompt (which times out) when the last get there.
    for (int first = 1; first <= doors && started; first += Wave) {
      const int last = std::min(doors, first + Wave - 1);
      for (int n = first; n <= last; ++n) {
        const fs::path node = NodeCopy(sample, dir, n);
        const char* doorArgv[] = {binary, "door.cfg", "FD", nullptr};
        calls.push_back(std::make_unique<PtyProgram>(node, doorArgv));
      }
      for (int n = first; n <= last && started; ++n) {
        started = calls[static_cast<size_t>(n - 1)]->WaitFor("PRESS [ANY] KEY", 60);
      }
    }
    const fs::path points = dir / "postmeter";
    auto published = [&] {
      int count = 0;
      std::error_code ec;
      for (auto it = fs::directory_iterator(points, ec); !ec && it != fs::directory_iterator();
           it.increment(ec)) {
        ++count;
      }
      return count;
    };
    for (int i = 0; i < 200 && started && published() < doors; ++i) poll(nullptr, 0, 50);
    if (!started || published() != doors) {
      std::printf("the doors never all reached their prompt (%d attach points of %d)\n",
                  published(), doors);
    } else {
      // The stopped ones spread over the board.
      for (int k = 0; k < stopped; ++k) {
        kill(calls[static_cast<size_t>(k * doors / stopped)]->pid, SIGSTOP);
      }
      int attempt = 0;
      const Listing l = MeasureAfreshOnMiss(
          [&] { return RunList(binary); },
          [&](const Listing& l) { return once || l.seconds <= MaxListSeconds; }, attempt);
      std::printf(
          "%d doors, %d stopped: the list took %.2f s; %d listed answering, %d not answering "
          "(%d lines)%s\n",
          doors, stopped, l.seconds, l.answered, l.notAnswering, l.lines,
          attempt > 1 ? (" after " + std::to_string(attempt) + " measurements").c_str() : "");
      std::printf(
          "limits: at most %.1f s; every door that answers listed (%d), each stopped "
          "one not answering (%d)\n",
          MaxListSeconds, doors - stopped, stopped);
      code = l.seconds <= MaxListSeconds && l.answered == doors - stopped &&
                     l.notAnswering == stopped && l.lines == doors
                 ? 0
                 : 1;
      for (auto& call : calls) kill(call->pid, SIGCONT);
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return code;
}
