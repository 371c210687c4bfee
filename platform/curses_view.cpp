// ConsoleView on ncursesw.
//
// The view keeps a copy of the cells it last drew; Draw compares the model with it and
// hands ncurses only the cells that differ, so a busy door does not resend the screen.
#include "platform/curses_view.h"

#include <fcntl.h>
#include <langinfo.h>
#include <ncurses.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/keys.h"

namespace {

// Code page 437 as Unicode; 0..31 and 127 are the glyphs the PC shows for them.
// clang-format off
constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};
// clang-format on

// PC colour order (blue first) to ANSI order (red first).
constexpr short kAnsiOf[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                              COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// How many colours the terminal lets us use.
enum class ColourMode { Mono, Eight, Sixteen };

// A line-drawing character for a terminal that cannot show Unicode.
chtype AsciiFallback(uint8_t ch) {
  if (ch >= 32 && ch < 127) return ch;
  switch (ch) {
    case 0:
      return ' ';
    case 0x18:
      return ACS_UARROW;
    case 0x19:
      return ACS_DARROW;
    case 0x1A:
      return ACS_RARROW;
    case 0x1B:
      return ACS_LARROW;
    case 0xF1:
      return ACS_PLMINUS;
    case 0xF8:
      return ACS_DEGREE;
    case 0xFE:
    case 0x07:
      return ACS_BULLET;
  }
  if (ch >= 0xB0 && ch <= 0xB2) return ACS_CKBOARD;
  if (ch >= 0xDB && ch <= 0xDF) return ACS_BLOCK;
  if (ch >= 0xB3 && ch <= 0xDA) {
    // The single and double line families of 0xB3..0xDA by shape.
    static constexpr char kShape[] = "VRRR11RV144412BTLHPLL23BTLHPBBTT2233PP43";
    switch (kShape[ch - 0xB3]) {
      case 'V':
        return ACS_VLINE;
      case 'H':
        return ACS_HLINE;
      case 'R':
        return ACS_RTEE;
      case 'L':
        return ACS_LTEE;
      case 'T':
        return ACS_TTEE;
      case 'B':
        return ACS_BTEE;
      case 'P':
        return ACS_PLUS;
      case '1':
        return ACS_URCORNER;
      case '2':
        return ACS_LLCORNER;
      case '3':
        return ACS_ULCORNER;
      case '4':
        return ACS_LRCORNER;
    }
  }
  return '?';
}

bool Utf8CharacterType() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// ncursesw shows Unicode only under a UTF-8 character type.  Take the user's; when no
// locale is configured at all (BBSes often start doors with a bare environment), assume
// the UTF-8 terminal that every current system has.  A locale that names another
// character set is respected and gets line drawing from the terminal's own set.
void ChooseCharacterType() {
  if (Utf8CharacterType()) return;
  const char* chosen = std::setlocale(LC_CTYPE, "");
  if (Utf8CharacterType()) return;
  if (!chosen || std::strcmp(chosen, "C") == 0 || std::strcmp(chosen, "POSIX") == 0) {
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "C");
  }
}

class CursesView : public ConsoleView {
 public:
  CursesView(SCREEN* screen, FILE* in, FILE* out) : screen_(screen), in_(in), out_(out) {
    set_term(screen_);
    raw();  // Ctrl-C is a key for the door, not a way to kill it without a write-back
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    // Long enough for a function key's bytes to arrive together, short enough that a
    // lone Esc feels immediate.
    set_escdelay(50);
    unicode_ = Utf8CharacterType();
    if (has_colors() && start_color() == OK) {
      if (COLORS >= 16 && COLOR_PAIRS >= 129) {
        mode_ = ColourMode::Sixteen;
      } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
        mode_ = ColourMode::Eight;
      }
    }
    // With only 64 pairs, pair 0 must serve too: it becomes black on black.
    if (mode_ == ColourMode::Eight) assume_default_colors(COLOR_BLACK, COLOR_BLACK);
    if (mode_ != ColourMode::Mono) {
      const int fgs = mode_ == ColourMode::Sixteen ? 16 : 8;
      for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < fgs; ++fg) {
          const int pair = PairOf(fg, bg);
          if (pair <= 0) continue;
          const short f = static_cast<short>(kAnsiOf[fg & 7] + (fg & 8));
          init_pair(static_cast<short>(pair), f, kAnsiOf[bg]);
        }
      }
    }
  }

  ~CursesView() override {
    set_term(screen_);
    if (!suspended_) endwin();
    delscreen(screen_);
    std::fclose(in_);
    std::fclose(out_);
  }

  void Draw(const PcScreen& screen) override {
    if (suspended_ || gone_) return;
    set_term(screen_);
    bool changed = false;
    const int rows = std::min(LINES, PcScreen::Rows);
    const int cols = std::min(COLS, PcScreen::Cols);
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= cols; ++c) {
        const Cell& cell = screen.At(r, c);
        Cell& old = drawn_[(r - 1) * PcScreen::Cols + (c - 1)];
        if (valid_ && old == cell) continue;
        PutCell(r, c, cell);
        old = cell;
        changed = true;
      }
    }
    valid_ = true;
    const int cursor = screen.CursorVisible ? 1 : 0;
    if (cursor != cursorShown_) {
      curs_set(cursor);
      cursorShown_ = cursor;
      changed = true;
    }
    if (screen.CursorVisible &&
        (screen.CursorRow != cursorRow_ || screen.CursorCol != cursorCol_ || changed)) {
      wmove(stdscr, std::min(screen.CursorRow, rows) - 1, std::min(screen.CursorCol, cols) - 1);
      cursorRow_ = screen.CursorRow;
      cursorCol_ = screen.CursorCol;
      changed = true;
    }
    if (changed) {
      wnoutrefresh(stdscr);
      doupdate();
    }
  }

  void Bell() override {
    if (suspended_ || gone_) return;
    set_term(screen_);
    beep();
  }

  std::string ReadKey() override {
    if (suspended_ || gone_) return "";
    set_term(screen_);
    for (;;) {
      std::optional<CursesKey> key = Next();
      if (!key) {
        NoteHangUp();
        return "";
      }
      if (key->function && key->code == KEY_RESIZE) {
        Invalidate();
        continue;
      }
      if (!key->function && key->code == 27) {
        // Esc with a key right behind it is how terminals send Alt and that key.
        std::optional<CursesKey> after = Next();
        if (!after) return "\x1b";
        std::string alt = BiosAltKeyText(*after);
        if (!alt.empty()) return alt;
        held_ = after;
        return "\x1b";
      }
      std::string text = BiosKeyText(*key);
      if (!text.empty()) return text;
    }
  }

  int KeyFd() const override { return suspended_ || gone_ ? -1 : fileno(in_); }

  void Suspend() override {
    if (suspended_) return;
    set_term(screen_);
    def_prog_mode();
    endwin();
    suspended_ = true;
  }

  void Resume() override {
    if (!suspended_) return;
    set_term(screen_);
    reset_prog_mode();
    suspended_ = false;
    Invalidate();
  }

 private:
  // The colour pair of a PC foreground and background (pair 0 is black on black on an
  // 8-colour terminal).
  int PairOf(int fg, int bg) const {
    if (mode_ == ColourMode::Sixteen) return 1 + bg * 16 + fg;
    return bg * 8 + (fg & 7);
  }

  void PutCell(int row, int col, const Cell& cell) {
    const int fg = cell.attr & 15;
    const int bg = (cell.attr >> 4) & 7;
    attr_t attrs = (cell.attr & 0x80) ? A_BLINK : A_NORMAL;
    int pair = 0;
    if (mode_ == ColourMode::Mono) {
      if (bg != 0) attrs |= A_REVERSE;
      if (fg & 8) attrs |= A_BOLD;
    } else {
      pair = PairOf(fg, bg);
      if (mode_ == ColourMode::Eight && (fg & 8)) attrs |= A_BOLD;
    }
    if (unicode_) {
      wchar_t text[2] = {static_cast<wchar_t>(kCp437[cell.ch]), L'\0'};
      cchar_t cc;
      setcchar(&cc, text, attrs, static_cast<short>(pair), nullptr);
      mvwadd_wch(stdscr, row - 1, col - 1, &cc);
    } else {
      mvwaddch(stdscr, row - 1, col - 1, AsciiFallback(cell.ch) | attrs | COLOR_PAIR(pair));
    }
  }

  // The next key ncurses has, or nothing without waiting.
  std::optional<CursesKey> Next() {
    if (held_) {
      std::optional<CursesKey> key = held_;
      held_.reset();
      return key;
    }
    wint_t ch = 0;
    const int got = wget_wch(stdscr, &ch);
    if (got == ERR) return std::nullopt;
    return CursesKey{static_cast<int>(ch), got == KEY_CODE_YES};
  }

  // A terminal that has hung up stays readable for ever; stop drawing on it and stop
  // offering it for poll(), or every wait for a key would return at once.
  void NoteHangUp() {
    struct pollfd p {
      fileno(in_), POLLIN, 0
    };
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) gone_ = true;
  }

  // Forget what is on the terminal, so the next Draw sends every cell.
  void Invalidate() {
    valid_ = false;
    cursorShown_ = -1;
    cursorRow_ = cursorCol_ = 0;
    clearok(curscr, TRUE);
  }

  SCREEN* screen_;
  FILE* in_;
  FILE* out_;
  bool unicode_ = false;
  ColourMode mode_ = ColourMode::Mono;
  bool suspended_ = false;
  bool gone_ = false;  // the terminal hung up
  bool valid_ = false;
  std::array<Cell, PcScreen::Rows * PcScreen::Cols> drawn_{};
  int cursorShown_ = -1, cursorRow_ = 0, cursorCol_ = 0;
  std::optional<CursesKey> held_;
};

}  // namespace

char32_t Cp437ToUnicode(uint8_t ch) {
  return kCp437[ch];
}

int UnicodeToCp437(char32_t ch) {
  for (int i = 128; i < 256; ++i) {
    if (kCp437[i] == ch) return i;
  }
  return -1;
}

std::unique_ptr<ConsoleView> OpenCursesView(int inFd, int outFd, const char* term) {
  ChooseCharacterType();
  const int in = fcntl(inFd, F_DUPFD_CLOEXEC, 3);
  const int out = fcntl(outFd, F_DUPFD_CLOEXEC, 3);
  FILE* inFile = in >= 0 ? fdopen(in, "r") : nullptr;
  FILE* outFile = out >= 0 ? fdopen(out, "w") : nullptr;
  if (!inFile || !outFile) {
    if (inFile)
      std::fclose(inFile);
    else if (in >= 0)
      close(in);
    if (outFile)
      std::fclose(outFile);
    else if (out >= 0)
      close(out);
    return nullptr;
  }
  SCREEN* screen = newterm(term, outFile, inFile);
  if (!screen) {
    std::fclose(inFile);
    std::fclose(outFile);
    return nullptr;
  }
  return std::make_unique<CursesView>(screen, inFile, outFile);
}
