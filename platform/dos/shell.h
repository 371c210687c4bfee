// The sysop's interactive shell ($SHELL, else /bin/sh) on a terminal.
#pragma once

// Runs the shell with in and out as its standard input, output and error, and waits for
// it.  The terminal must be out of curses mode.  Throws DosError when it cannot start.
// When stopFd (if not -1) turns readable first, the shell is hung up on as a terminal
// hangs up (SIGHUP), given a moment to go, and the wait ends: false then.
bool RunShellOnTerminal(int in, int out, int stopFd = -1);
