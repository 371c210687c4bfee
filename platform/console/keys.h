// Keys read through ncurses turned into the texts the PC BIOS keyboard gives: one
// character for an ordinary key, or a zero and the scan code for a cursor, function or Alt
// key.  A key the PC keyboard has no text for gives "".
#pragma once
#include <string>

// One read of wget_wch: a KEY_* code when function is true, else a character (Unicode).
struct CursesKey {
  int code = 0;
  bool function = false;
};

// The BIOS text of one key.  Esc on its own is "\x1b".
std::string BiosKeyText(CursesKey key);
// The BIOS text of Alt with key, which terminals send as Esc followed at once by the key;
// "" when the pair is no Alt key (then the Esc and the key count on their own).
std::string BiosAltKeyText(CursesKey key);
