// The local screen services: snapshot, block letters, destructive backspace, attributes.
// They edit the console's screen model directly, as a DOS program writes text video memory.
#include "output/localscreen.h"

#include <algorithm>

#include "output/font8x8.h"
#include "platform/console/console.h"

namespace {

constexpr uint8_t FullBlock = 219;

}  // namespace

void SCRSAVE(ScreenBuffer& buffer, int /*page*/, int /*fast*/) {
  // The model has one page and no retrace to wait for: every page is the visible screen.
  const PcScreen& screen = TheConsole().Screen;
  for (int row = 1; row <= PcScreen::Rows; ++row)
    for (int col = 1; col <= PcScreen::Cols; ++col) {
      const Cell& cell = screen.At(row, col);
      buffer[(row - 1) * PcScreen::Cols + (col - 1)] =
          static_cast<uint16_t>(cell.ch | (cell.attr << 8));
    }
}

std::array<uint8_t, 4000> SnapshotBytes(const ScreenBuffer& buffer) {
  std::array<uint8_t, 4000> bytes{};
  for (size_t i = 0; i < buffer.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(buffer[i] & 0xff);
    bytes[2 * i + 1] = static_cast<uint8_t>(buffer[i] >> 8);
  }
  return bytes;
}

void BIGTEXT(const std::string& text, const std::string& fill, int row, int col, int attribute) {
  if (row < 1 - 8 || row > PcScreen::Rows) return;  // nothing of it on the screen
  PcScreen& screen = TheConsole().Screen;
  const Cell ink{fill.empty() ? FullBlock : static_cast<uint8_t>(fill[0]),
                 static_cast<uint8_t>(attribute & 0xff)};
  // Letters that would start past the right edge are not drawn; the rest is clipped.
  for (size_t i = 0; i < text.size() && col <= PcScreen::Cols - 8 * static_cast<int>(i); ++i) {
    const auto& glyph = Glyph8x8(static_cast<unsigned char>(text[i]));
    const int left = col + 8 * static_cast<int>(i);
    for (int gr = 0; gr < 8; ++gr) {
      const int r = row + gr;
      if (r < 1 || r > PcScreen::Rows) continue;
      for (int gc = 0; gc < 8; ++gc) {
        const int c = left + gc;
        if (c < 1 || c > PcScreen::Cols) continue;
        if (glyph[gr] & (0x80 >> gc)) screen.At(r, c) = ink;
      }
    }
  }
}

void LOCALBACKSPACE(int16_t& row, int16_t& col) {
  PcScreen& screen = TheConsole().Screen;
  int r = std::clamp(screen.CursorRow, 1, PcScreen::Rows);
  int c = std::clamp(screen.CursorCol, 1, PcScreen::Cols);
  if (c > 1) {
    --c;
  } else if (r > 1) {
    --r;
    c = PcScreen::Cols;
  }
  // The blank is put in the cell and the cursor after it, as the BIOS teletype would: in
  // text mode it keeps the cell's attribute, so the echo's background stays.  But not its
  // scroll: the row after a last-column blank is the row we came from, and a backspace
  // must never scroll the window.
  screen.At(r, c).ch = ' ';
  if (c < PcScreen::Cols)
    screen.Locate(r, c + 1);
  else
    screen.Locate(r + 1, 1);
  row = static_cast<int16_t>(r);
  col = static_cast<int16_t>(c);
}

void ATTRPACK(int colour, int background, int& attribute) {
  // Out-of-range values are masked so that the result is always one attribute byte.
  attribute = ((background & 7) << 4) | (colour & 15) | (colour >= 16 ? 0x80 : 0);
}

void ATTRSPLIT(int& colour, int& background, int attribute) {
  colour = (attribute & 15) + ((attribute & 0x80) ? 16 : 0);
  background = (attribute >> 4) & 7;
}

void LocalErrorBanner(const std::string& message) {
  Console& con = TheConsole();
  con.SetWindow(1, 25);
  con.SetColor(7, 0);
  con.Cls();
  con.Bell();
  BIGTEXT("ERROR!", "#", 8, 20, 207);
  con.Locate(20, 20);
  con.SetColor(15, 0);
  con.Print(message);
}
