// Start-up of one call: command tail, door configuration, the drop-file reader, the
// record's completion, the serial line and the carrier event.
#pragma once
#include <string>

// argsTail: the command tail as the BBS gave it (arguments joined by blanks).
void STARTUP(const std::string& argsTail);
void ANSIPROBE();
void LOCALDEFAULTS();

// Whether the command tail asks for a local test run: LOCAL after the configuration path,
// or LOCAL alone as the first word.  A path such as /usr/local/etc/door.cfg does not.
bool LocalRunAsked(const std::string& argsTail);
// The port the caller's line is opened on.  Under REMOTE with FD the caller is on standard
// input and output whatever port the drop file names, so a port of 0 there still opens it.
int CallerLinePort();
