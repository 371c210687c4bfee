// The sysop's real terminal: the screen model drawn with ncursesw and the keyboard read
// through it.  Code page 437 is shown as the matching Unicode characters, the 16 PC
// colours as the terminal's colours (bold for the bright ones on an 8-colour terminal),
// attribute bit 7 as blink.  Only cells that changed since the last draw are redrawn.
#pragma once
#include <memory>

#include "platform/console/console.h"

// A view on the terminal open on inFd (keys) and outFd (drawing), whose type is term
// (nullptr: $TERM).  The descriptors stay the caller's; the view works on copies.
// nullptr when curses cannot run there (unknown terminal type).
std::unique_ptr<ConsoleView> OpenCursesView(int inFd, int outFd, const char* term = nullptr);
