// What the sysop's terminal is sent when one cell of the screen changes, next to a change
// of every cell, and the time either draw takes, measured in one run on a pseudo-terminal
// so that the machine's speed cancels out.  Fails when a one-cell change costs more than
// 0.3 of a whole-screen change in time (0.06 to 0.1 on a quiet machine) or 0.05 in bytes
// (0.02), or when an unchanged screen sends anything at all.  A miss is measured afresh,
// up to three times.
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <thread>

#include "bench/retry.h"
#include "platform/console/curses_view.h"

namespace {

std::atomic<long> Received{0};

// Reads the terminal's side so that drawing never blocks on a full pty.
void Drain(int master, const std::atomic<bool>& stop) {
  char buf[65536];
  while (!stop) {
    struct pollfd p {
      master, POLLIN, 0
    };
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return;
    Received += n;
  }
}

struct Result {
  double micros;
  double bytes;
};

// Draws `frames` frames, each made by change(screen, i), and reports the cost per frame.
template <class F>
Result Measure(ConsoleView& view, PcScreen& screen, int frames, F change) {
  usleep(100 * 1000);
  const long before = Received;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    change(screen, i);
    view.Draw(screen);
  }
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  usleep(200 * 1000);
  return {spent.count() / frames, static_cast<double>(Received - before) / frames};
}

}  // namespace

int main() {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  struct winsize size {};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return 1;
  std::atomic<bool> stop{false};
  std::thread reader(Drain, master, std::cref(stop));
  bool missed = false;
  {
    std::unique_ptr<ConsoleView> view = OpenCursesView(slave, slave, "xterm-256color");
    if (!view) return 1;
    PcScreen screen;
    const int frames = 200;
    struct Draws {
      Result all, one, none;
      double Time() const { return one.micros / all.micros; }
      double Bytes() const { return one.bytes / std::max(all.bytes, 1.0); }
    };
    const auto within = [](const Draws& d) {
      return d.Time() <= 0.3 && d.Bytes() <= 0.05 && d.none.bytes == 0;
    };
    int attempt = 0;
    const Draws d = MeasureAfreshOnMiss(
        [&] {
          Draws m;
          m.all = Measure(*view, screen, frames, [](PcScreen& s, int i) {
            for (int r = 1; r <= PcScreen::Rows; ++r) {
              s.FillRow(r, static_cast<uint8_t>('A' + i % 26), MakeAttr(1 + i % 15, i % 8));
            }
          });
          m.one = Measure(*view, screen, frames, [](PcScreen& s, int i) {
            s.At(12, 40).ch = static_cast<uint8_t>('a' + i % 26);
          });
          m.none = Measure(*view, screen, frames, [](PcScreen&, int) {});
          return m;
        },
        within, attempt);
    std::printf("every cell changed: %8.1f us %8.0f bytes per frame\n", d.all.micros, d.all.bytes);
    std::printf("one cell changed:   %8.1f us %8.0f bytes per frame\n", d.one.micros, d.one.bytes);
    std::printf("nothing changed:    %8.1f us %8.0f bytes per frame\n", d.none.micros,
                d.none.bytes);
    missed = !within(d);
    std::printf(
        "one cell / every cell: time %.3f (bound 0.3), bytes %.4f (bound 0.05), attempt %d%s\n",
        d.Time(), d.Bytes(), attempt, missed ? "  MISSED" : "");
  }
  stop = true;
  reader.join();
  close(master);
  close(slave);
  return missed ? 1 : 0;
}
