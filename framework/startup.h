// Start-up of one call: command tail, door configuration, the drop-file reader, the
// record's completion, the serial line and the carrier event.
#pragma once
#include <string>

// argsTail: the command tail as the BBS gave it (arguments joined by blanks).
void STARTUP(const std::string& argsTail);
void ANSIPROBE();
void LOCALDEFAULTS();
