// What a console that floods keys costs the door and its caller: the real door on a
// pseudo-terminal, in a sysop chat opened by a console that then sends F1 (no hot key) as
// fast as its socket takes it, for 10 seconds.  Meanwhile the caller types a letter every
// 200 ms.  Reported: the keys sent, the door's resident memory before and its peak
// (VmHWM) during the flood, the caller's worst and median key-to-echo time, and how long
// the sysop's Esc after the flood took to end the chat.  Bounds, each with a lot of room
// for a busy machine (a missed round is measured afresh, up to three times): peak at most
// 4 MiB above the start, worst echo under 250 ms, the chat ended within 1 s.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/pty_program.h"
#include "bench/remote_node.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double FloodSeconds = 10;

bool SendRecord(int fd, const std::string& record) {
  return send(fd, record.data(), record.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(record.size());
}

struct Round {
  long keys = 0;
  long startKib = 0, peakKib = 0;
  double worstEcho = 0, medianEcho = 0, escSeconds = 0;
  bool ok = false;
};

Round Measure(const fs::path& node, const fs::path& runtime, const char* binary) {
  Round r;
  const char* argv[] = {binary, "door.cfg", "FD", nullptr};
  PtyProgram door(node, argv);
  if (!door.WaitFor("PRESS [ANY] KEY", 30)) {
    std::printf("the door never reached its prompt\n");
    return r;
  }
  door.Pump(0.5);
  std::string point;
  // The door's socket, in its node's directory.
  for (const auto& e : fs::recursive_directory_iterator(runtime / "postmeter")) {
    if (e.is_socket()) point = e.path().string();
  }
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, point.c_str(), sizeof addr.sun_path - 1);
  char frame[8192];
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      !SendRecord(fd, "A/dev/bench") || recv(fd, frame, sizeof frame, 0) <= 0 ||
      !SendRecord(fd, std::string("K\0D", 3)) || !door.WaitFor("Sysop CHAT Active", 10)) {
    std::printf("the console could not open a chat\n");
    close(fd);
    return r;
  }
  door.Pump(0.2);
  r.startKib = StatusKib(door.pid, "VmRSS");
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  timeval tick{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tick, sizeof tick);
  std::thread flood([&] {
    const std::string f1("K\0;", 3);
    while (!stop) {
      if (SendRecord(fd, f1)) ++sent;
    }
  });
  std::vector<double> echoes;
  const auto end = Clock::now() + std::chrono::duration<double>(FloodSeconds);
  char letter = 'a';
  while (Clock::now() < end) {
    const size_t from = door.out.size();
    const auto typed = Clock::now();
    (void)!write(door.master, &letter, 1);
    if (!door.WaitFor(std::string(1, letter), 5, from)) break;
    echoes.push_back(std::chrono::duration<double>(Clock::now() - typed).count());
    r.peakKib = std::max(r.peakKib, StatusKib(door.pid, "VmHWM"));
    letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
    const auto next = typed + std::chrono::milliseconds(200);
    while (Clock::now() < next) door.Pump(0.02);
  }
  stop = true;
  flood.join();
  r.keys = sent;
  r.peakKib = std::max(r.peakKib, StatusKib(door.pid, "VmHWM"));
  const size_t from = door.out.size();
  const auto esc = Clock::now();
  timeval none{0, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  const bool ended = SendRecord(fd, "K\x1b") && door.WaitFor("Sysop CHAT Ended", 10, from);
  r.escSeconds = std::chrono::duration<double>(Clock::now() - esc).count();
  close(fd);
  if (echoes.empty() || !ended) {
    std::printf("the caller was not answered (%zu echoes) or the chat did not end\n",
                echoes.size());
    return r;
  }
  std::sort(echoes.begin(), echoes.end());
  r.worstEcho = echoes.back();
  r.medianEcho = echoes[echoes.size() / 2];
  std::printf(
      "flood of %ld keys in %.0f s: door VmRSS %ld KiB before, VmHWM %ld KiB peak (+%ld); "
      "caller's key-to-echo over %zu keys: median %.1f ms, worst %.1f ms; Esc after the "
      "flood ended the chat in %.1f ms\n",
      r.keys, FloodSeconds, r.startKib, r.peakKib, r.peakKib - r.startKib, echoes.size(),
      r.medianEcho * 1000, r.worstEcho * 1000, r.escSeconds * 1000);
  std::fflush(stdout);
  r.ok = r.peakKib - r.startKib <= 4096 && r.worstEcho < 0.25 && r.escSeconds < 1.0;
  return r;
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
  const fs::path node = RemoteSampleNode(source, "pm-attachflood", dir);
  int code = 1;
  for (int attempt = 1; attempt <= 3 && code != 0; ++attempt) {
    if (Measure(node, dir, binary).ok) code = 0;
    if (code != 0) std::printf("round %d missed a bound\n", attempt);
  }
  std::printf(
      "limits: VmHWM at most 4096 KiB above the start, worst echo < 250 ms, chat ended "
      "< 1 s\n");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return code;
}
