// The bytes the caller receives from the colour-code writer and its companions.
#include "output/colorprint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/door_fixture.h"
#include "support/scratch_dir.h"

namespace {

// The colour sequences, written out once so that the expectations below read as bytes.
const std::string Pos11 = "\x1b[1;1f";
const std::string Rst = "\x1b[0m";
const std::string White7 = "\x1b[0;37;40m";
const std::string Cyan11 = "\x1b[1;36;40m";
const std::string Red12 = "\x1b[1;31;40m";
const std::string Yellow14 = "\x1b[1;33;40m";
const std::string White15 = "\x1b[1;37;40m";

std::string Repeat(char c, size_t n) {
  return std::string(n, c);
}

class ColorPrintTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    OpenRemote();
    Caller.AnsiActive = -1;
    Caller.GraphicsMode = -1;
    Caller.LocalDisplay = 0;
  }
  // What the caller received since the last call of Sent().
  std::string Sent() {
    std::string s = line_->sent;
    line_->sent.clear();
    return s;
  }
};

TEST_F(ColorPrintTest, AnsiColorCoversEveryColourAndFallsBackToBrightWhiteOnBlack) {
  const char* fore[16] = {"[0;30;", "[0;34;", "[0;32;", "[0;36;", "[0;31;", "[0;35;",
                          "[0;33;", "[0;37;", "[1;30;", "[1;34;", "[1;32;", "[1;36;",
                          "[1;31;", "[1;35;", "[1;33;", "[1;37;"};
  for (int fg = 0; fg < 16; ++fg)
    EXPECT_EQ(ANSICOLOR(fg, 0).first, "\x1b" + std::string(fore[fg])) << fg;
  EXPECT_EQ(ANSICOLOR(16, 0).first, "\x1b[1;37;");
  EXPECT_EQ(ANSICOLOR(-1, 0).first, "\x1b[1;37;");

  const char* back[8] = {"40m", "44m", "42m", "46m", "41m", "45m", "43m", "47m"};
  for (int bg = 0; bg < 8; ++bg) EXPECT_EQ(ANSICOLOR(7, bg).second, back[bg]) << bg;
  EXPECT_EQ(ANSICOLOR(7, 8).second, "40m");
  EXPECT_EQ(ANSICOLOR(7, -3).second, "40m");

  Caller.GraphicsMode = 0;
  EXPECT_EQ(ANSICOLOR(4, 2), std::make_pair(std::string("\x1b[1;37;"), std::string("40m")));
}

struct PrintCase {
  const char* name;
  int ansi, graphics;  // AnsiActive, GraphicsMode
  std::string text;
  int fg, bg, blink, bell, row, col, newline, centre, textCase, macros;
  std::string expected;
  int rowAfter, colAfter;
};

// Every case starts with the output position at row 3, column 7.
const std::vector<PrintCase> PrintCases = {
    {"positioned colour", -1, -1, "Hello", 14, 0, 0, 0, 5, 10, 0, 0, 0, 0,
     "\x1b[5;10f" + Yellow14 + "Hello" + Rst, 5, 15},
    {"current position kept", -1, -1, "ab", 7, 0, 0, 0, 0, 0, 0, 0, 0, 0,
     "\x1b[3;7f" + White7 + "ab" + Rst, 3, 9},
    {"background", -1, -1, "x", 1, 4, 0, 0, 1, 1, 0, 0, 0, 0, Pos11 + "\x1b[0;34;41mx" + Rst, 1, 2},
    {"out-of-range colours", -1, -1, "x", 20, 9, 0, 0, 1, 1, 0, 0, 0, 0,
     Pos11 + White15 + "x" + Rst, 1, 2},
    {"bright colour blinks with a second sequence", -1, -1, "Hi", 14, 1, 1, 0, 1, 1, 0, 0, 0, 0,
     Pos11 + "\x1b[1;33;44m\x1b[5;33;44mHi" + Rst, 1, 3},
    {"normal colour blinks in place", -1, -1, "Hi", 2, 0, 1, 0, 1, 1, 0, 0, 0, 0,
     Pos11 + "\x1b[5;32;40mHi" + Rst, 1, 3},
    {"bell after the reset", -1, -1, "Hi", 7, 0, 0, 1, 1, 1, 0, 0, 0, 0,
     Pos11 + White7 + "Hi" + Rst + "\a", 1, 3},
    {"upper case", -1, -1, "MiXed 1z", 7, 0, 0, 0, 1, 1, 0, 0, 1, 0,
     Pos11 + White7 + "MIXED 1Z" + Rst, 1, 9},
    {"lower case", -1, -1, "MiXed 1Z", 7, 0, 0, 0, 1, 1, 0, 0, -1, 0,
     Pos11 + White7 + "mixed 1z" + Rst, 1, 9},
    {"other case value leaves the text", -1, -1, "MiX", 7, 0, 0, 0, 1, 1, 0, 0, 2, 0,
     Pos11 + White7 + "MiX" + Rst, 1, 4},
    {"row and column clamped", -1, -1, "x", 7, 0, 0, 0, 30, 95, 0, 0, 0, 0,
     "\x1b[23;80f" + White7 + "x" + Rst, 23, 80},
    {"negative row and column clamped", -1, -1, "x", 7, 0, 0, 0, -4, -9, 0, 0, 0, 0,
     Pos11 + White7 + "x" + Rst, 1, 2},
    {"column stops at 80", -1, -1, "0123456789", 7, 0, 0, 0, 2, 75, 0, 0, 0, 0,
     "\x1b[2;75f" + White7 + "0123456789" + Rst, 2, 80},
    {"centred 30 bytes at column 25", -1, -1, Repeat('c', 30), 7, 0, 0, 0, 4, 60, 0, 1, 0, 0,
     "\x1b[4;25f" + White7 + Repeat('c', 30) + Rst, 4, 55},
    {"centred 78 bytes at column 1", -1, -1, Repeat('c', 78), 7, 0, 0, 0, 4, 9, 0, 1, 0, 0,
     "\x1b[4;1f" + White7 + Repeat('c', 78) + Rst, 4, 79},
    {"centred 79 bytes at column 1", -1, -1, Repeat('c', 79), 7, 0, 0, 0, 4, 9, 0, 1, 0, 0,
     "\x1b[4;1f" + White7 + Repeat('c', 79) + Rst, 4, 80},
    {"centred 80 bytes at column 1", -1, -1, Repeat('c', 80), 7, 0, 0, 0, 4, 9, 0, 1, 0, 0,
     "\x1b[4;1f" + White7 + Repeat('c', 80) + Rst, 4, 80},
    {"81 bytes are not centred", -1, -1, Repeat('c', 81), 7, 0, 0, 0, 4, 9, 0, 1, 0, 0,
     "\x1b[4;9f" + White7 + Repeat('c', 81) + Rst, 4, 80},
    {"centre other than 1 is ignored", -1, -1, "ab", 7, 0, 0, 0, 4, 9, 0, 2, 0, 0,
     "\x1b[4;9f" + White7 + "ab" + Rst, 4, 11},
    {"newline ends the line", -1, -1, "ab", 7, 0, 0, 0, 4, 9, 1, 0, 0, 0,
     "\x1b[4;9f" + White7 + "ab" + Rst + "\r\n", 5, 1},
    {"plain caller: text only, still positioned in the door", 0, -1, "Hello", 14, 1, 1, 1, 5, 10, 0,
     0, 0, 0, "Hello\a", 5, 15},
    {"plain caller: macros removed", 0, -1, "a%}b}c", 14, 1, 0, 0, 0, 0, 0, 0, 0, 1, "abc", 3, 10},
    {"no colour: positioning, plain copy, reset", -1, 0, "@42@ of *~100~", 14, 0, 1, 0, 3, 4, 0, 0,
     0, 1, "\x1b[3;4f42 of 100" + Rst, 3, 13},
};

TEST_F(ColorPrintTest, SendsExactlyTheseBytes) {
  for (const PrintCase& c : PrintCases) {
    SCOPED_TRACE(c.name);
    Caller.AnsiActive = static_cast<int16_t>(c.ansi);
    Caller.GraphicsMode = static_cast<int16_t>(c.graphics);
    Output.CursorRow = 3;
    Output.CursorCol = 7;
    Sent();
    COLORPRINT(c.text, c.fg, c.bg, c.blink, c.bell, c.row, c.col, c.newline, c.centre, c.textCase,
               c.macros);
    EXPECT_EQ(Sent(), c.expected);
    EXPECT_EQ(Output.CursorRow, c.rowAfter);
    EXPECT_EQ(Output.CursorCol, c.colAfter);
  }
}

struct MacroCase {
  const char* name;
  std::string text;
  int fg, bg, blink;
  std::string coloured;  // what follows the position sequence, up to the final reset
  std::string plain;     // what a caller without colour receives between position and reset
};

const std::vector<MacroCase> MacroCases = {
    {"one pair", "A@B@C", 7, 0, 0, White7 + "A" + Rst + Cyan11 + "B" + Rst + White7 + "C", "ABC"},
    {"dim prefix", "*{x{", 15, 1, 0,
     "\x1b[1;37;44m" + Rst + "\x1b[0;33;44mx" + Rst + "\x1b[1;37;44m", "x"},
    {"blink prefix on a bright colour", "go %}ENTER} now", 12, 0, 0,
     Red12 + "go " + Rst + White15 + "\x1b[5;37;40mENTER" + Rst + Red12 + " now", "go ENTER now"},
    {"both prefixes, %* order", "%*@x@", 7, 0, 0, White7 + Rst + "\x1b[5;36;40mx" + Rst + White7,
     "x"},
    {"both prefixes, *% order", "*%@x@", 7, 0, 0, White7 + Rst + "\x1b[5;36;40mx" + Rst + White7,
     "x"},
    {"the call's blink comes back after the stretch", "a^b^c", 2, 0, 1,
     "\x1b[5;32;40ma" + Rst + Red12 + "b" + Rst + "\x1b[5;32;40mc", "abc"},
    {"nested pair: text after it returns to the call's colour", "@a^b^c@", 7, 0, 0,
     White7 + Rst + Cyan11 + "a" + Rst + Red12 + "b" + Rst + White7 + "c" + Rst + White7, "abc"},
    {"a lone marker stays", "50@ off", 7, 0, 0, White7 + "50@ off", "50@ off"},
    {"a brace does not close the other brace", "{a}b{", 7, 0, 0,
     White7 + Rst + Yellow14 + "a}b" + Rst + White7, "a}b"},
    {"a lone marker leaves the plain copy through a later deletion", "x@y*@z@", 7, 0, 0,
     White7 + "x" + Rst + Cyan11 + "y*" + Rst + White7 + "z@", "xyz"},
    {"two pairs one after the other", "`g` |m|", 7, 0, 0,
     White7 + Rst + "\x1b[1;32;40mg" + Rst + White7 + " " + Rst + "\x1b[1;35;40mm" + Rst + White7,
     "g m"},
};

TEST_F(ColorPrintTest, ExpandsColourMacros) {
  for (const MacroCase& c : MacroCases) {
    SCOPED_TRACE(c.name);
    Caller.GraphicsMode = -1;
    Sent();
    COLORPRINT(c.text, c.fg, c.bg, c.blink, 0, 1, 1, 0, 0, 0, 1);
    EXPECT_EQ(Sent(), Pos11 + c.coloured + Rst);
    EXPECT_EQ(Output.CursorCol, 1 + static_cast<int>(c.plain.size()));

    Caller.GraphicsMode = 0;
    COLORPRINT(c.text, c.fg, c.bg, c.blink, 0, 1, 1, 0, 0, 0, 1);
    EXPECT_EQ(Sent(), Pos11 + c.plain + Rst);
  }
}

TEST_F(ColorPrintTest, EachMarkerHasItsBrightAndDimColour) {
  const struct {
    char marker;
    const char *bright, *dim;
  } markers[] = {{'@', "[1;36;", "[0;36;"}, {'^', "[1;31;", "[0;31;"}, {'|', "[1;35;", "[0;35;"},
                 {'{', "[1;33;", "[0;33;"}, {'}', "[1;37;", "[0;37;"}, {'~', "[1;34;", "[0;34;"},
                 {'`', "[1;32;", "[0;32;"}};
  for (const auto& m : markers) {
    SCOPED_TRACE(std::string(1, m.marker));
    const std::string pair = std::string(1, m.marker) + "w" + m.marker;
    COLORPRINT(pair, 7, 0, 0, 0, 1, 1, 0, 0, 0, 1);
    EXPECT_EQ(Sent(), Pos11 + White7 + Rst + "\x1b" + m.bright + "40mw" + Rst + White7 + Rst);
    COLORPRINT("*" + pair, 7, 0, 0, 0, 1, 1, 0, 0, 0, 1);
    EXPECT_EQ(Sent(), Pos11 + White7 + Rst + "\x1b" + m.dim + "40mw" + Rst + White7 + Rst);
  }
}

// The writer's macro rules, written the slow and obvious way: whole strings rebuilt at every
// step, positions counted from 1.
namespace reference {

std::string Seq(int c, int bg) {
  static const char* fore[16] = {"[0;30;", "[0;34;", "[0;32;", "[0;36;", "[0;31;", "[0;35;",
                                 "[0;33;", "[0;37;", "[1;30;", "[1;34;", "[1;32;", "[1;36;",
                                 "[1;31;", "[1;35;", "[1;33;", "[1;37;"};
  static const char* back[8] = {"40m", "44m", "42m", "46m", "41m", "45m", "43m", "47m"};
  return std::string("\x1b") + fore[c < 0 || c > 15 ? 15 : c] + back[bg < 0 || bg > 7 ? 0 : bg];
}

std::string Blink(std::string s, int c) {
  if (c > 7) {
    s = s.substr(0, 10) + s;
    s[12] = '5';
  } else {
    s[2] = '5';
  }
  return s;
}

int Colour(char m) {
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
  }
  return 0;
}
bool Prefix(char c) {
  return c == '*' || c == '%';
}

void Strip(std::string& t, int start) {
  const int len = static_cast<int>(t.size());
  for (int i = start; i <= len; ++i) {
    auto at = [&](int k) { return k <= static_cast<int>(t.size()) ? t[k - 1] : '\0'; };
    if (Prefix(at(i)) && Prefix(at(i + 1)) && at(i) != at(i + 1) && Colour(at(i + 2)))
      t.erase(i - 1, 3);
    if (Prefix(at(i)) && Colour(at(i + 1))) t.erase(i - 1, 2);
  }
}

// The coloured and the plain copy of one call.
std::pair<std::string, std::string> Copies(const std::string& text, int fg, int bg, int blink) {
  std::string t = Seq(fg, bg) + text, p = text;
  if (blink) t = Blink(t, fg);
  size_t star = p.find('*'), pct = p.find('%');
  if (star != std::string::npos || pct != std::string::npos)
    Strip(p, star != std::string::npos && pct != std::string::npos
                 ? static_cast<int>(std::min(star, pct)) + 1
                 : 1);
  int from = 1;
  for (;;) {
    int k = 0;
    for (int i = from; i <= static_cast<int>(t.size()); ++i)
      if (Colour(t[i - 1])) {
        k = i;
        break;
      }
    if (k == 0) break;
    const char m = t[k - 1];
    const size_t found = t.find(m, k);
    if (found == std::string::npos) {
      from = k + 1;
      continue;
    }
    const int u = static_cast<int>(found) + 1;
    int c = Colour(m);
    bool blinks = false;
    std::string l;
    const std::string two = k >= 3 ? t.substr(k - 3, 2) : "";
    if (two == "%*" || two == "*%") {
      l = t.substr(0, k - 3), c -= 8, blinks = true;
    } else if (k >= 2 && t[k - 2] == '*') {
      l = t.substr(0, k - 2), c -= 8;
    } else if (k >= 2 && t[k - 2] == '%') {
      l = t.substr(0, k - 2), blinks = true;
    } else {
      l = t.substr(0, k - 1);
    }
    std::string stretch = Seq(c, bg) + t.substr(k, u - k - 1);
    if (blinks) stretch = Blink(stretch, c);
    std::string rest = Seq(fg, bg) + t.substr(u);
    if (blink) rest = Blink(rest, fg);
    t = l + "\x1b[0m" + stretch + "\x1b[0m" + rest;
    for (int n = 0; n < 2; ++n)
      if (size_t at = p.find(m); at != std::string::npos) p.erase(at, 1);
    from = k + 1;
  }
  return {t, p};
}

}  // namespace reference

TEST_F(ColorPrintTest, AgreesWithTheRulesOnRandomMacroTexts) {
  const std::string alphabet = "@^|{}~`*%*%aB ";
  unsigned seed = 12345;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (unsigned n = next() % 16; n > 0; --n) text += alphabet[next() % alphabet.size()];
    const int fg = static_cast<int>(next() % 18) - 1, bg = static_cast<int>(next() % 9);
    const int blink = static_cast<int>(next() % 2);
    const int textCase = static_cast<int>(next() % 3) - 1;
    std::string cased = text;
    for (char& ch : cased) {
      if (textCase == 1 && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
      if (textCase == -1 && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    }
    const auto [t, p] = reference::Copies(cased, fg, bg, blink);
    SCOPED_TRACE(text);

    Caller.AnsiActive = -1;
    Caller.GraphicsMode = -1;
    Sent();
    COLORPRINT(text, fg, bg, blink, 0, 2, 3, 0, 0, textCase, 1);
    ASSERT_EQ(Sent(), "\x1b[2;3f" + t + Rst);
    ASSERT_EQ(Output.CursorCol, std::min<int>(80, 3 + static_cast<int>(p.size())));

    Caller.GraphicsMode = 0;
    COLORPRINT(text, fg, bg, blink, 0, 2, 3, 0, 0, textCase, 1);
    ASSERT_EQ(Sent(), "\x1b[2;3f" + p + Rst);

    Caller.AnsiActive = 0;
    COLORPRINT(text, fg, bg, blink, 0, 2, 3, 0, 0, textCase, 1);
    ASSERT_EQ(Sent(), p);

    std::string stripped = text, expected = text;
    const int start = static_cast<int>(next() % 4) + 1;
    STRIPMACROS(stripped, start);
    reference::Strip(expected, start);
    ASSERT_EQ(stripped, expected) << start;
  }
}

TEST_F(ColorPrintTest, TheContinuePromptIsCentredOnItsVisibleText) {
  COLORPRINT(" Press [%}ENTER}] To Continue ", 12, 0, 0, 0, 23, 1, 0, 1, 0, 1);
  EXPECT_EQ(Sent(), "\x1b[23;26f" + Red12 + " Press [" + Rst + White15 + "\x1b[5;37;40mENTER" +
                        Rst + Red12 + "] To Continue " + Rst);
  EXPECT_EQ(Output.CursorCol, 26 + 27);
}

TEST_F(ColorPrintTest, NoMacrosOnceKeepsMarkersForOneCallOnly) {
  Output.NoMacrosOnce = 1;
  COLORPRINT("@a@", 7, 0, 0, 0, 1, 1, 0, 0, 0, 1);
  EXPECT_EQ(Sent(), Pos11 + White7 + "@a@" + Rst);
  EXPECT_EQ(Output.NoMacrosOnce, 0);
  COLORPRINT("@a@", 7, 0, 0, 0, 1, 1, 0, 0, 0, 1);
  EXPECT_EQ(Sent(), Pos11 + White7 + Rst + Cyan11 + "a" + Rst + White7 + Rst);

  // Without macros the flag changes nothing, and is still cleared.
  Output.NoMacrosOnce = 1;
  COLORPRINT("@a@", 7, 0, 0, 0, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(Sent(), Pos11 + White7 + "@a@" + Rst);
  EXPECT_EQ(Output.NoMacrosOnce, 0);
}

TEST_F(ColorPrintTest, StripMacrosRemovesPrefixesWithTheirMarker) {
  const struct {
    std::string text;
    int start;
    std::string expected;
  } cases[] = {
      {"%*@a", 1, "a"},
      {"*%~a", 1, "a"},
      {"*@a*^b*|c*{d*}e*~f*`g", 1, "abcdefg"},
      {"%@a%^b%|c%{d%}e%~f%`g", 1, "abcdefg"},
      {"a*@b%^c", 1, "abc"},
      {"%*@*@x", 1, "x"},  // the two-byte test runs again at the same place
      {"**@a", 1, "*a"},   // a doubled prefix is not a prefix pair
      {"%%@a", 1, "%a"},
      {"*@a*@b", 4, "*@ab"},  // nothing before start is touched
      {"*#a%b", 1, "*#a%b"},  // a prefix before anything but a marker stays
      {"tail*", 1, "tail*"},
      {"", 1, ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    STRIPMACROS(text, c.start);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST_F(ColorPrintTest, LocalCallSendsNothingButKeepsThePosition) {
  Caller.LocalMode = 1;
  Output.CursorRow = 23;
  COLORPRINT("ring", 7, 0, 0, 1, 0, 5, 1, 0, 0, 0);
  NEWLINE(3);
  CLRSCR(0);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Output.CursorRow, 1);
  EXPECT_EQ(Output.CursorCol, 1);
}

TEST_F(ColorPrintTest, NewLineKeepsTheCallerOffTheLastRow) {
  Output.CursorRow = 5;
  Output.CursorCol = 40;
  NEWLINE(0);
  NEWLINE(-2);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Output.CursorCol, 40);

  NEWLINE(2);
  EXPECT_EQ(Sent(), "\r\n\r\n");
  EXPECT_EQ(Output.CursorRow, 7);
  EXPECT_EQ(Output.CursorCol, 1);

  // At the bottom each line end is doubled, except after an answer that was a bare Enter.
  Output.CursorRow = 22;
  NEWLINE(2);
  EXPECT_EQ(Sent(), "\r\n\r\n\r\n");
  EXPECT_EQ(Output.CursorRow, 23);
  Input.InputLine = "\r";
  NEWLINE(1);
  EXPECT_EQ(Sent(), "\r\n");
  EXPECT_EQ(Output.CursorRow, 23);
}

TEST_F(ColorPrintTest, ClrScrSendsTheClearAndHomeInTheBackgroundBroughtIntoRange) {
  const struct {
    int bg;
    const char* back;
  } cases[] = {{0, "40m"},  {3, "46m"},  {12, "41m"}, {17, "44m"},
               {30, "43m"}, {32, "40m"}, {-5, "40m"}};
  for (const auto& c : cases) {
    Output.CursorRow = 9;
    Output.CursorCol = 9;
    CLRSCR(c.bg);
    EXPECT_EQ(Sent(), std::string("\x1b[1;37;") + c.back + "\x1b[2J\x1b[H") << c.bg;
    EXPECT_EQ(Output.CursorRow, 1);
    EXPECT_EQ(Output.CursorCol, 1);
  }
  Caller.AnsiActive = 0;
  CLRSCR(3);
  EXPECT_EQ(Sent(), "\f");
}

TEST_F(ColorPrintTest, ClrEolErasesThereAndComesBack) {
  Output.CursorRow = 3;
  Output.CursorCol = 7;
  CLREOL(10, 5, 2);
  EXPECT_EQ(Sent(), "\x1b[10;5f\x1b[0;30;40m" + Rst + "\x1b[1;37;42m\x1b[0K" +
                        "\x1b[3;7f\x1b[0;30;40m" + Rst);
  EXPECT_EQ(Output.CursorRow, 3);
  EXPECT_EQ(Output.CursorCol, 7);

  for (auto [row, col] : {std::pair{0, 5}, {24, 5}, {10, 0}, {10, 81}}) {
    CLREOL(row, col, 0);
    EXPECT_EQ(Sent(), "") << row << "," << col;
  }

  // A plain-text caller gets no escape bytes at all.
  Caller.AnsiActive = 0;
  CLREOL(10, 5, 0);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Output.CursorRow, 3);
  EXPECT_EQ(Output.CursorCol, 7);
}

TEST_F(ColorPrintTest, LocalCopyGoesThroughTheConsole) {
  Caller.LocalDisplay = -1;
  TheConsole().SetWindow(1, 23);
  COLORPRINT("Hey", 14, 1, 0, 1, 5, 10, 0, 0, 0, 0);
  const PcScreen& screen = TheConsole().Screen;
  EXPECT_EQ(screen.At(5, 10), (Cell{'H', 0x1E}));
  EXPECT_EQ(screen.At(5, 12), (Cell{'y', 0x1E}));
  EXPECT_EQ(screen.At(5, 13).ch, ' ');
  EXPECT_EQ(screen.BellCount, 0);  // the bell rings for the caller only
  EXPECT_EQ(Sent(), "\x1b[5;10f\x1b[1;33;44mHey" + Rst + "\a");

  // Switched off, the local screen is left alone.
  Caller.LocalDisplay = 0;
  COLORPRINT("Zzz", 14, 1, 0, 0, 6, 10, 0, 0, 0, 0);
  EXPECT_EQ(screen.At(6, 10).ch, ' ');
}

TEST_F(ColorPrintTest, ClrScrClearsTheLocalWindowAndRedrawsTheStatusLine) {
  Caller.LocalDisplay = -1;
  TheConsole().SetWindow(1, 23);
  COLORPRINT("old text", 7, 0, 0, 0, 12, 30, 0, 0, 0, 0);
  CLRSCR(1);
  const PcScreen& screen = TheConsole().Screen;
  for (int row = 1; row <= 23; ++row)
    for (int col = 1; col <= 80; ++col) ASSERT_EQ(screen.At(row, col).ch, ' ') << row << "," << col;
  EXPECT_EQ(screen.At(1, 1).attr, 0x1F);  // cleared in bright white on the asked background
  std::string status;
  for (int col = 60; col < 69; ++col) status += static_cast<char>(screen.At(25, col).ch);
  EXPECT_EQ(status, "HOME=Help");
  EXPECT_EQ(screen.CursorRow, 1);
  EXPECT_EQ(screen.CursorCol, 1);
}

TEST_F(ColorPrintTest, ClrEolOnTheLastRowLeavesTheLocalWindowInPlace) {
  Caller.LocalDisplay = -1;
  TheConsole().SetWindow(1, 23);
  COLORPRINT("top", 7, 0, 0, 0, 1, 1, 0, 0, 0, 0);
  COLORPRINT("bottom row text", 7, 0, 0, 0, 23, 1, 0, 0, 0, 0);
  CLREOL(23, 7, 0);
  const PcScreen& screen = TheConsole().Screen;
  EXPECT_EQ(screen.At(1, 1).ch, 't');  // nothing scrolled away
  EXPECT_EQ(screen.At(23, 6).ch, 'm');
  for (int col = 7; col <= 80; ++col) EXPECT_EQ(screen.At(23, col).ch, ' ') << col;
  EXPECT_EQ(screen.CursorRow, 23);
  EXPECT_EQ(screen.CursorCol, 16);
}

// Where the output position stood each time the carrier handler ran.
std::vector<std::pair<int, int>> HandlerSaw;

TEST_F(ColorPrintTest, ALostCarrierIsHandledOnceTheOutputPositionIsWhole) {
  HandlerSaw.clear();
  CarrierEventOn([] { HandlerSaw.emplace_back(Output.CursorRow, Output.CursorCol); });
  line_->carrierLost = true;
  COLORPRINT("abc", 7, 0, 0, 0, 4, 10, 1, 0, 0, 0);
  EXPECT_EQ(HandlerSaw, (std::vector<std::pair<int, int>>{{5, 1}}));  // after the line end

  // Nested routines (the erase writes through the writer) reach the safe point once, at
  // the end, with the position put back.
  CarrierEvent = {};
  HandlerSaw.clear();
  CarrierEventOn([] { HandlerSaw.emplace_back(Output.CursorRow, Output.CursorCol); });
  Output.CursorRow = 3;
  Output.CursorCol = 7;
  CLREOL(10, 5, 0);
  EXPECT_EQ(HandlerSaw, (std::vector<std::pair<int, int>>{{3, 7}}));
  EXPECT_EQ(Sent(), "");
}

// A line whose every send fails as a device error.
class FailingLine : public LineBackend {
 public:
  void Close() override {}
  void PurgeInput() override {}
  bool CharWaiting() override { return false; }
  int ReadChar() override { return 0; }
  bool CarrierLost() override { return false; }
  void SendText(std::string_view) override { ThrowDosError(57); }
  int PollFd() const override { return -1; }
};

TEST_F(ColorPrintTest, AFaultInsideTheWriterEndsInTheErrorReport) {
  SerialClose();
  SetLineOpener([](int, int& irq, int, int) -> std::unique_ptr<LineBackend> {
    irq = FossilSignature;
    return std::make_unique<FailingLine>();
  });
  int irq = 0;
  SerialOpen(1, irq, 8, 0, 0, 3, 1);
  ScratchDir dir;
  EXPECT_EQ(ExitCodeOf([] { COLORPRINT("x", 7, 0, 0, 0, 1, 1, 0, 0, 0, 0); }), 0);
  EXPECT_EQ(Err.ErrorNumber, 57);
  EXPECT_EQ(dir.Read("KELVAN.ERR"),
            "Kelvan: ERROR #  57  in Line 9920  ON 03-15-1994 AT 10:20:32\r\n");
}

}  // namespace
