// SendText throughput against a plain write() loop on the same kind of descriptor, in the
// same run: a pseudo-terminal (the usual BBS hand-over), a telnet socket and a pipe, for
// short lines and for whole screens.  Prints the ratio raw time / SendText time (1.0 is
// as fast as write()) and fails when one falls below 0.4 in three measurements: the aim
// is 0.5, and a quiet machine measures 0.65 to 1.15; the bound leaves room for a busy one
// and still catches a line that copies or writes byte by byte.
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "platform/line/line.h"
#include "platform/line/line_fd.h"

namespace {

struct Pair {
  int line = -1;   // the door's end
  int far = -1;    // the caller's end
  int line2 = -1;  // the door's output when it differs (pipes)
  int keys = -1;   // the caller's keyboard end of a pipe, kept open
  void Close() {
    for (int fd : {line, far, line2, keys})
      if (fd >= 0) close(fd);
  }
};

Pair MakePty() {
  Pair p;
  openpty(&p.far, &p.line, nullptr, nullptr, nullptr);
  // Raw for the plain loop too, as the line makes it: no output processing on either side.
  termios raw{};
  tcgetattr(p.line, &raw);
  cfmakeraw(&raw);
  tcsetattr(p.line, TCSANOW, &raw);
  return p;
}
Pair MakeSocket() {
  int s[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, s);
  return {s[0], s[1], -1};
}
Pair MakePipe() {
  int keys[2], screen[2];
  pipe(keys);
  pipe(screen);
  Pair p;
  p.keys = keys[1];
  p.line = keys[0];
  p.line2 = screen[1];
  p.far = screen[0];
  return p;
}

// Reads the caller's end until `total` bytes arrived.
void Drain(int fd, size_t total) {
  static char buf[1 << 16];
  size_t got = 0;
  while (got < total) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
}

double Seconds(const std::function<void()>& send, int far, size_t total) {
  const auto start = std::chrono::steady_clock::now();
  std::thread caller(Drain, far, total);
  send();
  caller.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void WriteAllRaw(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
  }
}

constexpr double kBound = 0.4;

// A missed bound is measured afresh, up to this many times in all: a busy machine can
// starve one measurement, a slow line misses every one.
constexpr int Attempts = 3;

struct Figures {
  double raw, line;
  size_t bytes;
  double Ratio() const { return raw / line; }
};

// Best of three for each side, alternating, so that both see the same machine.
// offers: bytes the line sends by itself at open (telnet negotiation).  iac: one byte
// 255 per 80, which telnet doubles; the plain loop then writes the doubled text.
bool MeasureOnce(const char* name, Pair (*make)(), size_t offers, size_t chunk, size_t total,
                 bool iac, Figures& figures) {
  std::string text(chunk, 'x');
  for (size_t i = 0; i < chunk; i += 80) text[i] = iac ? '\xff' : '\r';
  std::string wire;
  for (char c : text) {
    wire += c;
    if (iac && c == '\xff') wire += c;
  }
  const size_t count = total / chunk;
  const size_t bytes = count * wire.size();
  double raw = 1e9, line = 1e9;
  for (int round = 0; round < 3; ++round) {
    Pair p = make();
    const int out = p.line2 >= 0 ? p.line2 : p.line;
    raw = std::min(raw, Seconds(
                            [&] {
                              for (size_t i = 0; i < count; ++i) WriteAllRaw(out, wire);
                            },
                            p.far, bytes));
    int irq = 0;
    auto backend = OpenStdioLine(p.line, out, irq);
    if (!backend) {
      std::printf("%-8s could not open the line\n", name);
      p.Close();
      return false;
    }
    line = std::min(line, Seconds(
                              [&] {
                                for (size_t i = 0; i < count; ++i) backend->SendText(text);
                              },
                              p.far, bytes + offers));
    backend->Close();
    p.Close();
  }
  figures = {raw, line, bytes};
  return true;
}

bool Measure(const char* name, Pair (*make)(), size_t offers, size_t chunk, size_t total,
             bool iac = false) {
  Figures f{};
  int attempt = 0;
  do {
    ++attempt;
    if (!MeasureOnce(name, make, offers, chunk, total, iac, f)) return false;
  } while (f.Ratio() < kBound && attempt < Attempts);
  std::printf(
      "%-9s %6zu-byte sends  raw %7.1f MB/s  SendText %7.1f MB/s  ratio %.2f (bound %.1f, "
      "attempt %d)%s\n",
      name, chunk, f.bytes / f.raw / 1e6, f.bytes / f.line / 1e6, f.Ratio(), kBound, attempt,
      f.Ratio() < kBound ? "  MISSED" : "");
  return f.Ratio() >= kBound;
}

}  // namespace

int main() {
  InstallLineSignals();
  const size_t total = 32u << 20;
  bool ok = true;
  for (size_t chunk : {size_t{80}, size_t{4096}}) {
    ok &= Measure("pty", MakePty, 0, chunk, total / (chunk == 80 ? 4 : 1));
    ok &= Measure("telnet", MakeSocket, 12, chunk, total);
    ok &= Measure("pipe", MakePipe, 0, chunk, total);
    ok &= Measure("telnet255", MakeSocket, 12, chunk, total, true);
  }
  return ok ? 0 : 1;
}
