// Start-up of one call: command tail, door configuration, the drop-file reader, the
// record's completion, the serial line and the carrier event.
#pragma once
#include <functional>
#include <string>

#include "dropfiles/caller_record.h"

// argsTail: the command tail as the BBS gave it (arguments joined by blanks).
void STARTUP(const std::string& argsTail);
void ANSIPROBE();
void LOCALDEFAULTS();

// The environment variables configuration line 1 may name as %NAME%, in the order they are
// expanded.
inline constexpr const char* DropPathVariables[] = {"PCBDRIVE", "PCBDIR", "PCBNODE", "WCNODEID"};
// Configuration line 1 as the drop-file path: blanks trimmed, and the first %NAME% (any
// letter case) of each variable replaced by value(NAME), "" for an unset one.
std::string DropFilePathOf(const std::string& line,
                           const std::function<std::string(const std::string&)>& value);
// The drop-file kind the end of a path names (KindNone: none the door reads).
DropKind DropKindOfPath(const std::string& dropPath);
