// What the local console's ANSI interpreter costs next to putting the same characters on
// the screen model with the plain teletype, measured in one run so that the machine's speed
// cancels out.  Also the cost of sequences that arrive one byte at a time.  Fails when the
// interpreter costs more than 4 times the teletype per byte (about 1.6 to 2.1 on a quiet
// machine), or bytes one at a time more than 3 times the whole page (about 1.3 to 1.5): room
// for a busy machine, and still a catch for a parser that rescans or copies its input.  A
// miss is measured afresh, up to three times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "bench/retry.h"
#include "platform/console/ansisys.h"
#include "platform/console/pcscreen.h"

namespace {

double NanosPerCall(const std::function<void()>& f, int calls) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) f();
  std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / calls;
}

double Best(const std::function<void()>& f, int calls) {
  double best = 1e30;
  for (int round = 0; round < 5; ++round) best = std::min(best, NanosPerCall(f, calls));
  return best;
}

// A screen of colour text as the door writes it locally: position, colour, words, reset.
std::string DoorPage(std::string& text) {
  std::string page;
  for (int row = 1; row <= 23; ++row) {
    const std::string words = "Your posting ratio is 42 messages per 100 logons.";
    page += "\x1b[" + std::to_string(row) + ";5f\x1b[1;3" + std::to_string(row % 8) + ";40m";
    page += words;
    page += "\x1b[0m";
    text += words;
  }
  return page;
}

// ANSI art at its worst: a colour change before every character.
std::string ArtPage(std::string& text) {
  std::string page = "\x1b[2J";
  for (int row = 1; row <= 23; ++row) {
    page += "\x1b[" + std::to_string(row) + ";1H";
    for (int col = 1; col <= 79; ++col) {
      page += "\x1b[" + std::to_string(30 + col % 8) + ";" + std::to_string(40 + row % 8) + "m";
      page += static_cast<char>(0xb0 + col % 3);
      text += static_cast<char>(0xb0 + col % 3);
    }
  }
  return page;
}

}  // namespace

constexpr double kPerByteBound = 4.0;
constexpr double kBytewiseBound = 3.0;

int main() {
  struct Case {
    const char* name;
    std::string (*make)(std::string&);
  } cases[] = {{"door page", DoorPage}, {"ANSI art", ArtPage}};

  PcScreen screen;
  screen.SetWindow(1, 23);
  AnsiSys ansi(screen);
  unsigned check = 0;
  int status = 0;
  for (const Case& c : cases) {
    std::string text;
    const std::string page = c.make(text);
    constexpr int Calls = 2000;
    struct Times {
      double plain, whole, bytewise;
      // Per byte the interpreter should stay within a small factor of the teletype per
      // character; the page ratio also pays for every sequence byte.
      double PerByte(size_t pageBytes, size_t textBytes) const {
        return (whole / static_cast<double>(pageBytes)) / (plain / static_cast<double>(textBytes));
      }
    };
    const auto within = [&](const Times& t) {
      return t.PerByte(page.size(), text.size()) <= kPerByteBound &&
             t.bytewise / t.whole <= kBytewiseBound;
    };
    int attempt = 0;
    const Times t = MeasureAfreshOnMiss(
        [&] {
          Times m;
          m.plain = Best([&] { screen.Print(text); }, Calls);
          m.whole = Best([&] { ansi.Write(page); }, Calls);
          m.bytewise = Best(
              [&] {
                for (char ch : page) ansi.Write(std::string_view(&ch, 1));
              },
              Calls);
          return m;
        },
        within, attempt);
    check += screen.At(12, 12).ch;
    const double perByte = t.PerByte(page.size(), text.size());
    const bool missed = !within(t);
    std::printf(
        "%-10s %5zu bytes  teletype %8.0f ns  ANSI %8.0f ns (page ratio %.2f, per byte "
        "%.2f, bound %.0f)  byte by byte %8.0f ns (against whole %.2f, bound %.0f, attempt "
        "%d)%s\n",
        c.name, page.size(), t.plain, t.whole, t.whole / t.plain, perByte, kPerByteBound,
        t.bytewise, t.bytewise / t.whole, kBytewiseBound, attempt, missed ? "  MISSED" : "");
    if (missed) status = 1;
  }
  std::printf("(check %u)\n", check);
  return status;
}
