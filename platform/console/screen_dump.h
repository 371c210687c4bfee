// The PC screen model as plain terminal text: each row's characters as UTF-8 (code page
// 437 shown as Unicode) with SGR colours, for a terminal that is back in its normal mode
// (the last screen of a call, left in view after the full-screen view has gone).
#pragma once
#include <string>

#include "platform/console/pcscreen.h"

// Rows 1 to lastRow, down to the last one that holds anything but blanks, each ending in a
// colour reset and a newline; blanks at the end of a row on a black background are left
// off.
std::string ScreenDumpText(const PcScreen& screen, int lastRow = PcScreen::Rows);
// Writes ScreenDumpText to fd; false when it could not be written whole.
bool WriteScreenDump(int fd, const PcScreen& screen, int lastRow = PcScreen::Rows);
