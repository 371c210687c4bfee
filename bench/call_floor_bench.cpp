// A whole call of the shipped (statically linked) door against the floor: the least any
// program can spend on the same call.  The door runs as a BBS starts it, on a
// pseudo-terminal, for a remote caller below the ratio whose terminal answers the ANSI
// probe as a code-page-437 one; the caller presses Enter at the key prompt and reads on
// until the door is gone.  The floor is a C program built here with `cc -O2 -static` that
// puts the same pseudo-terminal in raw mode, writes the bytes the door wrote before the key,
// reads one key, writes the rest and exits.  Two ratios, door over floor: the processor
// time of the whole call (user + system, from wait4), and the peak resident memory (VmHWM)
// at the key prompt, bound 1.4.  The processor time aims at 2.0 but is bound at 3.5 for
// now: most of what is left is the kernel's work for the drop file's safe replacement, the
// activity log and the attach point, none of which the floor does.  Door and floor calls
// alternate; each figure
// is the median of seven.  A miss is measured afresh, up to three times, since a busy
// machine can slow one program more than the other.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/pty_program.h"
#include "bench/remote_node.h"

namespace fs = std::filesystem;

namespace {

constexpr int Calls = 7;
constexpr int Attempts = 1 + 3;
constexpr double AimCpuRatio = 2.0;
constexpr double MaxCpuRatio = 3.5;
constexpr double MaxPeakRatio = 1.4;
const char kPrompt[] = "PRESS [ANY] KEY";

struct Call {
  double cpuMs = -1;
  long peakKib = -1;
  std::string before, after;  // what the caller got before and after the key
};

double Ms(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// One call of argv in dir: waits for marker (the end of what comes before the key), reads
// the peak memory, presses Enter, reads until the program is gone.  False when it never
// showed the marker or did not end with exit code 0 within the time allowed.
bool OneCall(const fs::path& dir, const char* const* argv, const std::string& marker, Call& c) {
  PtyProgram p(dir, argv);
  if (p.pid <= 0 || !p.WaitFor(marker, 20)) return false;
  // The marker is written just before the program goes to sleep in its wait for the key.
  p.WaitFor("\x01never", 0.2);
  c.peakKib = StatusKib(p.pid, "VmHWM");
  c.before = p.out;
  if (write(p.master, "\r", 1) != 1) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (p.Pump(1)) {
    if (std::chrono::steady_clock::now() > end) return false;
  }
  c.after = p.out.substr(c.before.size());
  int status = 0;
  rusage usage{};
  const pid_t pid = p.pid;
  p.pid = -1;
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  c.cpuMs = Ms(usage.ru_utime) + Ms(usage.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && c.peakKib > 0;
}

std::string CString(const std::string& bytes) {
  std::string s = "\"";
  for (unsigned char b : bytes) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", b);
    s += octal;
  }
  return s + "\"";
}

// The floor program's source: raw mode, the door's bytes before the key, one key, the rest.
std::string FloorSource(const std::string& before, const std::string& after) {
  return "#include <termios.h>\n#include <unistd.h>\n"
         "static const char before[] = " +
         CString(before) + ";\nstatic const char after[] = " + CString(after) +
         ";\n"
         "static void put(const char* p, long n) {\n"
         "  while (n > 0) { long w = write(1, p, n); if (w <= 0) return; p += w; n -= w; }\n"
         "}\n"
         "int main(void) {\n"
         "  struct termios saved, raw;\n"
         "  char key;\n"
         "  if (tcgetattr(0, &saved) != 0) return 1;\n"
         "  raw = saved;\n"
         "  cfmakeraw(&raw);\n"
         "  if (tcsetattr(0, TCSANOW, &raw) != 0) return 1;\n"
         "  put(before, sizeof before - 1);\n"
         "  if (read(0, &key, 1) != 1) return 1;\n"
         "  put(after, sizeof after - 1);\n"
         "  tcsetattr(0, TCSADRAIN, &saved);\n"
         "  return 0;\n"
         "}\n";
}

template <typename T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int Lines(const std::string& s) {
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

struct Figures {
  double doorCpu = 0, floorCpu = 0;
  long doorPeak = 0, floorPeak = 0;
};

// Door and floor calls in turn; the drop file is put back before each door call, so every
// call is the same one.
bool Measure(const char* door, const fs::path& node, const std::string& drop, const fs::path& floor,
             const std::string& floorMarker, Figures& f) {
  const char* doorArgv[] = {door, "door.cfg", "FD", nullptr};
  const std::string floorPath = floor.string();
  const char* floorArgv[] = {floorPath.c_str(), nullptr};
  std::vector<double> doorCpu, floorCpu;
  std::vector<long> doorPeak, floorPeak;
  for (int i = 0; i < Calls; ++i) {
    std::ofstream(node / "DOOR.SYS", std::ios::binary) << drop;
    Call d, l;
    if (!OneCall(node, doorArgv, kPrompt, d)) {
      std::printf("a door call did not reach its key prompt and end with exit code 0\n");
      return false;
    }
    if (!OneCall(node, floorArgv, floorMarker, l)) {
      std::printf("a floor call did not run through\n");
      return false;
    }
    doorCpu.push_back(d.cpuMs);
    doorPeak.push_back(d.peakKib);
    floorCpu.push_back(l.cpuMs);
    floorPeak.push_back(l.peakKib);
  }
  f = {Median(doorCpu), Median(floorCpu), Median(doorPeak), Median(floorPeak)};
  return true;
}

}  // namespace

int main() {
  const char* portable = std::getenv("POSTMETER_PORTABLE_BINARY");
  const char* source = std::getenv("POSTMETER_SOURCE_DIR");
  const char* cc = std::getenv("POSTMETER_CC");
  if (!portable || !source) {
    std::printf("set POSTMETER_PORTABLE_BINARY and POSTMETER_SOURCE_DIR\n");
    return 2;
  }
  if (!cc || !*cc) cc = "cc";
  fs::path dir;
  const fs::path node = RemoteSampleNode(source, "pm-callfloor", dir);
  std::ifstream in(node / "DOOR.SYS", std::ios::binary);
  const std::string drop((std::istreambuf_iterator<char>(in)), {});
  in.close();
  int code = 1;
  // One call first, for the bytes the floor writes.
  Call sample;
  const char* doorArgv[] = {portable, "door.cfg", "FD", nullptr};
  if (!OneCall(node, doorArgv, kPrompt, sample) ||
      sample.after.find("Thank You For Using") == std::string::npos) {
    std::printf("the portable door's call did not run through to its goodbye\n");
  } else {
    std::ofstream(dir / "floor.c") << FloorSource(sample.before, sample.after);
    const fs::path floor = dir / "floor";
    const std::string build = std::string(cc) + " -O2 -static -o '" + floor.string() + "' '" +
                              (dir / "floor.c").string() + "'";
    if (std::system(build.c_str()) != 0) {
      std::printf("the floor program did not build: %s\n", build.c_str());
    } else {
      std::printf("the screen: %d lines (%zu bytes) before the key, %d (%zu bytes) after\n",
                  Lines(sample.before), sample.before.size(), Lines(sample.after),
                  sample.after.size());
      const std::string marker = sample.before.substr(sample.before.size() - 16);
      for (int attempt = 1; attempt <= Attempts; ++attempt) {
        Figures f;
        if (!Measure(portable, node, drop, floor, marker, f)) break;
        const double cpu = f.doorCpu / f.floorCpu;
        const double peak = static_cast<double>(f.doorPeak) / static_cast<double>(f.floorPeak);
        const bool ok = cpu <= MaxCpuRatio && peak <= MaxPeakRatio;
        std::printf(
            "whole call, processor time: door %.2f ms, floor %.2f ms, ratio %.2f (aim %.1f, "
            "bound %.1f); "
            "peak memory at the key prompt: door %ld KiB, floor %ld KiB, ratio %.2f (bound "
            "%.1f)%s\n",
            f.doorCpu, f.floorCpu, cpu, AimCpuRatio, MaxCpuRatio, f.doorPeak, f.floorPeak, peak,
            MaxPeakRatio, ok ? "" : "  MISSED");
        if (ok) {
          code = 0;
          break;
        }
      }
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return code;
}
