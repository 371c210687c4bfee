// Asking many attach points at once: `postmeter --attach` connects to every point in
// parallel and waits for all of them together, within one budget, so that a door that is
// stopped (in a debugger, in a frozen container) costs the list nothing but its own line.
// A point is judged by the connection alone: refused means nobody serves it.
#pragma once
#include <string>
#include <vector>

#include "platform/attach/attach_protocol.h"

struct PointAnswer {
  enum Kind {
    Dead,      // refused the connection: nobody listens there
    Gone,      // no longer there when asked
    Answered,  // the door's reply is in reply (Info or Refused), or, when only connecting,
               // the connection is in fd
    Unusable,  // taken by something that is not the door the name says; why in error
    NoAnswer,  // neither taken nor refused, or no reply, within the budget
  } kind = NoAnswer;
  AttachReceived reply;
  int fd = -1;  // the caller's to close
  std::string error;
};

// Connects to each point, checks who listens, and with `list` asks who it is; all within
// budgetMillis in all.  Without `list` a point is answered once it takes the connection,
// which is left open in fd.  A temporary point is only connected to, never asked.  Descriptors are
// raised to the hard limit, and with more points than that they are asked in batches under the same
// budget.
std::vector<PointAnswer> AskAttachPoints(const std::vector<AttachPoint>& points, bool list,
                                         int budgetMillis);

// "" when the door listening on fd is who point says: its owner, as the pid its name
// gives.  Else what it is instead.
std::string CheckPeer(int fd, const AttachPoint& point);
