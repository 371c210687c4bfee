// The system log: where a door without a sysop's screen leaves its traces.  Each line goes
// to the local syslog socket with the identity "postmeter", and names the node number and
// the working directory, so that a sysop with many nodes finds the one.  Nothing is ever
// written to standard error instead: under a BBS that is the caller's line.
#pragma once
#include <string>
#include <string_view>

// One line, priority user.err.  nodeNumber 0 is written as "?" (not known yet).  A log that
// is not there, or full, loses the line and never stops the door.
void SystemLog(int nodeNumber, std::string_view text);

// The text SystemLog sends after the syslog header (tests).
std::string SystemLogMessage(int nodeNumber, std::string_view text);

// text with every byte that would end a line or command a terminal (C0 and C1 controls,
// DEL) written as \xNN, as the log writes it.
std::string EscapedControls(std::string_view text);

// The node the file layer's own lines name (a file refused); 0 ("?") until start-up sets it.
void SetSystemLogNode(int nodeNumber);
int SystemLogNode();
