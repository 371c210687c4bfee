#include "output/colorprint.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "output/statusline.h"
#include "platform/console/console.h"
#include "platform/line/line.h"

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

bool IsPrefix(char c) {
  return c == '*' || c == '%';
}

// Byte classes for scanning: 1 = a macro marker, 2 = a prefix.
struct ByteClasses {
  unsigned char of[256] = {};
  constexpr ByteClasses() {
    for (unsigned char c : std::string_view("@^|{}~`")) of[c] = 1;
    of[static_cast<unsigned char>('*')] = 2;
    of[static_cast<unsigned char>('%')] = 2;
  }
};
constexpr ByteClasses Classes;

// Position of the first byte from `from` on whose class is in mask, or npos.
size_t FindClass(std::string_view s, size_t from, unsigned char mask) {
  for (size_t i = from; i < s.size(); ++i)
    if (Classes.of[static_cast<unsigned char>(s[i])] & mask) return i;
  return std::string::npos;
}

void ApplyCase(std::string& text, int textCase) {
  if (textCase == 1) {
    for (char& c : text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  } else if (textCase == -1) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

// Deletes the first two occurrences of m in p (as many as there are).
void DeleteFirstTwo(std::string& p, char m) {
  const size_t a = p.find(m);
  if (a == std::string::npos) return;
  const size_t b = p.find(m, a + 1);
  char* d = p.data();
  if (b == std::string::npos) {
    std::memmove(d + a, d + a + 1, p.size() - a - 1);
    p.pop_back();
    return;
  }
  std::memmove(d + a, d + a + 1, b - a - 1);
  std::memmove(d + b - 1, d + b + 1, p.size() - b - 1);
  p.resize(p.size() - 2);
}

// Writes the 10-byte colour sequence of ANSICOLOR at out; with blink, the blink rule's
// form of it (20 bytes for a bright colour).  Returns the length written.
size_t WriteSequence(char* out, int fg, int bg, bool blink) {
  // Index by PC colour: blue is ANSI 4, red ANSI 1, and so on.
  static const char AnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
  const int asked = fg;
  char bright = '1', fore = '7', back = '0';
  if (Caller.GraphicsMode != 0) {
    if (fg < 0 || fg > 15) fg = 15;
    bright = fg > 7 ? '1' : '0';
    fore = AnsiDigit[fg & 7];
    if (bg >= 1 && bg <= 7) back = AnsiDigit[bg];
  }
  const char seq[10] = {Esc, '[', bright, ';', '3', fore, ';', '4', back, 'm'};
  std::memcpy(out, seq, 10);
  if (!blink) return 10;
  // The test is on the colour asked for, also when colour is switched off.
  if (asked > 7) {
    std::memcpy(out + 10, seq, 10);
    out[12] = '5';
    return 20;
  }
  out[2] = '5';
  return 10;
}

void AppendSequence(std::string& out, int fg, int bg, bool blink) {
  char buf[20];
  out.append(buf, WriteSequence(buf, fg, bg, blink));
}

// Expands the colour macros of text, appending the coloured copy T (less its leading
// sequence, already in out) to out, or only finding the pairs when out is null; removes the
// markers of each expanded pair from the plain copy p.
//
// Written out plainly, expansion rewrites T again and again: an opening marker (with its
// prefix) becomes reset + the stretch colour, its closing marker reset + the call's colour,
// and the scan resumes just after the opening marker.  Every rewrite is at the scan
// position or ahead of it, so one pass over the text gives the same bytes: closing markers
// ahead are only flagged, and bytes are copied in runs.  A byte before `run` belongs to a
// rewritten marker, which ends in "m" in T, so it can never be taken for a prefix.
void ExpandMacros(std::string* out, std::string_view text, std::string& p, int fg, int bg,
                  int blink) {
  // Closing markers found ahead and not yet reached, the nearest last.
  static std::vector<size_t> closes;
  closes.clear();
  auto pending = [&](size_t at) {
    return std::find(closes.begin(), closes.end(), at) != closes.end();
  };
  char close[24], open[24];
  std::memcpy(close, ResetSequence.data(), 4);
  std::memcpy(open, ResetSequence.data(), 4);
  const size_t nClose = 4 + WriteSequence(close + 4, fg, bg, blink != 0);
  size_t run = 0;
  for (size_t i = 0;;) {
    // Every marker stops the scan, a pending closing one too; none lies before i.
    const size_t k = FindClass(text, i, 1);
    if (k == std::string::npos) break;
    i = k + 1;
    if (!closes.empty() && closes.back() == k) {
      closes.pop_back();
      if (out) {
        out->append(text.substr(run, k - run));
        out->append(close, nClose);
      }
      run = k + 1;
      continue;
    }
    const char m = text[k];
    size_t u = text.find(m, k + 1);
    while (u != std::string_view::npos && pending(u)) u = text.find(m, u + 1);
    if (u == std::string_view::npos) continue;  // a lone marker stays
    closes.insert(std::upper_bound(closes.begin(), closes.end(), u, std::greater<size_t>()), u);
    int c = MarkerColour(m);
    bool stretchBlinks = false;
    size_t left = k;
    if (k >= run + 2 && IsPrefix(text[k - 2]) && IsPrefix(text[k - 1]) &&
        text[k - 2] != text[k - 1]) {
      left = k - 2;
      c -= 8;
      stretchBlinks = true;
    } else if (k >= run + 1 && text[k - 1] == '*') {
      left = k - 1;
      c -= 8;
    } else if (k >= run + 1 && text[k - 1] == '%') {
      left = k - 1;
      stretchBlinks = true;
    }
    if (out) {
      out->append(text.substr(run, left - run));
      out->append(open, 4 + WriteSequence(open + 4, c, bg, stretchBlinks));
    }
    run = k + 1;
    DeleteFirstTwo(p, m);
  }
  if (out) out->append(text.substr(run));
}

// What the output routines have sent the caller since the outermost one began.
std::string Gathered;

void SendLine(std::string_view bytes) {
  if (Caller.LocalMode == 0) SendOutput(bytes);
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

// Room kept in front of the coloured text for the position sequence, which is known only
// once the plain copy is final (centring): ESC [rr;ccf is at most 8 bytes.
constexpr size_t PositionRoom = 8;

void ColorPrintBody(const std::string& text, int fg, int bg, int blink, int bell, int row, int col,
                    int newline, int centre, int textCase, int macros) {
  if (row != 0) Output.CursorRow = static_cast<int16_t>(std::clamp(row, -32768, 32767));
  if (col != 0) Output.CursorCol = static_cast<int16_t>(std::clamp(col, -32768, 32767));

  const bool ansi = Caller.AnsiActive == -1;
  const bool colour = ansi && Caller.GraphicsMode == -1;
  const bool changeCase = textCase == 1 || textCase == -1;
  const size_t firstMacroByte = macros != 0 ? FindClass(text, 0, 3) : std::string::npos;
  const bool macroBytes = firstMacroByte != std::string::npos;
  const bool expand = macroBytes && Output.NoMacrosOnce == 0 &&
                      FindClass(text, firstMacroByte, 1) != std::string::npos;

  // The writer never runs inside itself while these are in use (NEWLINE and the carrier
  // safe point come after), so their storage is kept from call to call.
  static std::string p, o, scratch;
  p.clear();
  o.clear();
  // The plain copy P; a text that nothing changes is used as it is.
  std::string_view plain = text;
  if (changeCase || macroBytes) {
    p = text;
    ApplyCase(p, textCase);
    plain = p;
  }

  // The coloured copy T, built where the output will be sent from when it is sent.  A
  // caller without colour needs it only to find the macro pairs that leave P.
  if (colour) {
    o.assign(PositionRoom, '\0');
    AppendSequence(o, fg, bg, blink != 0);
    if (!expand) o.append(plain);
  }

  if (macroBytes) {
    // The pairs are found in T, whose text is the one before the strip.
    std::string_view source = text;
    if (expand && changeCase) {
      scratch.assign(p);
      source = scratch;
    }
    // The strip starts at the first "*" or "%" (at 1 when only one kind occurs); no prefix
    // stands before the first macro byte, so starting there removes exactly the same.
    STRIPMACROS(p, static_cast<int>(firstMacroByte) + 1);
    if (expand) ExpandMacros(colour ? &o : nullptr, source, p, fg, bg, blink);
    plain = p;
  }

  Output.CursorRow = std::clamp<int16_t>(Output.CursorRow, 1, 23);
  Output.CursorCol = std::clamp<int16_t>(Output.CursorCol, 1, 80);

  if (centre == 1 && plain.size() <= 80) {
    int n = 80 - static_cast<int>(plain.size());
    Output.CursorCol = static_cast<int16_t>(n > 1 ? n / 2 : 1);
  }

  // The output O: position + T (or P) + reset for an ANSI caller, else P alone.
  std::string_view out;
  if (ansi) {
    if (!colour) {
      o.assign(PositionRoom, '\0');
      o.append(plain);
    }
    o += ResetSequence;
    // Row and column are clamped above, so each has one or two digits.
    char pos[PositionRoom];
    size_t len = 0;
    auto digits = [&](int v) {
      if (v >= 10) pos[len++] = static_cast<char>('0' + v / 10 % 10);
      pos[len++] = static_cast<char>('0' + v % 10);
    };
    pos[len++] = Esc;
    pos[len++] = '[';
    digits(Output.CursorRow);
    pos[len++] = ';';
    digits(Output.CursorCol);
    pos[len++] = 'f';
    const size_t n = PositionRoom - len;
    std::memcpy(o.data() + n, pos, len);
    out = std::string_view(o).substr(n);
  } else {
    out = plain;
  }

  if (Caller.LocalDisplay == -1) {
    TheConsole().Locate(Output.CursorRow, Output.CursorCol);
    TheConsole().Write(out);
  }
  if (Caller.LocalMode == 0) {
    if (bell) {  // the bell rings for the caller only
      if (!ansi) {
        o.assign(plain);
        out = o;
      }
      const size_t at = static_cast<size_t>(out.data() - o.data());
      o += '\a';
      out = std::string_view(o).substr(at);
    }
    SendOutput(out);
  }

  Output.CursorCol = static_cast<int16_t>(std::min<size_t>(80, Output.CursorCol + plain.size()));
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
  // ANSI.SYS homes the cursor on a clear; xterm-like terminals need to be told.
  if (Caller.LocalMode == 0) SendOutput(Caller.AnsiActive == -1 ? q + "\x1b[H" : "\f");
  if (Caller.LocalDisplay == -1) {
    TheConsole().Locate(1, 1);
    TheConsole().Write(q + "\r\n");
    STATUSLINE();
  }
}

}  // namespace

std::pair<std::string, std::string> ANSICOLOR(int fg, int bg) {
  std::string all = ColorSequence(fg, bg);
  return {all.substr(0, 7), all.substr(7)};
}

std::string ColorSequence(int fg, int bg) {
  char buf[20];
  return std::string(buf, WriteSequence(buf, fg, bg, false));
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
  // One pass with a read and a write position: the text at the scan position i is always
  // what was kept so far (up to w == i) followed by the unread rest from r, so each
  // deletion only moves r, and i moves on by one after each position, never back.
  const size_t end = text.size();
  size_t w = start < 1 ? 0 : static_cast<size_t>(start - 1);
  if (w >= end) return;
  size_t r = w;
  char* b = text.data();
  auto cls = [&](size_t at) { return Classes.of[static_cast<unsigned char>(b[at])]; };
  for (;;) {
    // Bytes up to the next prefix are kept as they are, moved down as one run.
    size_t q = r;
    while (q < end && cls(q) != 2) ++q;
    if (w != r) std::memmove(b + w, b + r, q - r);
    w += q - r;
    r = q;
    if (r >= end) break;
    if (r + 2 < end && cls(r + 1) == 2 && b[r] != b[r + 1] && cls(r + 2) == 1) r += 3;
    if (r + 1 < end && cls(r) == 2 && cls(r + 1) == 1) r += 2;
    if (r >= end) break;
    b[w++] = b[r++];
  }
  text.resize(w);
}

void SendOutput(std::string_view bytes) {
  if (OutputNesting::Outermost()) {
    SendText(bytes);
  } else {
    Gathered.append(bytes);
  }
}

void SendGatheredOutput() {
  if (Gathered.empty()) return;
  // Taken out first: nothing sent may go twice.  Both buffers keep their storage.
  static std::string sending;
  sending.swap(Gathered);
  Gathered.clear();
  SendText(sending);
  sending.clear();
}

void OutputNesting::SendGatheredOnUnwind() noexcept {
  try {
    SendGatheredOutput();
  } catch (...) {
    Gathered.clear();  // the program is ending already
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
