// The input line, the door's heartbeat, and the sysop's hot keys.
#pragma once
#include <string>

void GETINPUT(int maxLength, int timeout, int echoFg, int echoBg, int stopWhenFull,
              const std::string& prompt, int promptFg, int promptBg, int promptRow, int promptCol,
              int echo);
// GETINPUT's wait for one key: the prompt, then any byte from the caller or any key of the
// sysop's that is no hot key (hot keys keep acting) ends it, as does the time-out (seconds;
// InputLine "-1").  InputLine is the key.
void GETANYKEY(int timeout, const std::string& prompt, int promptFg, int promptBg, int promptRow,
               int promptCol);
void KEYCODE(const std::string& key);
void PAUSE();
// The one-key prompt of PAUSE and MOREPROMPT: ansiText centred on row 23 with colour
// macros for an ANSI caller, plainText on a line of its own otherwise; then one key.
void KEYPROMPT(const std::string& ansiText, const std::string& plainText);
