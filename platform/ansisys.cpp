#include "platform/ansisys.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr uint8_t Esc = 27, Tab = 9;
constexpr size_t MaxParams = 32;  // longer sequences are noise, not parameters
constexpr int MaxParamValue = 9999;

// ANSI colour index to PC colour: ANSI 1 is red, PC 4; and so on.
constexpr uint8_t PcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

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
  const uint8_t outside = screen_.Attr;
  screen_.Attr = attrShown_;
  for (char c : bytes) {
    const auto ch = static_cast<uint8_t>(c);
    switch (state_) {
      case State::Ground:
        if (ch == Esc)
          state_ = State::Escape;
        else
          GroundByte(screen_, ch);
        break;
      case State::Escape:
        if (ch == '[') {
          state_ = State::Csi;
          params_.clear();
          overlong_ = false;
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
        if (ch >= 0x20 && ch <= 0x3f) {
          if (params_.size() < MaxParams)
            params_ += static_cast<char>(ch);
          else
            overlong_ = true;
        } else if (ch >= 0x40 && ch <= 0x7e) {
          state_ = State::Ground;
          if (!overlong_) Dispatch(static_cast<char>(ch));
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

void AnsiSys::Reset() {
  state_ = State::Ground;
  params_.clear();
  overlong_ = false;
  reverse_ = conceal_ = false;
  attrLogical_ = attrShown_ = 7;
}

void AnsiSys::Dispatch(char final) {
  // Only plain parameters (digits and semicolons) are ours; private modes such as
  // ESC [ = 7 h and anything with intermediates are swallowed.
  if (params_.find_first_not_of("0123456789;") != std::string::npos) return;
  struct Handler {
    char final;
    void (AnsiSys::*run)();
  };
  static constexpr Handler Handlers[] = {
      {'H', &AnsiSys::CSI_CUP}, {'f', &AnsiSys::CSI_CUP}, {'A', &AnsiSys::CSI_CUU},
      {'B', &AnsiSys::CSI_CUD}, {'C', &AnsiSys::CSI_CUF}, {'D', &AnsiSys::CSI_CUB},
      {'s', &AnsiSys::CSI_SCP}, {'u', &AnsiSys::CSI_RCP}, {'J', &AnsiSys::CSI_ED},
      {'K', &AnsiSys::CSI_EL},  {'m', &AnsiSys::CSI_SGR},
  };
  for (const Handler& h : Handlers) {
    if (h.final == final) {
      (this->*h.run)();
      return;
    }
  }
}

int AnsiSys::Param(size_t i, int dflt) const {
  size_t start = 0;
  for (size_t k = 0; k < i; ++k) {
    start = params_.find(';', start);
    if (start == std::string::npos) return dflt;
    ++start;
  }
  size_t end = std::min(params_.find(';', start), params_.size());
  if (end == start) return dflt;
  int value = 0;
  for (size_t k = start; k < end; ++k)
    value = std::min(value * 10 + (params_[k] - '0'), MaxParamValue);
  return value;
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
  size_t count = static_cast<size_t>(std::count(params_.begin(), params_.end(), ';')) + 1;
  for (size_t i = 0; i < count; ++i) {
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
      attrLogical_ = static_cast<uint8_t>((attrLogical_ & ~0x07) | PcColour[code - 30]);
    } else if (code >= 40 && code <= 47) {
      attrLogical_ = static_cast<uint8_t>((attrLogical_ & ~0x70) | (PcColour[code - 40] << 4));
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
