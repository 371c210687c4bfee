// A whole call of the real door on a pseudo-terminal, timed against the waits the door
// must make anyway (two seconds for the ANSI probe, three on the qualified ending's
// screen).  What it spends beyond them is its own cost; the best of three runs is
// reported and must stay under 100 ms.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Seconds from start to exit of one call; -1 when the call went wrong.
double OneCall(const std::string& binary, const fs::path& node) {
  auto start = std::chrono::steady_clock::now();
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return -1;
  if (pid == 0) {
    if (chdir(node.c_str()) != 0) _exit(127);
    execl(binary.c_str(), binary.c_str(), "door.cfg", "FD", static_cast<char*>(nullptr));
    _exit(127);
  }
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
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
            seen.find("For Your Participation!") != std::string::npos &&
            ReadAll(node / "DOOR.SYS").find("\r\n20\r\n") != std::string::npos;
  return ok ? seconds : -1;
}

}  // namespace

int main() {
  const char* binary = std::getenv("POSTMETER_BINARY");
  const char* source = std::getenv("POSTMETER_SOURCE_DIR");
  if (!binary || !source) {
    std::fprintf(stderr, "set POSTMETER_BINARY and POSTMETER_SOURCE_DIR\n");
    return 2;
  }
  const double mandated = 2.0 + 3.0;
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    fs::path node = MakeNode(fs::path(source) / "examples" / "node");
    double t = OneCall(binary, node);
    fs::remove_all(node);
    if (t < 0) {
      std::fprintf(stderr, "call %d did not complete as a qualified call\n", run + 1);
      return 1;
    }
    if (t < best) best = t;
  }
  const double overhead_ms = (best - mandated) * 1000.0;
  std::printf(
      "whole call: %.3f s for %.1f s of mandated waits; the door's own time %.1f ms "
      "(ratio %.4f)\n",
      best, mandated, overhead_ms, best / mandated);
  return overhead_ms < 100.0 ? 0 : 1;
}
