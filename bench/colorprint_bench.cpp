// What COLORPRINT costs next to building the same bytes by hand and sending them with one
// SendText, measured in the same run so that the machine's speed cancels out.  Prints the
// ratio writer time / hand time for each case and fails when one misses its bound: 2 for
// plain, coloured and blinking text; 6 for a text with colour macros, whose expansion is
// work that a string written out by hand never does (about 3 on a quiet machine; the bound
// leaves room for a busy one and still catches a writer that rescans or rebuilds).  The
// plain cases measure 0.9 to 1.1; a miss is measured afresh, up to three times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "bench/retry.h"
#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "output/colorprint.h"
#include "platform/line/line.h"

namespace {

// A line that only looks at the bytes, so that both sides pay the same for sending.
struct CountingLine : LineBackend {
  static inline size_t bytes = 0;
  static inline unsigned sum = 0;
  static inline std::string last;
  static inline bool keep = false;
  void Close() override {}
  void PurgeInput() override {}
  bool CharWaiting() override { return false; }
  int ReadChar() override { return 0; }
  bool CarrierLost() override { return false; }
  void SendText(std::string_view text) override {
    bytes += text.size();
    if (!text.empty()) sum += static_cast<unsigned char>(text.back());
    if (keep) last.assign(text);
  }
  int PollFd() const override { return -1; }
};

struct Case {
  const char* name;
  double bound;  // the largest ratio accepted
  int ansi, graphics;
  std::function<void()> door;  // through the writer
  std::function<void()> hand;  // the same bytes put together directly
};

double NanosPerCall(const std::function<void()>& f, int calls) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) f();
  std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / calls;
}

std::string Pos(int row, int col) {
  std::string s;
  s.reserve(96);
  s += "\x1b[";
  s += std::to_string(row);
  s += ';';
  s += std::to_string(col);
  s += 'f';
  return s;
}

}  // namespace

int main() {
  SetLineOpener([](int, int& irq, int, int) -> std::unique_ptr<LineBackend> {
    irq = FossilSignature;
    return std::make_unique<CountingLine>();
  });
  int irq = 0;
  SerialOpen(1, irq, 8, 0, 0, 3, 1);
  Caller.LocalMode = 0;
  Caller.LocalDisplay = 0;

  const std::string ratio = "Your posting ratio is 42 messages per 100 logons.";
  const std::string prompt = " Press [%}ENTER}] To Continue ";
  const Case cases[] = {
      {"colour text", 2.0, -1, -1, [&] { COLORPRINT(ratio, 14, 0, 0, 0, 5, 10, 0, 0, 0, 0); },
       [&] {
         std::string o = Pos(5, 10);
         o += "\x1b[1;33;40m";
         o += ratio;
         o += "\x1b[0m";
         SendText(o);
       }},
      {"blinking, with bell", 2.0, -1, -1,
       [&] { COLORPRINT(ratio, 12, 1, 1, 1, 7, 1, 0, 0, 0, 0); },
       [&] {
         std::string o = Pos(7, 1);
         o += "\x1b[1;31;44m\x1b[5;31;44m";
         o += ratio;
         o += "\x1b[0m\a";
         SendText(o);
       }},
      {"macro prompt, centred", 6.0, -1, -1,
       [&] { COLORPRINT(prompt, 12, 0, 0, 0, 23, 1, 0, 1, 0, 1); },
       [&] {
         std::string o = Pos(23, 26);
         o += "\x1b[1;31;40m Press [\x1b[0m\x1b[1;37;40m\x1b[5;37;40mENTER\x1b[0m";
         o += "\x1b[1;31;40m] To Continue \x1b[0m";
         SendText(o);
       }},
      {"plain caller", 2.0, 0, -1, [&] { COLORPRINT(ratio, 14, 0, 0, 0, 5, 10, 0, 0, 0, 0); },
       [&] { SendText(std::string(ratio)); }},
  };

  int status = 0;
  for (const Case& c : cases) {
    Caller.AnsiActive = static_cast<int16_t>(c.ansi);
    Caller.GraphicsMode = static_cast<int16_t>(c.graphics);
    // Both sides must send the very same bytes, or the comparison means nothing.
    CountingLine::keep = true;
    c.door();
    const std::string viaDoor = CountingLine::last;
    c.hand();
    CountingLine::keep = false;
    if (viaDoor != CountingLine::last) {
      std::printf("%s: the bytes differ\n", c.name);
      status = 1;
      continue;
    }
    constexpr int Calls = 50000;
    struct Times {
      double door = 1e30, hand = 1e30;
    };
    int attempt = 0;
    const Times t = MeasureAfreshOnMiss(
        [&] {
          Times best;
          for (int round = 0; round < 5; ++round) {  // the best of five rounds each
            best.hand = std::min(best.hand, NanosPerCall(c.hand, Calls));
            best.door = std::min(best.door, NanosPerCall(c.door, Calls));
          }
          return best;
        },
        [&](const Times& m) { return m.door / m.hand <= c.bound; }, attempt);
    const double door = t.door, hand = t.hand, ratio = door / hand;
    std::printf(
        "%-21s COLORPRINT %6.1f ns  by hand %6.1f ns  ratio %.2f (bound %.0f, attempt %d)%s\n",
        c.name, door, hand, ratio, c.bound, attempt, ratio > c.bound ? "  MISSED" : "");
    if (ratio > c.bound) status = 1;
  }
  std::printf("(%zu bytes sent, check %u)\n", CountingLine::bytes, CountingLine::sum);
  SerialClose();
  return status;
}
