// Code page 437, the character set the door, its files and the PC screen speak, and its
// Unicode form for terminals that speak Unicode.
#pragma once
#include <cstdint>
#include <string_view>

// The Unicode character that code page 437 shows for byte ch (0 shows as a blank).
char32_t Cp437ToUnicode(uint8_t ch);
// The code page 437 byte 128..255 for a Unicode character, -1 when there is none.
int UnicodeToCp437(char32_t ch);
// The UTF-8 bytes of the glyph for byte ch (one to three bytes); the view's data always
// has four bytes behind it, so it may be copied as four.
std::string_view Cp437ToUtf8(uint8_t ch);
