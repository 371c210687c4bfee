// The colour-code writer and its companions: every byte the caller receives comes from
// here.  The remote copy goes to the line in one SendText; the local copy goes to the
// local console's ANSI interpreter.
#pragma once
#include <string>
#include <utility>

void COLORPRINT(const std::string& text, int fg, int bg, int blink, int bell, int row, int col,
                int newline, int centre, int textCase, int macros);
// The two halves of ESC [a;3f;4bm (honours GraphicsMode 0: always bright white on black).
std::pair<std::string, std::string> ANSICOLOR(int fg, int bg);
// Removes macro prefixes with their opening marker from position start (1-based) on.
void STRIPMACROS(std::string& text, int start);
void NEWLINE(int count);
void CLRSCR(int bg);
void CLREOL(int row, int col, int bg);
