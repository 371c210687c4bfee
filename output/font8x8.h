// The door's own 8 x 8 font: the glyphs of the big block letters on the local screen.
#pragma once
#include <array>
#include <cstdint>

// One glyph: eight rows, row 0 first, bit 7 the leftmost cell.
using Glyph8 = std::array<uint8_t, 8>;

// Our own glyph of a printable ASCII character; other codes are blank.
const Glyph8& Glyph8x8(unsigned char ch);
