// ncurses key codes to the texts the PC BIOS keyboard gives.
#include "platform/console/keys.h"

#include <gtest/gtest.h>

#include <string>

// After gtest: ncurses' macros (OK, ERR, clear, ...) must not meet gtest's names.
#include <ncurses.h>

namespace {

// Tables drive both translators, one for plain keys and one for keys pressed with Alt. A CursesKey
// pairs a number with a flag that is true for a curses key code and false for a character. An
// empty text means the key has no BIOS equivalent here.
std::string Ext(int scan) {
  std::string key(1, '\0');
  key += static_cast<char>(scan);
  return key;
}

TEST(BiosKeyText, FunctionAndCursorKeys) {
  // F1 to F10 run from 59 to 68, but F11 and F12 jump to 133 and 134. F13 to F22 start again at
  // 84, so F22 is 84 + 9 = 93, and F23 has nothing.
  struct Case {
    int code;
    std::string text;
  } cases[] = {
      {KEY_UP, Ext(72)},    {KEY_DOWN, Ext(80)},   {KEY_LEFT, Ext(75)},   {KEY_RIGHT, Ext(77)},
      {KEY_HOME, Ext(71)},  {KEY_FIND, Ext(71)},   {KEY_END, Ext(79)},    {KEY_PPAGE, Ext(73)},
      {KEY_NPAGE, Ext(81)}, {KEY_IC, Ext(82)},     {KEY_DC, Ext(83)},     {KEY_F(1), Ext(59)},
      {KEY_F(2), Ext(60)},  {KEY_F(3), Ext(61)},   {KEY_F(4), Ext(62)},   {KEY_F(5), Ext(63)},
      {KEY_F(6), Ext(64)},  {KEY_F(7), Ext(65)},   {KEY_F(8), Ext(66)},   {KEY_F(9), Ext(67)},
      {KEY_F(10), Ext(68)}, {KEY_F(11), Ext(133)}, {KEY_F(12), Ext(134)}, {KEY_F(13), Ext(84)},
      {KEY_F(22), Ext(93)}, {KEY_BACKSPACE, "\b"}, {KEY_ENTER, "\r"},     {KEY_MOUSE, ""},
      {KEY_F(23), ""},      {KEY_RESIZE, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BiosKeyText({c.code, true}), c.text) << keyname(c.code);
  }
}

TEST(BiosKeyText, Characters) {
  // Characters beyond ASCII become their code page 437 byte. 0x263A gives nothing although the
  // page draws it as byte 1, since that byte would read as Ctrl+A.
  struct Case {
    int code;
    std::string text;
  } cases[] = {
      {'a', "a"},     {'Z', "Z"},       {' ', " "},       {'~', "~"},   {27, "\x1b"}, {13, "\r"},
      {10, "\r"},     {127, "\b"},      {8, "\b"},        {3, "\x03"},  {9, "\t"},    {0, ""},
      {0xE9, "\x82"}, {0x2554, "\xC9"}, {0x00A0, "\xFF"}, {0x20AC, ""}, {0x263A, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BiosKeyText({c.code, false}), c.text) << c.code;
  }
}

TEST(BiosAltKeyText, LettersDigitsAndOthers) {
  // Letter case makes no difference with Alt. Digits run from 120 for '1' to 129 for '0', and F1
  // to F10 from 104 to 113.
  struct Case {
    CursesKey key;
    std::string text;
  } cases[] = {
      {{'x', false}, Ext(45)},       {{'X', false}, Ext(45)},  {{'n', false}, Ext(49)},
      {{'N', false}, Ext(49)},       {{'q', false}, Ext(16)},  {{'a', false}, Ext(30)},
      {{'m', false}, Ext(50)},       {{'z', false}, Ext(44)},  {{'1', false}, Ext(120)},
      {{'0', false}, Ext(129)},      {{'=', false}, Ext(131)}, {{KEY_F(1), true}, Ext(104)},
      {{KEY_F(10), true}, Ext(113)}, {{'@', false}, ""},       {{27, false}, ""},
      {{KEY_UP, true}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BiosAltKeyText(c.key), c.text) << c.key.code;
  }
}

}  // namespace
