// `postmeter --attach`: the sysop's console of a running door on this terminal.  The door
// keeps the screen and the hot keys; this side only draws the frames it is sent (with the
// curses view of the local console) and sends the keys typed here.
#pragma once

// argv[1] is "--attach".  No further word lists this user's running doors; NODE, or
// --pid PID, attaches.  The exit code: 0, or 1 when the door is not there or refuses.
int AttachMain(int argc, char** argv);
