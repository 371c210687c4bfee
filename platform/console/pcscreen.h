// The PC text screen in memory: 80 x 25 cells of character and attribute (bits 0-3
// foreground, 4-6 background, 7 blink), the text window, the cursor and BIOS teletype
// output with scrolling inside the window.  Rows and columns are 1-based.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

// ANSI's colour order (red first) against the PC's (blue first): ANSI 1 is red, PC 4.
// The swap is its own inverse, so the one table serves both ways.
constexpr uint8_t PcAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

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
  // Same cells, cursor, window and attribute, however the rows happen to be stored.
  bool operator==(const PcScreen& other) const;

  Cell& At(int row, int col) { return cells_[rowAt_[row - 1] * Cols + (col - 1)]; }
  const Cell& At(int row, int col) const { return cells_[rowAt_[row - 1] * Cols + (col - 1)]; }

  // BIOS teletype of one byte with the current attribute: CR, LF (scrolls at the bottom
  // of the window), BS, BEL (counted in BellCount), others drawn and advance, wrapping at
  // once after column 80.  Below the window the cursor goes down to row 25 but never
  // scrolls, so the status rows stay put.
  void Teletype(uint8_t ch);
  void Print(std::string_view text);
  // Teletype of a run of bytes that are all drawn (none of CR, LF, BS, BEL), a row's
  // worth at a time.
  void Draw(std::string_view glyphs) {
    // Most runs end inside the row they start in.
    if (Fits(glyphs.size())) {
      DrawIn(glyphs, Attr);
    } else {
      DrawRows(glyphs);
    }
  }
  // Whether n glyphs from the cursor stay in its row without wrapping.
  bool Fits(size_t n) const {
    return CursorRow >= 1 && CursorRow <= Rows && CursorCol >= 1 &&
           n < static_cast<size_t>(Cols - CursorCol + 1);
  }
  // Draw of glyphs that Fits, in attribute attr.
  void DrawIn(std::string_view glyphs, uint8_t attr) {
    Cell* cell = &At(CursorRow, CursorCol);
    for (char g : glyphs) *cell++ = Cell{static_cast<uint8_t>(g), attr};
    CursorCol += static_cast<int>(glyphs.size());
  }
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
  void DrawRows(std::string_view glyphs);
  void LineFeed();

  std::array<Cell, Rows * Cols> cells_;
  // Where each screen row is stored: scrolling the window moves these, not the cells.
  std::array<uint8_t, Rows> rowAt_;
};

// Attribute from foreground 0..15 (+16 blink) and background 0..7.
inline uint8_t MakeAttr(int fg, int bg) {
  return static_cast<uint8_t>(((bg & 7) << 4) | (fg & 15) | ((fg & 16) ? 0x80 : 0));
}
