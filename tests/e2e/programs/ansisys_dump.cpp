// Feeds standard input through the console's ANSI interpreter and prints the screen model,
// so that end-to-end tests can hold it against an independent terminal emulator.
//   ansisys_dump [PIECE]   writes the input in pieces of PIECE bytes (default: all at once)
// Output: "cursor ROW COL", then one line per row: 80 character bytes in hex, a blank,
// 80 attribute bytes in hex.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/console/ansisys.h"
#include "platform/console/pcscreen.h"

int main(int argc, char** argv) {
  std::string bytes{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  size_t piece = bytes.size();
  if (argc > 1) piece = static_cast<size_t>(std::max(1L, std::strtol(argv[1], nullptr, 10)));

  PcScreen screen;
  AnsiSys ansi(screen);
  for (size_t at = 0; at < bytes.size(); at += piece) ansi.Write(bytes.substr(at, piece));

  std::printf("cursor %d %d\n", screen.CursorRow, screen.CursorCol);
  for (int row = 1; row <= PcScreen::Rows; ++row) {
    for (int col = 1; col <= PcScreen::Cols; ++col) std::printf("%02x", screen.At(row, col).ch);
    std::printf(" ");
    for (int col = 1; col <= PcScreen::Cols; ++col) std::printf("%02x", screen.At(row, col).attr);
    std::printf("\n");
  }
  return 0;
}
