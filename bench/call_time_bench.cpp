// A whole call of the real door, timed against the waits the door must make anyway (two
// seconds for the ANSI probe, three on the qualified ending's screen).  What it spends
// beyond them is its own cost.  The caller is on a pseudo-terminal, then on a TCP socket
// (telnet); for each, the median of five calls is reported and must stay under 100 ms.
// The bound has slack rather than retries: a quiet machine measures 10 to 20 ms, and a
// median of five already sets a stray slow call aside.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The sample node, as a remote caller at level 15 with 4 posts in 40 logons (qualified).
fs::path MakeNode(const fs::path& sample) {
  std::string tmpl = (fs::temp_directory_path() / "pm-calltime.XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  for (const auto& e : fs::directory_iterator(sample))
    fs::copy(e.path(), dir / e.path().filename());
  std::string drop = ReadAll(sample / "DOOR.SYS");
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < drop.size();) {
    size_t end = drop.find("\r\n", pos);
    lines.push_back(drop.substr(pos, end - pos));
    pos = end + 2;
  }
  lines[0] = "COM1:";
  lines[14] = "15";
  lines[15] = "40";
  lines[51] = "4";
  std::ofstream out(dir / "DOOR.SYS", std::ios::binary);
  for (const auto& l : lines) out << l << "\r\n";
  return dir;
}

// A door started on the caller's line: its process and the caller's end of the line.
struct Started {
  pid_t pid = -1;
  int caller = -1;
};

[[noreturn]] void RunDoor(const std::string& binary, const fs::path& node) {
  if (chdir(node.c_str()) != 0) _exit(127);
  execl(binary.c_str(), binary.c_str(), "door.cfg", "FD", static_cast<char*>(nullptr));
  _exit(127);
}

Started OnPty(const std::string& binary, const fs::path& node) {
  Started s;
  s.pid = forkpty(&s.caller, nullptr, nullptr, nullptr);
  if (s.pid == 0) RunDoor(binary, node);
  return s;
}

// The BBS's way with a telnet caller: the accepted socket is the door's standard input
// and output.  The door gets no terminal, so no sysop console either.
Started OnSocket(const std::string& binary, const fs::path& node) {
  Started s;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener >= 0) close(listener);
    return s;
  }
  s.caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int line =
      s.caller >= 0 && connect(s.caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
          ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)
          : -1;
  close(listener);
  if (line < 0) {
    if (s.caller >= 0) close(s.caller);
    s.caller = -1;
    return s;
  }
  s.pid = fork();
  if (s.pid == 0) {
    setsid();
    const int null = open("/dev/null", O_WRONLY);
    if (dup2(line, 0) < 0 || dup2(line, 1) < 0 || null < 0 || dup2(null, 2) < 0) _exit(127);
    RunDoor(binary, node);
  }
  close(line);
  return s;
}

// Seconds from start to exit of one call; -1 when the call went wrong.
double OneCall(const std::string& binary, const fs::path& node,
               Started (*start)(const std::string&, const fs::path&)) {
  auto begin = std::chrono::steady_clock::now();
  const Started s = start(binary, node);
  if (s.pid <= 0 || s.caller < 0) {
    if (s.caller >= 0) close(s.caller);
    return -1;
  }
  const int master = s.caller;
  const pid_t pid = s.pid;
  std::string seen;
  bool answered = false;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    if (!answered && seen.find("\x1b[6n") != std::string::npos) {
      answered = true;
      const char reply[] = "\x1b[1;1R";
      if (write(master, reply, sizeof reply - 1) < 0) break;
    }
  }
  // The line has ended: the caller hangs up, as a telnet client does on the door's end.
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
            seen.find("For Your Participation!") != std::string::npos &&
            ReadAll(node / "DOOR.SYS").find("\r\n20\r\n") != std::string::npos;
  return ok ? seconds : -1;
}

// The door's own time per call, beyond the mandated waits.
constexpr double kBoundMs = 100.0;

struct Line {
  const char* name;
  Started (*start)(const std::string&, const fs::path&);
};

}  // namespace

int main() {
  const char* binary = std::getenv("POSTMETER_BINARY");
  const char* source = std::getenv("POSTMETER_SOURCE_DIR");
  if (!binary || !source) {
    std::fprintf(stderr, "set POSTMETER_BINARY and POSTMETER_SOURCE_DIR\n");
    return 2;
  }
  const double mandated = 2.0 + 3.0;
  const int runs = 5;
  bool ok = true;
  for (const Line& line : {Line{"pseudo-terminal", OnPty}, Line{"TCP socket", OnSocket}}) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
      fs::path node = MakeNode(fs::path(source) / "examples" / "node");
      double t = OneCall(binary, node, line.start);
      fs::remove_all(node);
      if (t < 0) {
        std::fprintf(stderr, "call %d on a %s did not complete as a qualified call\n", run + 1,
                     line.name);
        return 1;
      }
      times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double overhead_ms = (median - mandated) * 1000.0;
    const bool missed = overhead_ms >= kBoundMs;
    std::printf(
        "whole call on a %s: median %.3f s of %d (%.3f to %.3f) for %.1f s of mandated waits; "
        "the door's own time %.1f ms (ratio %.4f, bound %.0f ms)%s\n",
        line.name, median, runs, times.front(), times.back(), mandated, overhead_ms,
        median / mandated, kBoundMs, missed ? "  MISSED" : "");
    ok = ok && !missed;
  }
  return ok ? 0 : 1;
}
