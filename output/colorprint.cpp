#include "output/colorprint.h"

#include <algorithm>
#include <cstring>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "output/statusline.h"
#include "platform/console.h"
#include "platform/line.h"

namespace {

const char Esc = '\x1b';
const std::string ResetSequence = "\x1b[0m";

// The seven macro markers and their bright colours; the prefix "*" takes 8 off.
int MarkerColour(char m) {
  switch (m) {
    case '@':
      return 11;
    case '^':
      return 12;
    case '|':
      return 13;
    case '{':
      return 14;
    case '}':
      return 15;
    case '~':
      return 9;
    case '`':
      return 10;
    default:
      return 0;
  }
}

bool IsMarker(char c) {
  return MarkerColour(c) != 0;
}
bool IsPrefix(char c) {
  return c == '*' || c == '%';
}

const char Markers[] = "@^|{}~`";

void ApplyCase(std::string& text, int textCase) {
  if (textCase == 1) {
    for (char& c : text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  } else if (textCase == -1) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

// Deletes the first occurrence of m in p, if any.
void DeleteFirst(std::string& p, char m) {
  size_t at = p.find(m);
  if (at != std::string::npos) p.erase(at, 1);
}

// Expands every marker pair of the coloured copy t (0-based positions below) and removes
// the markers of each expanded pair from the plain copy p.  The scan resumes just after
// the opening marker, so pairs nested in a stretch are expanded too.
void ExpandMacros(std::string& t, std::string& p, int fg, int bg, int blink) {
  size_t from = 0;
  for (;;) {
    size_t k = t.find_first_of(Markers, from);
    if (k == std::string::npos) return;
    char m = t[k];
    size_t u = t.find(m, k + 1);
    if (u == std::string::npos) {  // a lone marker stays
      from = k + 1;
      continue;
    }
    int c = MarkerColour(m);
    bool stretchBlinks = false;
    size_t left;
    if (k >= 2 && IsPrefix(t[k - 2]) && IsPrefix(t[k - 1]) && t[k - 2] != t[k - 1]) {
      left = k - 2;
      c -= 8;
      stretchBlinks = true;
    } else if (k >= 1 && t[k - 1] == '*') {
      left = k - 1;
      c -= 8;
    } else if (k >= 1 && t[k - 1] == '%') {
      left = k - 1;
      stretchBlinks = true;
    } else {
      left = k;
    }
    std::string stretch = ColorSequence(c, bg);
    stretch.append(t, k + 1, u - k - 1);
    if (stretchBlinks) ApplyBlink(stretch, c);
    std::string rest = ColorSequence(fg, bg);
    rest.append(t, u + 1, std::string::npos);
    if (blink) ApplyBlink(rest, fg);

    std::string next;
    next.reserve(left + stretch.size() + rest.size() + 2 * ResetSequence.size());
    next.append(t, 0, left);
    next += ResetSequence;
    next += stretch;
    next += ResetSequence;
    next += rest;
    t.swap(next);

    DeleteFirst(p, m);
    DeleteFirst(p, m);
    from = k + 1;
  }
}

void SendLine(std::string_view bytes) {
  if (Caller.LocalMode == 0) SendText(bytes);
}

void NewLineBody(int count) {
  if (count < 1) return;
  for (int i = 0; i < count; ++i) {
    SendLine("\r\n");
    if (Caller.LocalDisplay == -1) TheConsole().Print("\r\n");
    ++Output.CursorRow;
    if (Output.CursorRow > 23) {
      Output.CursorRow = 23;
      // The caller's screen has no status rows: one more line keeps the last row free.
      if (Input.InputLine != "\r") SendLine("\r\n");
    }
  }
  Output.CursorCol = 1;
}

void ColorPrintBody(const std::string& text, int fg, int bg, int blink, int bell, int row, int col,
                    int newline, int centre, int textCase, int macros) {
  if (row != 0) Output.CursorRow = static_cast<int16_t>(std::clamp(row, -32768, 32767));
  if (col != 0) Output.CursorCol = static_cast<int16_t>(std::clamp(col, -32768, 32767));

  std::string p = text;
  ApplyCase(p, textCase);
  std::string t = ColorSequence(fg, bg);
  t += p;
  if (blink) ApplyBlink(t, fg);

  if (macros) {
    size_t star = p.find('*'), pct = p.find('%');
    if (star != std::string::npos || pct != std::string::npos) {
      int start = 1;
      if (star != std::string::npos && pct != std::string::npos)
        start = static_cast<int>(std::min(star, pct)) + 1;
      STRIPMACROS(p, start);
    }
    if (Output.NoMacrosOnce == 0) ExpandMacros(t, p, fg, bg, blink);
  }

  Output.CursorRow = std::clamp<int16_t>(Output.CursorRow, 1, 23);
  Output.CursorCol = std::clamp<int16_t>(Output.CursorCol, 1, 80);

  if (centre == 1 && p.size() <= 80) {
    int n = 80 - static_cast<int>(p.size());
    Output.CursorCol = static_cast<int16_t>(n > 1 ? n / 2 : 1);
  }

  std::string o;
  if (Caller.AnsiActive == -1) {
    const std::string& body = Caller.GraphicsMode == -1 ? t : p;
    o.reserve(body.size() + 16);
    o += Esc;
    o += '[';
    o += std::to_string(Output.CursorRow);
    o += ';';
    o += std::to_string(Output.CursorCol);
    o += 'f';
    o += body;
    o += ResetSequence;
  } else {
    o = p;
  }

  if (Caller.LocalDisplay == -1) {
    TheConsole().Locate(Output.CursorRow, Output.CursorCol);
    TheConsole().Write(o);
  }
  if (Caller.LocalMode == 0) {
    if (bell) o += '\a';  // the bell rings for the caller only
    SendText(o);
  }

  Output.CursorCol = static_cast<int16_t>(std::min<size_t>(80, Output.CursorCol + p.size()));
  if (newline) NEWLINE(1);
  TheConsole().SetColor(15, 0);
  Output.NoMacrosOnce = 0;
}

void ClrScrBody(int bg) {
  Output.CursorRow = 1;
  Output.CursorCol = 1;
  if (bg >= 32)
    bg = 0;
  else if (bg >= 24)
    bg -= 24;
  else if (bg >= 16)
    bg -= 16;
  else if (bg >= 8)
    bg -= 8;
  std::string q = ColorSequence(15, bg) + "\x1b[2J";
  if (Caller.LocalMode == 0) SendText(Caller.AnsiActive == -1 ? std::string_view(q) : "\f");
  if (Caller.LocalDisplay == -1) {
    TheConsole().Locate(1, 1);
    TheConsole().Write(q + "\r\n");
    STATUSLINE();
  }
}

}  // namespace

std::pair<std::string, std::string> ANSICOLOR(int fg, int bg) {
  // Index by PC colour: blue is ANSI 4, red ANSI 1, and so on.
  static const char AnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
  if (Caller.GraphicsMode == 0) return {"\x1b[1;37;", "40m"};
  if (fg < 0 || fg > 15) fg = 15;
  std::string fore = "\x1b[0;30;";
  fore[2] = fg > 7 ? '1' : '0';
  fore[5] = AnsiDigit[fg & 7];
  std::string back = "40m";
  if (bg >= 1 && bg <= 7) back[1] = AnsiDigit[bg];
  return {std::move(fore), std::move(back)};
}

std::string ColorSequence(int fg, int bg) {
  auto [fore, back] = ANSICOLOR(fg, bg);
  return fore + back;
}

void ApplyBlink(std::string& s, int colour) {
  if (s.size() < 10) return;
  if (colour > 7) {
    s.insert(0, s, 0, 10);
    s[12] = '5';
  } else {
    s[2] = '5';
  }
}

void STRIPMACROS(std::string& text, int start) {
  const size_t end = text.size();
  for (size_t i = start < 1 ? 0 : static_cast<size_t>(start - 1); i < end; ++i) {
    if (i + 2 < text.size() && IsPrefix(text[i]) && IsPrefix(text[i + 1]) &&
        text[i] != text[i + 1] && IsMarker(text[i + 2]))
      text.erase(i, 3);
    if (i + 1 < text.size() && IsPrefix(text[i]) && IsMarker(text[i + 1])) text.erase(i, 2);
  }
}

void COLORPRINT(const std::string& text, int fg, int bg, int blink, int bell, int row, int col,
                int newline, int centre, int textCase, int macros) {
  OutputRoutine(OutputLocation::ColorPrint, [&] {
    ColorPrintBody(text, fg, bg, blink, bell, row, col, newline, centre, textCase, macros);
  });
}

void NEWLINE(int count) {
  OutputRoutine(OutputLocation::NewLine, [&] { NewLineBody(count); });
}

void CLRSCR(int bg) {
  OutputRoutine(OutputLocation::ClrScr, [&] { ClrScrBody(bg); });
}
