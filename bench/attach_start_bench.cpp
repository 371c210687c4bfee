// What a board's other doors cost one door's start: the door (the portable program when
// it is built, else the shared one) on a pseudo-terminal as a remote caller, headless,
// up to its key prompt, in an attach directory that also holds M live attach points of
// other nodes (sockets listening in another process, each in its node's directory, as a
// thousand other doors' would be).
// Two figures at the prompt: the door's anonymous memory (RssAnon) and its CPU time so
// far (schedstat), each the median of several starts, M = 0 and the M of the table taken
// in turn.  Bounds at M = 4096 against M = 0: memory at most 1.10 times, CPU at most 1.25
// times; a miss is measured afresh, up to three times.  `attach_start_bench flat` puts
// the other points directly in the attach directory, as doors before the node
// directories kept them (for the figures of such a door).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/pty_program.h"
#include "bench/remote_node.h"
#include "bench/retry.h"

namespace fs = std::filesystem;

namespace {

constexpr int Starts = 9;
constexpr int Crowd = 4096;
constexpr double MaxMemoryRatio = 1.10;
constexpr double MaxCpuRatio = 1.25;

struct Figures {
  long anonKib = 0;
  double cpuMs = 0;
};

double CpuMs(pid_t pid) {
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  double nanos = 0;
  sched >> nanos;
  return nanos / 1e6;
}

// One door up to its key prompt with its attach points in runtime/postmeter.
bool OneStart(const char* binary, const fs::path& node, const fs::path& runtime, Figures& f) {
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const char* argv[] = {binary, "door.cfg", "FD", nullptr};
  PtyProgram door(node, argv);
  if (door.pid < 0 || !door.WaitFor("PRESS [ANY] KEY", 20)) return false;
  // The prompt is written before the door goes to sleep in its input wait.
  poll(nullptr, 0, 150);
  f.anonKib = StatusKib(door.pid, "RssAnon");
  f.cpuMs = CpuMs(door.pid);
  return f.anonKib > 0;
}

// Another process holding count listening attach points of nodes other than the door's,
// in dir; its pid, or -1.
pid_t HoldPoints(const fs::path& dir, int count, bool flat) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    struct stat st {};
    const std::string ns =
        stat("/proc/self/ns/pid", &st) == 0 ? std::to_string(st.st_ino) : std::string("0");
    for (int i = 0; i < count; ++i) {
      // Each in its node's directory, as doors keep them.
      const std::string nodeName = "node" + std::to_string(1000 + i);
      const fs::path node = dir / nodeName;
      if (!flat && mkdir(node.c_str(), 0700) != 0) _exit(1);
      const std::string name = ns + "." + std::to_string(getpid());
      const std::string path =
          flat ? (dir / (nodeName + "." + name)).string() : (node / name).string();
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
          listen(fd, 4) != 0) {
        _exit(1);
      }
    }
    (void)!write(ready[1], "r", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  const bool ok = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  if (!ok) {
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

template <typename T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The medians of Starts starts in each runtime directory, taken in turn.
bool Measure(const char* binary, const fs::path& node, const std::vector<fs::path>& runtimes,
             std::vector<Figures>& medians) {
  std::vector<std::vector<long>> anon(runtimes.size());
  std::vector<std::vector<double>> cpu(runtimes.size());
  for (int i = 0; i < Starts; ++i) {
    for (size_t r = 0; r < runtimes.size(); ++r) {
      Figures f;
      if (!OneStart(binary, node, runtimes[r], f)) return false;
      anon[r].push_back(f.anonKib);
      cpu[r].push_back(f.cpuMs);
    }
  }
  medians.clear();
  for (size_t r = 0; r < runtimes.size(); ++r) {
    medians.push_back({Median(anon[r]), Median(cpu[r])});
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool flat = argc > 1 && std::string(argv[1]) == "flat";
  const char* portable = std::getenv("POSTMETER_PORTABLE_BINARY");
  const char* shared = std::getenv("POSTMETER_BINARY");
  const char* source = std::getenv("POSTMETER_SOURCE_DIR");
  if (!shared || !source) {
    std::printf("set POSTMETER_BINARY and POSTMETER_SOURCE_DIR\n");
    return 2;
  }
  const char* binary = portable && access(portable, X_OK) == 0 ? portable : shared;
  fs::path dir;
  const fs::path node = RemoteSampleNode(source, "pm-attachstart", dir);
  // One runtime directory per M, each with M live points of other nodes.
  const std::vector<int> crowds{0, 256, 1024, Crowd};
  std::vector<fs::path> runtimes;
  std::vector<pid_t> holders;
  bool held = true;
  for (int m : crowds) {
    const fs::path runtime = dir / ("m" + std::to_string(m));
    fs::create_directories(runtime / "postmeter");
    fs::permissions(runtime / "postmeter", fs::perms::owner_all);
    runtimes.push_back(runtime);
    if (m > 0) {
      const pid_t holder = HoldPoints(runtime / "postmeter", m, flat);
      if (holder < 0) held = false;
      holders.push_back(holder);
    }
  }
  int code = 1;
  if (!held) {
    std::printf("could not hold the other doors' attach points\n");
  } else {
    std::vector<Figures> f;
    int attempt = 0;
    bool started = true;
    auto within = [&](const std::vector<Figures>& m) {
      return !m.empty() &&
             static_cast<double>(m.back().anonKib) <= MaxMemoryRatio * m.front().anonKib &&
             m.back().cpuMs <= MaxCpuRatio * m.front().cpuMs;
    };
    f = MeasureAfreshOnMiss(
        [&] {
          std::vector<Figures> m;
          if (!Measure(binary, node, runtimes, m)) started = false;
          return m;
        },
        [&](const std::vector<Figures>& m) { return !started || within(m); }, attempt);
    if (!started || f.size() != crowds.size()) {
      std::printf("the door never reached its key prompt\n");
    } else {
      std::printf("%s, at the key prompt, median of %d starts%s:\n",
                  binary == portable ? "portable (static)" : "shared libraries", Starts,
                  attempt > 1 ? (", measurement " + std::to_string(attempt)).c_str() : "");
      for (size_t i = 0; i < crowds.size(); ++i) {
        std::printf("  M = %4d other doors' points: RssAnon %ld KiB, CPU %.2f ms\n", crowds[i],
                    f[i].anonKib, f[i].cpuMs);
      }
      const double memory = static_cast<double>(f.back().anonKib) / f.front().anonKib;
      const double cpu = f.back().cpuMs / f.front().cpuMs;
      std::printf("M = %d against M = 0: memory x%.3f, CPU x%.3f\n", Crowd, memory, cpu);
      std::printf("limits: memory <= x%.2f, CPU <= x%.2f\n", MaxMemoryRatio, MaxCpuRatio);
      code = within(f) ? 0 : 1;
    }
  }
  for (pid_t holder : holders) {
    if (holder > 0) {
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return code;
}
