// The door's side of the sysop's console: an attach point, a Unix socket in this user's
// runtime directory, where `postmeter --attach` from any terminal of the machine comes
// in.  An attached console is one more view of the Console: it is sent the current
// screen whenever the model changes, and its keys are keys of the local keyboard.
#pragma once
#include <functional>

#include "platform/attach/attach_protocol.h"

// Opens this door's attach point as node `node` and installs it in the Console.  info
// gives the caller's name, level and minutes left when a listing asks.  When the
// directory is not fit the door runs on without one and says so in the system log.
void OpenAttachPoint(int node, std::function<AttachInfo()> info);
