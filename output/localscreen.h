// Services on the sysop's local screen only: snapshot, block letters, the destructive
// backspace, attribute packing.
#pragma once
#include <array>
#include <cstdint>
#include <string>

// 2000 cells in row order, each the character (low byte) and attribute (high byte).
using ScreenBuffer = std::array<uint16_t, 2000>;

// The model has one page and no retrace: page and fast change nothing.
void SCRSAVE(ScreenBuffer& buffer, int page, int fast);
// The snapshot as the 4000 bytes character, attribute, character, ...
std::array<uint8_t, 4000> SnapshotBytes(const ScreenBuffer& buffer);
// Cells that would fall off the screen are left out.
void BIGTEXT(const std::string& text, const std::string& fill, int row, int col, int attribute);
// The whole local screen cleared, the bell, the big "ERROR!" banner and the message under
// it at row 20, column 20 in bright white: the notice of a call that cannot go on.  Local
// only; the caller sees none of it.
void LocalErrorBanner(const std::string& message);
void LOCALBACKSPACE(int16_t& row, int16_t& col);
void ATTRPACK(int colour, int background, int& attribute);
void ATTRSPLIT(int& colour, int& background, int attribute);
