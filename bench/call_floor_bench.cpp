// A whole call of the shipped (statically linked) door against the floor: the least any
// program can spend on the same call.  The door runs as a BBS starts it, on a
// pseudo-terminal, for a remote caller below the ratio whose terminal answers the ANSI
// probe as a code-page-437 one; the caller presses Enter at the key prompt and reads on
// until the door is gone.  The floor is a C program built here with `cc -O2 -static` that
// puts the same pseudo-terminal in raw mode, writes the bytes the door wrote before the key,
// reads one key, writes the rest and exits.  A second floor does the same and then what
// every door must do besides: it reads the drop file and writes the door's new one back in
// the one way that leaves the old file whole whatever happens (a new file, fsync, rename
// over the old one, fsync of the directory).  On a disk file system that write-back costs
// about as much as the whole bare floor, so the door's own overhead is judged against the
// second floor.  Three ratios: the processor time of the whole call (user + system, from
// wait4) against the floor that writes back, bound 2.0; the same against the bare floor,
// shown and held at 3.5 so that a regression still fails; the peak resident memory
// (VmHWM) at the key prompt against the bare floor, bound 1.4.  Door and floor calls
// alternate; each figure is the median of seven.  A miss is measured afresh, up to three
// times, since a busy machine can slow one program more than the other.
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
constexpr double MaxCpuRatio = 2.0;      // against the floor that writes the drop file back
constexpr double MaxBareCpuRatio = 3.5;  // against the bare floor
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

// The floor program's source: raw mode, the door's bytes before the key, one key, the rest;
// with writeBack, then DOOR.SYS read and replaced by writeBack the safe way.
std::string FloorSource(const std::string& before, const std::string& after,
                        const std::string& writeBack) {
  std::string source =
      "#include <fcntl.h>\n#include <stdio.h>\n#include <termios.h>\n#include <unistd.h>\n"
      "static const char before[] = " +
      CString(before) + ";\nstatic const char after[] = " + CString(after) +
      ";\nstatic const char back[] = " + CString(writeBack) +
      ";\n"
      "static int put(int fd, const char* p, long n) {\n"
      "  while (n > 0) { long w = write(fd, p, n); if (w <= 0) return -1; "
      "p += w; n -= w; }\n"
      "  return 0;\n"
      "}\n"
      "int main(void) {\n"
      "  struct termios saved, raw;\n"
      "  char key;\n"
      "  if (tcgetattr(0, &saved) != 0) return 1;\n"
      "  raw = saved;\n"
      "  cfmakeraw(&raw);\n"
      "  if (tcsetattr(0, TCSANOW, &raw) != 0) return 1;\n"
      "  put(1, before, sizeof before - 1);\n"
      "  if (read(0, &key, 1) != 1) return 1;\n"
      "  put(1, after, sizeof after - 1);\n"
      "  tcsetattr(0, TCSADRAIN, &saved);\n";
  if (!writeBack.empty()) {
    source +=
        "  char drop[4096];\n"
        "  int fd = open(\"DOOR.SYS\", O_RDONLY);\n"
        "  if (fd < 0 || read(fd, drop, sizeof drop) <= 0) return 1;\n"
        "  close(fd);\n"
        "  fd = open(\"DOOR.SYS.new\", O_WRONLY | O_CREAT | O_EXCL, 0644);\n"
        "  if (fd < 0 || put(fd, back, sizeof back - 1) != 0 || fsync(fd) != 0) return 1;\n"
        "  if (close(fd) != 0 || rename(\"DOOR.SYS.new\", \"DOOR.SYS\") != 0) return 1;\n"
        "  fd = open(\".\", O_RDONLY | O_DIRECTORY);\n"
        "  if (fd < 0 || fsync(fd) != 0) return 1;\n"
        "  close(fd);\n";
  }
  return source + "  return 0;\n}\n";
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
  double doorCpu = 0, floorCpu = 0, writingFloorCpu = 0;
  long doorPeak = 0, floorPeak = 0;
};

// Door, floor and writing floor in turn; the drop file is put back before each call that
// reads it, so every call is the same one.
bool Measure(const char* door, const fs::path& node, const std::string& drop, const fs::path& floor,
             const fs::path& writingFloor, const std::string& floorMarker, Figures& f) {
  const char* doorArgv[] = {door, "door.cfg", "FD", nullptr};
  const std::string floorPath = floor.string(), writingPath = writingFloor.string();
  const char* floorArgv[] = {floorPath.c_str(), nullptr};
  const char* writingArgv[] = {writingPath.c_str(), nullptr};
  std::vector<double> doorCpu, floorCpu, writingCpu;
  std::vector<long> doorPeak, floorPeak;
  for (int i = 0; i < Calls; ++i) {
    std::ofstream(node / "DOOR.SYS", std::ios::binary) << drop;
    Call d, l, w;
    if (!OneCall(node, doorArgv, kPrompt, d)) {
      std::printf("a door call did not reach its key prompt and end with exit code 0\n");
      return false;
    }
    if (!OneCall(node, floorArgv, floorMarker, l)) {
      std::printf("a floor call did not run through\n");
      return false;
    }
    std::ofstream(node / "DOOR.SYS", std::ios::binary) << drop;
    if (!OneCall(node, writingArgv, floorMarker, w)) {
      std::printf("a call of the floor that writes back did not run through\n");
      return false;
    }
    doorCpu.push_back(d.cpuMs);
    doorPeak.push_back(d.peakKib);
    floorCpu.push_back(l.cpuMs);
    floorPeak.push_back(l.peakKib);
    writingCpu.push_back(w.cpuMs);
  }
  f = {Median(doorCpu), Median(floorCpu), Median(writingCpu), Median(doorPeak), Median(floorPeak)};
  return true;
}

// Builds a floor program from its source; false (said) when the compiler fails.
bool BuildFloor(const char* cc, const fs::path& dir, const char* name, const std::string& source) {
  const fs::path c = dir / (std::string(name) + ".c");
  std::ofstream(c) << source;
  const std::string build =
      std::string(cc) + " -O2 -static -o '" + (dir / name).string() + "' '" + c.string() + "'";
  if (std::system(build.c_str()) == 0) return true;
  std::printf("the floor program did not build: %s\n", build.c_str());
  return false;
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
    std::ifstream back(node / "DOOR.SYS", std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(back)), {});
    back.close();
    const fs::path floor = dir / "floor", writingFloor = dir / "floor-writing";
    if (written.empty() || written == drop) {
      std::printf("the sample call wrote no new drop file back\n");
    } else if (BuildFloor(cc, dir, "floor", FloorSource(sample.before, sample.after, "")) &&
               BuildFloor(cc, dir, "floor-writing",
                          FloorSource(sample.before, sample.after, written))) {
      std::printf("the screen: %d lines (%zu bytes) before the key, %d (%zu bytes) after\n",
                  Lines(sample.before), sample.before.size(), Lines(sample.after),
                  sample.after.size());
      const std::string marker = sample.before.substr(sample.before.size() - 16);
      for (int attempt = 1; attempt <= Attempts; ++attempt) {
        Figures f;
        if (!Measure(portable, node, drop, floor, writingFloor, marker, f)) break;
        const double cpu = f.doorCpu / f.writingFloorCpu;
        const double bare = f.doorCpu / f.floorCpu;
        const double peak = static_cast<double>(f.doorPeak) / static_cast<double>(f.floorPeak);
        const bool ok = cpu <= MaxCpuRatio && bare <= MaxBareCpuRatio && peak <= MaxPeakRatio;
        std::printf(
            "whole call, processor time: door %.2f ms; floor that writes the drop file back "
            "%.2f ms, ratio %.2f (bound %.1f); bare floor %.2f ms, ratio %.2f (bound %.1f); "
            "peak memory at the key prompt: door %ld KiB, floor %ld KiB, ratio %.2f (bound "
            "%.1f)%s\n",
            f.doorCpu, f.writingFloorCpu, cpu, MaxCpuRatio, f.floorCpu, bare, MaxBareCpuRatio,
            f.doorPeak, f.floorPeak, peak, MaxPeakRatio, ok ? "" : "  MISSED");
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
