#include "platform/console/screen_dump.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/console/cp437.h"

namespace {

// The whole attribute as one SGR sequence, so no state carries over from the last one.
void AppendSgr(std::string& out, uint8_t attr) {
  const int fg = attr & 15;
  const int bg = (attr >> 4) & 7;
  out += "\x1b[0;";
  out += std::to_string((fg & 8 ? 90 : 30) + PcAnsiColour[fg & 7]);
  out += ';';
  out += std::to_string(40 + PcAnsiColour[bg]);
  if (attr & 0x80) out += ";5";
  out += 'm';
}

// A cell that shows nothing once the row has ended: a blank on black.
bool Empty(const Cell& cell) {
  return (cell.ch == ' ' || cell.ch == 0 || cell.ch == 0xFF) && (cell.attr & 0x70) == 0;
}

}  // namespace

std::string ScreenDumpText(const PcScreen& screen, int lastRow) {
  lastRow = std::clamp(lastRow, 0, PcScreen::Rows);
  int shown = 0;
  int rowEnd[PcScreen::Rows + 1] = {};
  for (int r = 1; r <= lastRow; ++r) {
    int end = PcScreen::Cols;
    while (end > 0 && Empty(screen.At(r, end))) --end;
    rowEnd[r] = end;
    if (end > 0) shown = r;
  }
  std::string out;
  for (int r = 1; r <= shown; ++r) {
    int attr = -1;
    for (int c = 1; c <= rowEnd[r]; ++c) {
      const Cell& cell = screen.At(r, c);
      if (cell.attr != attr) {
        attr = cell.attr;
        AppendSgr(out, cell.attr);
      }
      out += Cp437ToUtf8(cell.ch);
    }
    if (attr >= 0) out += "\x1b[0m";
    out += '\n';
  }
  return out;
}

bool WriteScreenDump(int fd, const PcScreen& screen, int lastRow) {
  const std::string text = ScreenDumpText(screen, lastRow);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
