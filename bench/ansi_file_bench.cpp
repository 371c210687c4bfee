// A 1 MiB ANSI file written line by line through COLORPRINT onto a real pseudo-terminal
// line, with the local display on and off, against sending the very same bytes straight
// to the same line in the same run.  The ratio writer / line must stay at most 2: the
// writer and the screen model may not cost more than the line itself (1.0 to 1.4 on a
// quiet machine).  A miss is measured afresh, up to three times.
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/retry.h"
#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "output/colorprint.h"
#include "platform/line/line.h"
#include "platform/line/line_fd.h"

namespace {

// Lines of ANSI art: colour changes, blocks of code page 437 and plain text.
std::vector<std::string> AnsiFile(size_t bytes) {
  std::vector<std::string> lines;
  size_t total = 0;
  for (int n = 0; total < bytes; ++n) {
    std::string l;
    for (int k = 0; k < 6; ++k) {
      l += "\x1b[1;3" + std::to_string((n + k) % 8) + ";4" + std::to_string(k % 8) + "m";
      l += std::string(6, static_cast<char>(0xdb - (k % 3)));
      l += " post more ";
    }
    total += l.size() + 2;
    lines.push_back(std::move(l));
  }
  return lines;
}

// Records what the writer hands to the line, call by call.
struct RecordingLine : LineBackend {
  std::vector<std::string>* sends;
  explicit RecordingLine(std::vector<std::string>* s) : sends(s) {}
  void Close() override {}
  void PurgeInput() override {}
  bool CharWaiting() override { return false; }
  int ReadChar() override { return 0; }
  bool CarrierLost() override { return false; }
  void SendText(std::string_view text) override { sends->emplace_back(text); }
  int PollFd() const override { return -1; }
};

void Drain(int fd, size_t total) {
  static char buf[1 << 16];
  size_t got = 0;
  while (got < total) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
}

// Seconds for body() while a caller drains `total` bytes from the far end.
double Timed(int far, size_t total, const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  std::thread caller(Drain, far, total);
  body();
  caller.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Reset(int16_t localDisplay) {
  ResetAllState();
  Caller.AnsiActive = -1;
  Caller.GraphicsMode = -1;
  Caller.LocalMode = 0;
  Caller.LocalDisplay = localDisplay;
  Input.InputLine = "x";  // not a bare Enter, so the bottom row scrolls as for any text
}

void WriteFile(const std::vector<std::string>& lines) {
  for (const auto& l : lines) COLORPRINT(l, 7, 0, 0, 0, 0, 0, 1, 0, 0, 0);
}

}  // namespace

int main() {
  const auto lines = AnsiFile(1 << 20);
  bool ok = true;
  for (int16_t display : {int16_t{-1}, int16_t{0}}) {
    // The bytes the writer produces, to replay them straight to the line.
    std::vector<std::string> sends;
    SetLineOpener([&sends](int, int& irq, int, int) -> std::unique_ptr<LineBackend> {
      irq = FossilSignature;
      return std::make_unique<RecordingLine>(&sends);
    });
    Reset(display);
    int irq = 0;
    SerialOpen(1, irq, 8, 0, 0, 3, 1);
    WriteFile(lines);
    SerialClose();
    size_t total = 0;
    for (const auto& s : sends) total += s.size();

    int far = -1, near = -1;
    if (openpty(&far, &near, nullptr, nullptr, nullptr) != 0) return 2;
    termios raw{};
    tcgetattr(near, &raw);
    cfmakeraw(&raw);
    tcsetattr(near, TCSANOW, &raw);
    SetLineOpener([near](int, int& irq, int, int) {
      irq = 0;
      return OpenStdioLine(near, near, irq);
    });
    struct Best {
      double writer = 1e9, line = 1e9;
    };
    int attempt = 0;
    const Best best = MeasureAfreshOnMiss(
        [&] {
          Best b;
          for (int round = 0; round < 3; ++round) {
            Reset(display);
            SerialOpen(1, irq, 8, 0, 0, 3, 1);
            b.writer = std::min(b.writer, Timed(far, total, [&] { WriteFile(lines); }));
            b.line = std::min(b.line, Timed(far, total, [&] {
                                for (const auto& s : sends) SendText(s);
                              }));
            SerialClose();
          }
          return b;
        },
        [](const Best& b) { return b.writer / b.line <= 2.0; }, attempt);
    close(near);
    close(far);
    const double ratio = best.writer / best.line;
    std::printf(
        "1 MiB ANSI file, local display %s: writer %.1f ms, same bytes to the line "
        "%.1f ms, ratio %.2f (bound 2, attempt %d)\n",
        display == -1 ? "on " : "off", best.writer * 1e3, best.line * 1e3, ratio, attempt);
    if (ratio > 2.0) ok = false;
  }
  SetLineOpener(nullptr);
  return ok ? 0 : 1;
}
