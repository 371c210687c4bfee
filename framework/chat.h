// Sysop chat, the sysop's shell, and rebuilding both screens afterwards.
#pragma once
#include "output/localscreen.h"

void SYSOPCHAT();
void DOSSHELL();
void REDRAW(const ScreenBuffer& buffer);
