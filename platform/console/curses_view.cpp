// ConsoleView on ncursesw.
//
// The view keeps a copy of the cells it last drew; Draw compares the model with it and
// hands ncurses only the cells that differ, so a busy door does not resend the screen.
#include "platform/console/curses_view.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <ncurses.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/console/cp437.h"
#include "platform/console/keys.h"
#include "platform/console/screen_dump.h"

namespace {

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

// SIGWINCH turns the read end readable, so a door asleep in poll() redraws at once.
int WinchPipe[2] = {-1, -1};

void NoteWinch(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!write(WinchPipe[1], &byte, 1);
  errno = saved;
}

// Installed before newterm, so that ncurses keeps its hands off the signal.
void WatchResizes() {
  if (WinchPipe[0] >= 0) return;
  if (pipe2(WinchPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    WinchPipe[0] = WinchPipe[1] = -1;
    return;
  }
  struct sigaction sa = {};
  sa.sa_handler = NoteWinch;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, nullptr);
}

// True when a resize was signalled since the last look.
bool TakeWinch() {
  if (WinchPipe[0] < 0) return false;
  char buffer[64];
  bool any = false;
  while (read(WinchPipe[0], buffer, sizeof buffer) > 0) any = true;
  return any;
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
    if (!suspended_) {
      endwin();
      // The terminal is back on its normal screen, where what the caller saw last stays
      // in view once the door has gone.  The status line is left off: it described the
      // call, which is over, and an 80 x 24 terminal has no room for it and what
      // follows.
      std::fflush(out_);
      if (valid_ && !gone_) WriteScreenDump(fileno(out_), drawn_, CallerRows);
    }
    delscreen(screen_);
    std::fclose(in_);
    std::fclose(out_);
  }

  void Draw(const PcScreen& screen) override {
    if (suspended_ || gone_) return;
    set_term(screen_);
    if (LINES < MinRows || COLS < PcScreen::Cols) {
      ShowSizeNotice();
      return;
    }
    noticeShown_ = false;
    bool changed = false;
    // One row short of the PC screen, the status line's second row (level, time left,
    // clock; the switches in the key help) takes the bottom row.
    const int rows = LINES < PcScreen::Rows ? MinRows : PcScreen::Rows;
    for (int r = 1; r <= rows; ++r) {
      const int from = ModelRow(r, rows);
      for (int c = 1; c <= PcScreen::Cols; ++c) {
        const Cell& cell = screen.At(from, c);
        Cell& old = drawn_.At(from, c);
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
      wmove(stdscr, std::min(screen.CursorRow, rows) - 1,
            std::min(screen.CursorCol, PcScreen::Cols) - 1);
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
    if (TakeWinch()) Resize();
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

  void WatchFds(std::vector<WatchedFd>& fds) const override {
    if (suspended_ || gone_) return;
    fds.push_back({fileno(in_), false});
    if (WinchPipe[0] >= 0) fds.push_back({WinchPipe[0], false});
  }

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
  // The rows of what the caller sees, above the two of the status line.
  static constexpr int CallerRows = PcScreen::Rows - 2;
  // The smallest terminal that shows every row the caller sees and one status row.
  static constexpr int MinRows = CallerRows + 1;

  // The model row shown on terminal row r when the terminal shows rows of them.
  static int ModelRow(int r, int rows) { return r == rows ? PcScreen::Rows : r; }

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
      wchar_t text[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.ch)), L'\0'};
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

  // The terminal's new size from the terminal itself.
  void Resize() {
    winsize size{};
    if (ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      resize_term(size.ws_row, size.ws_col);
    }
    noticeShown_ = false;
    Invalidate();
  }

  // On a terminal too small for the caller's rows and a status row, one line says what it needs
  // instead of a screen cut off without a word.
  void ShowSizeNotice() {
    if (noticeShown_) return;
    noticeShown_ = true;
    const std::string text = "The sysop's screen needs 80 x " + std::to_string(MinRows) +
                             "; this terminal is " + std::to_string(COLS) + " x " +
                             std::to_string(LINES) + ".";
    wattrset(stdscr, A_NORMAL);
    werase(stdscr);
    mvwaddnstr(stdscr, 0, 0, text.c_str(), COLS);
    curs_set(0);
    wnoutrefresh(stdscr);
    doupdate();
    Invalidate();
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
  bool noticeShown_ = false;
  PcScreen drawn_;  // the cells on the terminal
  int cursorShown_ = -1, cursorRow_ = 0, cursorCol_ = 0;
  std::optional<CursesKey> held_;
};

}  // namespace

std::unique_ptr<ConsoleView> OpenCursesView(int inFd, int outFd, const char* term) {
  ChooseCharacterType();
  WatchResizes();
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
