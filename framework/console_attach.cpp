#include "framework/console_attach.h"

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "platform/attach/attach_server.h"

void OpenConsoleAttachPoint() {
  OpenAttachPoint(Caller.NodeNumber, [] {
    TIMELEFT();
    AttachInfo info;
    info.callerName = Caller.UserName;
    info.level = Caller.SecurityLevel;
    info.minutesLeft = Time.TimeLeft;
    return info;
  });
}
