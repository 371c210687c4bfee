// The write-back: WRITEBACK recomputes the time left and calls the writer of the kind
// read at start-up.  Text drop files are replaced atomically; PCBoard records are
// rewritten in place at their offsets.
#pragma once
#include <string>

void WRITEBACK();
// Notes path as the file the write-back is writing (so that a failure names it) and
// returns it.
const std::string& WritingTo(const std::string& path);
void PUTPCBSYS();
void PUTUSERSSYS();
void PUTDOORSYS();
// The DOOR.SYS beside a USERINFO.DAT (named by DropFilePath): only its security level and
// minutes-left lines are replaced; every other byte stays as the BBS wrote it.
void PutDoorSysLevelAndTime();
void PUTUSERINFO();
void PUTCALLINFO();
void PUTDORINFO();
void PUTSFDOORS();
void PUTTRIBBS();

// Day number of a yymmdd date (low 16 bits kept by the caller).
long DayNumber(const std::string& yymmdd);

// Location numbers of the writers' trap.
namespace WriterLocation {
constexpr int WriteBack = 9930, UserFile = 9931, PcboardSys = 9932, UsersSys = 9933, DoorSys = 9934,
              CallInfo = 9935, Dorinfo = 9936, SfDoors = 9937, TriBbs = 9938, UserInfo = 9939;
}
