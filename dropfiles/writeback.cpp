// WRITEBACK: the one entry of the write-back.  The time left is recomputed first so that
// every minutes-left field carries the caller's current time, then the writer of the
// drop-file kind read at start-up runs.
#include "dropfiles/writers.h"

#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "dropfiles/readers.h"
#include "dropfiles/wwiv_userbase.h"
#include "output/errorreport.h"
#include "platform/dos/dos.h"

namespace {

// A USERINFO.DAT comes with the DOOR.SYS of its directory, which carries the security
// level; both are written back, DOOR.SYS first.  Of the DOOR.SYS only the lines the call
// changed are replaced; the lines USERINFO.DAT overrode stay as the BBS wrote them.
void PutUserInfoWithDoorSys() {
  const std::string userInfoPath = Caller.DropFilePath;
  Caller.DropFilePath = ResolvePath(DoorSysBesideUserInfo(userInfoPath));
  try {
    PutDoorSysLevelAndTime();
  } catch (...) {
    Caller.DropFilePath = userInfoPath;
    throw;
  }
  Caller.DropFilePath = userInfoPath;
  PUTUSERINFO();
}

}  // namespace

const std::string& WritingTo(const std::string& path) {
  Writing.File = path;
  return Writing.File;
}

void WRITEBACK() {
  TRAP(WriterLocation::WriteBack, [] {
    TIMELEFT();
    switch (Caller.DropFileKind) {
      case KindPcboardSys:
        PUTPCBSYS();
        break;
      case KindUsersSys:
        PUTUSERSSYS();
        break;
      case KindDoorSys:
        PUTDOORSYS();
        break;
      case KindCallInfoBbs:
        PUTCALLINFO();
        break;
      case KindDorinfoDef:
        PUTDORINFO();
        break;
      case KindSfDoorsDat:
        PUTSFDOORS();
        break;
      case KindUserInfoDat:
        PutUserInfoWithDoorSys();
        break;
      case KindTriBbsSys:
        PUTTRIBBS();
        break;
      default:  // CHAIN.TXT and GTUSER.BBS are not written back; others are the end of call's
        break;
    }
    Writing.File.clear();
  });
  // Only once the drop file is back: nothing in WWIV's user base can cost the caller it.
  if (Start.WwivUserBase) PutWwivLevel();
}
