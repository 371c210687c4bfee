#include "platform/console/ansisys.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

constexpr uint8_t Esc = 27, Tab = 9;
constexpr size_t MaxParams = 32;  // longer sequences are noise, not parameters
constexpr int MaxParamValue = 9999;

// Bytes the teletype simply draws: all but ESC, the tab and the four it acts on.
constexpr auto Drawn = [] {
  std::array<bool, 256> drawn{};
  drawn.fill(true);
  for (uint8_t c : {uint8_t{27}, uint8_t{9}, uint8_t{7}, uint8_t{8}, uint8_t{10}, uint8_t{13}})
    drawn[c] = false;
  return drawn;
}();

bool IsParamByte(uint8_t ch) {
  return ch >= 0x20 && ch <= 0x3f;
}

// One byte outside a sequence.  DOS expands a tab on the console to the next multiple of 8.
void GroundByte(PcScreen& screen, uint8_t ch) {
  if (ch != Tab) {
    screen.Teletype(ch);
    return;
  }
  do {
    screen.Teletype(' ');
  } while ((screen.CursorCol - 1) % 8 != 0);
}

// Blanks columns from..to of a row with the current attribute.
void Blank(PcScreen& screen, int row, int from, int to) {
  if (row < 1 || row > PcScreen::Rows) return;  // a cursor set from outside, off the screen
  for (int c = std::max(from, 1); c <= std::min(to, PcScreen::Cols); ++c)
    screen.At(row, c) = Cell{' ', screen.Attr};
}

}  // namespace

void AnsiSys::Write(std::string_view bytes) {
  // Like ANSI.SYS, the interpreter has its own colour: what the door sets for its direct
  // prints (BASIC's COLOR) neither colours nor seeds the text written here, so the sysop
  // sees each ANSI write exactly as the caller's terminal shows it.
  // An echoed key or a short word: straight into the row, in the interpreter's colour.
  if (state_ == State::Ground && bytes.size() <= 8 && screen_.Fits(bytes.size()) &&
      std::all_of(bytes.begin(), bytes.end(), [](char c) { return Drawn[uint8_t(c)]; })) {
    screen_.DrawIn(bytes, attrShown_);
    return;
  }
  // The middle of a sequence touches no cell: no colour to put in place for it.
  if (state_ == State::Escape && !bytes.empty() && bytes.front() == '[') {
    state_ = State::Csi;
    StartParams();
    bytes.remove_prefix(1);
  }
  if (state_ == State::Csi) {
    while (!bytes.empty() && IsParamByte(static_cast<uint8_t>(bytes.front()))) {
      ParamByte(static_cast<uint8_t>(bytes.front()));
      bytes.remove_prefix(1);
    }
  }
  if (bytes.empty()) return;
  const uint8_t outside = screen_.Attr;
  screen_.Attr = attrShown_;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto ch = static_cast<uint8_t>(bytes[i]);
    switch (state_) {
      case State::Ground:
        if (ch == Esc) {
          state_ = State::Escape;
        } else {
          GroundByte(screen_, ch);
        }
        break;
      case State::Escape:
        if (ch == '[') {
          state_ = State::Csi;
          StartParams();
        } else if (ch == Esc) {
          // A second ESC starts the sequence again.
        } else if (ch >= 0x20 && ch <= 0x7e) {
          state_ = State::Ground;  // a two-byte escape we do not know: swallowed
        } else {
          state_ = State::Ground;  // a stray ESC: dropped, the byte stands
          GroundByte(screen_, ch);
        }
        break;
      case State::Csi:
        if (IsParamByte(ch)) {
          ParamByte(ch);
        } else if (ch >= 0x40 && ch <= 0x7e) {
          state_ = State::Ground;
          if (!overlong_) {
            EndParams();
            Dispatch(static_cast<char>(ch));
          }
        } else if (ch == Esc) {
          state_ = State::Escape;
        } else {
          // A control or graphics byte inside a sequence breaks it off and is shown, so a
          // broken sequence cannot swallow the text after it.
          state_ = State::Ground;
          GroundByte(screen_, ch);
        }
        break;
    }
  }
  attrShown_ = screen_.Attr;
  screen_.Attr = outside;
}

void AnsiSys::StartParams() {
  paramBytes_ = 0;
  count_ = 0;
  value_ = -1;
  plain_ = true;
  overlong_ = false;
}

// Parameters are read as they come: numbers split at semicolons (-1 for one left empty).
void AnsiSys::ParamByte(uint8_t ch) {
  if (paramBytes_ >= MaxParams) {
    overlong_ = true;
    return;
  }
  ++paramBytes_;
  if (ch >= '0' && ch <= '9') {
    value_ = std::min((value_ < 0 ? 0 : value_) * 10 + (ch - '0'), MaxParamValue);
  } else if (ch == ';') {
    if (count_ < MaxNumbers) numbers_[count_++] = value_;
    value_ = -1;
  } else {
    plain_ = false;
  }
}

void AnsiSys::EndParams() {
  if (count_ < MaxNumbers) numbers_[count_++] = value_;
}

void AnsiSys::Reset() {
  state_ = State::Ground;
  StartParams();
  reverse_ = conceal_ = false;
  attrLogical_ = attrShown_ = 7;
}

void AnsiSys::Dispatch(char final) {
  // Only plain parameters (digits and semicolons) are ours; private modes such as
  // ESC [ = 7 h and anything with intermediates are swallowed.
  if (!plain_) return;
  switch (final) {
    case 'H':
    case 'f':
      CSI_CUP();
      break;
    case 'A':
      CSI_CUU();
      break;
    case 'B':
      CSI_CUD();
      break;
    case 'C':
      CSI_CUF();
      break;
    case 'D':
      CSI_CUB();
      break;
    case 's':
      CSI_SCP();
      break;
    case 'u':
      CSI_RCP();
      break;
    case 'J':
      CSI_ED();
      break;
    case 'K':
      CSI_EL();
      break;
    case 'm':
      CSI_SGR();
      break;
    default:
      break;
  }
}

int AnsiSys::Param(size_t i, int dflt) const {
  if (i >= count_ || numbers_[i] < 0) return dflt;
  return numbers_[i];
}

// Cursor position; rows and columns of 0 mean 1, positions past the screen stop at its edge.
void AnsiSys::CSI_CUP() {
  screen_.Locate(std::max(Param(0, 1), 1), std::max(Param(1, 1), 1));
}

void AnsiSys::CSI_CUU() {
  screen_.Locate(screen_.CursorRow - std::max(Param(0, 1), 1), screen_.CursorCol);
}

void AnsiSys::CSI_CUD() {
  screen_.Locate(screen_.CursorRow + std::max(Param(0, 1), 1), screen_.CursorCol);
}

void AnsiSys::CSI_CUF() {
  screen_.Locate(screen_.CursorRow, screen_.CursorCol + std::max(Param(0, 1), 1));
}

void AnsiSys::CSI_CUB() {
  screen_.Locate(screen_.CursorRow, screen_.CursorCol - std::max(Param(0, 1), 1));
}

void AnsiSys::CSI_SCP() {
  savedRow_ = screen_.CursorRow;
  savedCol_ = screen_.CursorCol;
}

void AnsiSys::CSI_RCP() {
  screen_.Locate(savedRow_, savedCol_);
}

// Erase in the text window: the status rows below it belong to the door, not to the file.
void AnsiSys::CSI_ED() {
  const int mode = Param(0, 0);
  if (mode == 2) {
    screen_.ClearWindow();
    return;
  }
  const int row = screen_.CursorRow, col = screen_.CursorCol;
  if (mode == 0) {
    if (row >= screen_.WindowTop && row <= screen_.WindowBottom)
      Blank(screen_, row, col, PcScreen::Cols);
    for (int r = std::max(row + 1, screen_.WindowTop); r <= screen_.WindowBottom; ++r)
      Blank(screen_, r, 1, PcScreen::Cols);
  } else if (mode == 1) {
    for (int r = screen_.WindowTop; r < std::min(row, screen_.WindowBottom + 1); ++r)
      Blank(screen_, r, 1, PcScreen::Cols);
    if (row >= screen_.WindowTop && row <= screen_.WindowBottom) Blank(screen_, row, 1, col);
  }
}

void AnsiSys::CSI_EL() {
  const int row = screen_.CursorRow, col = screen_.CursorCol;
  switch (Param(0, 0)) {
    case 0:
      Blank(screen_, row, col, PcScreen::Cols);
      break;
    case 1:
      Blank(screen_, row, 1, col);
      break;
    case 2:
      Blank(screen_, row, 1, PcScreen::Cols);
      break;
    default:
      break;
  }
}

void AnsiSys::CSI_SGR() {
  for (size_t i = 0; i < count_; ++i) {
    const int code = Param(i, 0);
    if (code == 0) {
      attrLogical_ = 7;
      reverse_ = conceal_ = false;
    } else if (code == 1) {
      attrLogical_ |= 0x08;
    } else if (code == 5) {
      attrLogical_ |= 0x80;
    } else if (code == 7) {
      reverse_ = true;
    } else if (code == 8) {
      conceal_ = true;
    } else if (code >= 30 && code <= 37) {
      attrLogical_ = static_cast<uint8_t>((attrLogical_ & ~0x07) | PcAnsiColour[code - 30]);
    } else if (code >= 40 && code <= 47) {
      attrLogical_ = static_cast<uint8_t>((attrLogical_ & ~0x70) | (PcAnsiColour[code - 40] << 4));
    }
    // Other codes (underline, 39, 49, ...) mean nothing to a colour text screen.
  }
  int fg = attrLogical_ & 0x07, bg = (attrLogical_ >> 4) & 0x07;
  int bright = attrLogical_ & 0x08, blink = attrLogical_ & 0x80;
  if (reverse_) std::swap(fg, bg);
  if (conceal_) {
    fg = bg;
    bright = 0;
  }
  attrShown_ = static_cast<uint8_t>(blink | (bg << 4) | bright | fg);
  screen_.Attr = attrShown_;
}
