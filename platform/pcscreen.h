// The PC text screen in memory: 80 x 25 cells of character and attribute (bits 0-3
// foreground, 4-6 background, 7 blink), the text window, the cursor and BIOS teletype
// output with scrolling inside the window.  Rows and columns are 1-based.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;
  bool operator==(const Cell&) const = default;
};

class PcScreen {
 public:
  static constexpr int Rows = 25;
  static constexpr int Cols = 80;

  PcScreen();
  bool operator==(const PcScreen&) const = default;

  Cell& At(int row, int col) { return cells_[(row - 1) * Cols + (col - 1)]; }
  const Cell& At(int row, int col) const { return cells_[(row - 1) * Cols + (col - 1)]; }

  // BIOS teletype of one byte with the current attribute: CR, LF (scrolls at the bottom
  // of the window), BS, BEL (counted in BellCount), others drawn and advance, wrapping at
  // once after column 80.  Below the window the cursor goes down to row 25 but never
  // scrolls, so the status rows stay put.
  void Teletype(uint8_t ch);
  void Print(std::string_view text);
  void Locate(int row, int col);  // clamped to the screen
  // Refused unless 1 <= top <= bottom <= 25; the cursor stays where it is.
  void SetWindow(int top, int bottom);
  void ClearWindow();  // blanks the window with the current attribute, cursor to its top
  void ClearAll();     // whole screen, window unchanged, cursor home
  void ScrollWindowUp(int lines = 1);
  void FillRow(int row, uint8_t ch, uint8_t attr);
  void PutText(int row, int col, std::string_view text, uint8_t attr);  // no cursor move

  int CursorRow = 1, CursorCol = 1;
  bool CursorVisible = true;
  int WindowTop = 1, WindowBottom = 25;
  uint8_t Attr = 7;   // attribute of teletype output
  int BellCount = 0;  // bells rung locally, for the view and tests

 private:
  std::array<Cell, Rows * Cols> cells_;
};

// Attribute from foreground 0..15 (+16 blink) and background 0..7.
inline uint8_t MakeAttr(int fg, int bg) {
  return static_cast<uint8_t>(((bg & 7) << 4) | (fg & 15) | ((fg & 16) ? 0x80 : 0));
}
