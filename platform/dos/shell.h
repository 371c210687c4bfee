// The sysop's interactive shell ($SHELL, else /bin/sh) on a terminal.
#pragma once

// Runs the shell with in and out as its standard input, output and error, and waits for
// it.  The terminal must be out of curses mode.  Throws DosError when it cannot start.
void RunShellOnTerminal(int in, int out);
