// Text-file display: paged plain files, ANSI animations sent whole.
#pragma once
#include <string>

// namedIn: the file whose words named fileName (DOOR.SYS for its line 34), empty for none;
// fileName is then opened with the rights of that file's owner.
void SHOWFILE(std::string& fileName, int pauseAtEnd, int clearFirst,
              const std::string& namedIn = std::string());
void MOREPROMPT();
