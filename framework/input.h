// The input line, the door's heartbeat, and the sysop's hot keys.
#pragma once
#include <string>

void GETINPUT(int maxLength, int timeout, int echoFg, int echoBg, int stopWhenFull,
              const std::string& prompt, int promptFg, int promptBg, int promptRow,
              int promptCol, int echo);
void KEYCODE(const std::string& key);
void PAUSE();
