// ncurses key codes to BIOS key texts, by table.
#include "platform/console/keys.h"

#include <ncurses.h>

#include "platform/console/cp437.h"

namespace {

std::string Extended(int scan) {
  std::string key(1, '\0');
  key += static_cast<char>(scan);
  return key;
}

struct FunctionKey {
  int code;
  int scan;
};

// Cursor and editing keys; the keypad's corner names are what some terminals send.
constexpr FunctionKey kCursorKeys[] = {
    {KEY_UP, 72},    {KEY_DOWN, 80}, {KEY_LEFT, 75},  {KEY_RIGHT, 77},  {KEY_HOME, 71},
    {KEY_FIND, 71},  {KEY_A1, 71},   {KEY_END, 79},   {KEY_SELECT, 79}, {KEY_C1, 79},
    {KEY_PPAGE, 73}, {KEY_A3, 73},   {KEY_NPAGE, 81}, {KEY_C3, 81},     {KEY_B2, 76},
    {KEY_IC, 82},    {KEY_DC, 83},
};

// Scan codes of the letter keys A..Z, for Alt with a letter.
constexpr int kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// Function keys: terminfo numbers F13.. for the shifted, control and Alt forms
// (xterm's layout), BIOS scan codes 59.. for F1-F10 and 84.. for the shifted forms.
int FunctionScan(int n) {
  if (n >= 1 && n <= 10) return 58 + n;
  if (n == 11) return 133;
  if (n == 12) return 134;
  if (n >= 13 && n <= 22) return 84 + (n - 13);   // Shift-F1..F10
  if (n >= 25 && n <= 34) return 94 + (n - 25);   // Ctrl-F1..F10
  if (n >= 49 && n <= 58) return 104 + (n - 49);  // Alt-F1..F10
  return 0;
}

}  // namespace

std::string BiosKeyText(CursesKey key) {
  if (key.function) {
    if (key.code == KEY_BACKSPACE) return "\b";
    if (key.code == KEY_ENTER) return "\r";
    for (const FunctionKey& k : kCursorKeys) {
      if (k.code == key.code) return Extended(k.scan);
    }
    if (key.code >= KEY_F(1) && key.code <= KEY_F(63)) {
      const int scan = FunctionScan(key.code - KEY_F0);
      if (scan) return Extended(scan);
    }
    return "";
  }
  const int c = key.code;
  // Terminals send DEL for Backspace and LF for Enter in some modes.
  if (c == 127 || c == 8) return "\b";
  if (c == 10 || c == 13) return "\r";
  // A zero on its own would read as the start of an extended key.
  if (c >= 1 && c < 127) return std::string(1, static_cast<char>(c));
  if (c >= 128) {
    const int pc = UnicodeToCp437(static_cast<char32_t>(c));
    if (pc >= 128) return std::string(1, static_cast<char>(pc));
  }
  return "";
}

std::string BiosAltKeyText(CursesKey key) {
  if (key.function) {
    if (key.code >= KEY_F(1) && key.code <= KEY_F(10)) {
      return Extended(104 + (key.code - KEY_F(1)));
    }
    return "";
  }
  const int c = key.code;
  if (c >= 'a' && c <= 'z') return Extended(kLetterScan[c - 'a']);
  if (c >= 'A' && c <= 'Z') return Extended(kLetterScan[c - 'A']);
  if (c >= '1' && c <= '9') return Extended(120 + (c - '1'));
  if (c == '0') return Extended(129);
  if (c == '-') return Extended(130);
  if (c == '=') return Extended(131);
  return "";
}
