#include "platform/console/pcscreen.h"

#include <algorithm>

PcScreen::PcScreen() {
  cells_.fill(Cell{});
  for (int r = 0; r < Rows; ++r) rowAt_[r] = static_cast<uint8_t>(r);
}

bool PcScreen::operator==(const PcScreen& other) const {
  if (CursorRow != other.CursorRow || CursorCol != other.CursorCol ||
      CursorVisible != other.CursorVisible || WindowTop != other.WindowTop ||
      WindowBottom != other.WindowBottom || Attr != other.Attr || BellCount != other.BellCount) {
    return false;
  }
  for (int r = 1; r <= Rows; ++r) {
    if (!std::equal(&At(r, 1), &At(r, 1) + Cols, &other.At(r, 1))) return false;
  }
  return true;
}

namespace {

constexpr uint8_t Bel = 7, Bs = 8, Lf = 10, Cr = 13;

}  // namespace

void PcScreen::LineFeed() {
  if (CursorRow == WindowBottom)
    ScrollWindowUp(1);
  else if (CursorRow < Rows)
    ++CursorRow;
  // Below the window and on the last row: stay put, the status rows never scroll.
}

void PcScreen::DrawRows(std::string_view glyphs) {
  CursorRow = std::clamp(CursorRow, 1, Rows);
  CursorCol = std::clamp(CursorCol, 1, Cols);
  while (!glyphs.empty()) {
    const size_t room = static_cast<size_t>(Cols - CursorCol + 1);
    const size_t n = std::min(room, glyphs.size());
    Cell* cell = &At(CursorRow, CursorCol);
    for (size_t i = 0; i < n; ++i) cell[i] = Cell{static_cast<uint8_t>(glyphs[i]), Attr};
    glyphs.remove_prefix(n);
    if (n < room) {
      CursorCol += static_cast<int>(n);
    } else {
      CursorCol = 1;  // the BIOS wraps at once after the last column
      LineFeed();
    }
  }
}

void PcScreen::Teletype(uint8_t ch) {
  // The cursor fields are public; never index the cells with a position set from outside.
  CursorRow = std::clamp(CursorRow, 1, Rows);
  CursorCol = std::clamp(CursorCol, 1, Cols);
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
      LineFeed();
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
    LineFeed();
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
  std::rotate(rowAt_.begin() + (WindowTop - 1), rowAt_.begin() + (WindowTop - 1 + lines),
              rowAt_.begin() + WindowBottom);
  for (int r = WindowBottom - lines + 1; r <= WindowBottom; ++r) FillRow(r, ' ', Attr);
}

void PcScreen::FillRow(int row, uint8_t ch, uint8_t attr) {
  if (row < 1 || row > Rows) return;
  std::fill_n(&At(row, 1), Cols, Cell{ch, attr});
}

void PcScreen::PutText(int row, int col, std::string_view text, uint8_t attr) {
  if (row < 1 || row > Rows) return;
  for (char ch : text) {
    if (col > Cols) break;
    if (col >= 1) At(row, col) = Cell{static_cast<uint8_t>(ch), attr};
    ++col;
  }
}
