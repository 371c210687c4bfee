// The colour-code writer and its companions: every byte the caller receives comes from
// here.  The remote copy goes to the line in one SendText; the local copy goes to the
// local console's ANSI interpreter.
#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "output/errorreport.h"
#include "platform/line/carrier.h"

void COLORPRINT(const std::string& text, int fg, int bg, int blink, int bell, int row, int col,
                int newline, int centre, int textCase, int macros);
// The two halves of ESC [a;3f;4bm (honours GraphicsMode 0: always bright white on black).
std::pair<std::string, std::string> ANSICOLOR(int fg, int bg);
// Removes macro prefixes with their opening marker from position start (1-based) on.
void STRIPMACROS(std::string& text, int start);
void NEWLINE(int count);
void CLRSCR(int bg);
void CLREOL(int row, int col, int bg);

// The full colour sequence ESC [a;3f;4bm of ANSICOLOR.
std::string ColorSequence(int fg, int bg);
// Makes S = sequence(colour) + words blink: a bright colour gets a second copy of the
// sequence with the attribute digit 5, a normal one has its own digit replaced.
void ApplyBlink(std::string& s, int colour);

// Output routines nest (CLRSCR redraws the status line, CLREOL writes through COLORPRINT),
// so only the outermost one reaches the carrier safe point, once the output position is
// whole again.  What the routines send the caller meanwhile is gathered and goes to the
// line in one write when the outermost body ends: never held across a wait, since no
// output routine waits (an error report sends it before its own wait).
class OutputNesting {
 public:
  OutputNesting() { ++depth_; }
  ~OutputNesting() {
    if (--depth_ == 0) SendGatheredOnUnwind();
  }
  OutputNesting(const OutputNesting&) = delete;
  OutputNesting& operator=(const OutputNesting&) = delete;
  static bool Outermost() { return depth_ == 0; }
  // Inside the outermost routine's body (and in none nested in it).
  static bool OnlyOne() { return depth_ == 1; }

 private:
  // A body left by an exception (the end of the program) still sends what it gathered.
  static void SendGatheredOnUnwind() noexcept;
  static inline int depth_ = 0;
};

// Bytes for the caller's line: gathered inside an output routine, else sent at once.
void SendOutput(std::string_view bytes);
// Sends what the output routines have gathered.
void SendGatheredOutput();

// Runs an output routine's body under its trap, then the carrier safe point.
template <class F>
void OutputRoutine(int location, F&& body) {
  {
    OutputNesting nesting;
    TRAP(location, [&] {
      std::forward<F>(body)();
      if (OutputNesting::OnlyOne()) SendGatheredOutput();
    });
  }
  if (OutputNesting::Outermost()) CarrierSafePoint();
}
