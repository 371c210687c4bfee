// Text-file display: paged plain files, ANSI animations sent whole.
#pragma once
#include <string>

void SHOWFILE(std::string& fileName, int pauseAtEnd, int clearFirst);
void MOREPROMPT();
