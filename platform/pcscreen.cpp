#include "platform/pcscreen.h"

#include <algorithm>

PcScreen::PcScreen() {
  cells_.fill(Cell{});
}

namespace {

constexpr uint8_t Bel = 7, Bs = 8, Lf = 10, Cr = 13;

}  // namespace

void PcScreen::Teletype(uint8_t ch) {
  // The cursor fields are public; never index the cells with a position set from outside.
  CursorRow = std::clamp(CursorRow, 1, Rows);
  CursorCol = std::clamp(CursorCol, 1, Cols);
  auto lineFeed = [this] {
    if (CursorRow == WindowBottom)
      ScrollWindowUp(1);
    else if (CursorRow < Rows)
      ++CursorRow;
    // Below the window and on the last row: stay put, the status rows never scroll.
  };
  switch (ch) {
    case Bel:
      ++BellCount;
      return;
    case Bs:
      if (CursorCol > 1) --CursorCol;
      return;
    case Cr:
      CursorCol = 1;
      return;
    case Lf:
      lineFeed();
      return;
    default:
      break;
  }
  At(CursorRow, CursorCol) = Cell{ch, Attr};
  // The BIOS wraps at once after the last column, not when the next character comes.
  if (CursorCol < Cols) {
    ++CursorCol;
  } else {
    CursorCol = 1;
    lineFeed();
  }
}

void PcScreen::Print(std::string_view text) {
  for (char c : text) Teletype(static_cast<uint8_t>(c));
}

void PcScreen::Locate(int row, int col) {
  CursorRow = std::clamp(row, 1, Rows);
  CursorCol = std::clamp(col, 1, Cols);
}

void PcScreen::SetWindow(int top, int bottom) {
  // A window that does not fit the screen is refused, as BASIC refuses VIEW PRINT.
  if (top < 1 || bottom > Rows || top > bottom) return;
  WindowTop = top;
  WindowBottom = bottom;
}

void PcScreen::ClearWindow() {
  for (int r = WindowTop; r <= WindowBottom; ++r) FillRow(r, ' ', Attr);
  CursorRow = WindowTop;
  CursorCol = 1;
}

void PcScreen::ClearAll() {
  cells_.fill(Cell{' ', Attr});
  CursorRow = 1;
  CursorCol = 1;
}

void PcScreen::ScrollWindowUp(int lines) {
  if (lines <= 0) return;
  const int height = WindowBottom - WindowTop + 1;
  lines = std::min(lines, height);
  auto rowStart = [this](int row) { return cells_.begin() + (row - 1) * Cols; };
  std::copy(rowStart(WindowTop + lines), rowStart(WindowBottom + 1), rowStart(WindowTop));
  for (int r = WindowBottom - lines + 1; r <= WindowBottom; ++r) FillRow(r, ' ', Attr);
}

void PcScreen::FillRow(int row, uint8_t ch, uint8_t attr) {
  if (row < 1 || row > Rows) return;
  for (int c = 1; c <= Cols; ++c) At(row, c) = Cell{ch, attr};
}

void PcScreen::PutText(int row, int col, std::string_view text, uint8_t attr) {
  if (row < 1 || row > Rows) return;
  for (char ch : text) {
    if (col > Cols) break;
    if (col >= 1) At(row, col) = Cell{static_cast<uint8_t>(ch), attr};
    ++col;
  }
}
