// The messages between a running door and a sysop's console attached to it
// (`postmeter --attach`), and where the doors' attach points live.
//
// One message is one record of a SOCK_SEQPACKET Unix socket: a type byte, then its body.
//   console -> door   'L' list: who are you          body empty
//                     'A' attach as the console      body: the console's terminal name
//                     'K' a key                      body: BIOS key text
//                     'D' the shell has ended        body empty
//   door -> console   'I' the door's particulars     body: see EncodeInfo
//                     'R' refused                    body: the reason, one line
//                     'F' the whole PC screen        body: see EncodeFrame
//                     'S' run the sysop's shell now  body empty
//                     'E' the call has ended         body empty
// Whole records either go or do not: a door whose console cannot keep up drops frames
// and sends the current one once the socket has room, never a backlog.
#pragma once
#include <sys/types.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/pcscreen.h"

enum class AttachMsg : char {
  List = 'L',
  Attach = 'A',
  Key = 'K',
  ShellDone = 'D',
  Info = 'I',
  Refused = 'R',
  Frame = 'F',
  Shell = 'S',
  Ended = 'E',
};

// What `postmeter --attach` lists for one door.
struct AttachInfo {
  int node = 0;
  long pid = 0;
  std::string callerName;
  int level = 0;
  int minutesLeft = 0;
  std::string cwd;
};

// Frame body: cursor row, column, visibility (one byte each), the bell count (4 bytes,
// little-endian), then 25 x 80 cells of character and attribute.
std::string EncodeFrame(const PcScreen& screen);
bool DecodeFrame(std::string_view body, PcScreen& screen);
// Info body: node, pid, level, minutes left, name, working directory, one per line.
std::string EncodeInfo(const AttachInfo& info);
std::optional<AttachInfo> DecodeInfo(std::string_view body);

// Sends one message without waiting.  False when the socket has no room (EAGAIN) or is
// gone; lost tells which.
bool SendAttachMessage(int fd, AttachMsg type, std::string_view body, bool* lost = nullptr);

struct AttachReceived {
  enum { Message, Nothing, Closed } state = Nothing;
  AttachMsg type = AttachMsg::List;
  std::string body;
};
// Takes one message if one is there, without waiting.
AttachReceived ReceiveAttachMessage(int fd);

// How long a console waits for a door to take its connection or to answer, and how long
// a door waits for a new connection's first message.
constexpr int AttachAnswerMillis = 2000;

// The directory of this user's attach points: $XDG_RUNTIME_DIR/postmeter when that is
// set, else /tmp/postmeter-<uid>.
std::string AttachDirectory();
// The door's check: creates the directory (mode 0700) when missing; refuses one that is
// not a real directory, belongs to another user, or is open to others.  "" when it is
// fit, else why not.
std::string PrepareAttachDirectory(const std::string& dir);

// One attach point found in the directory.
struct AttachPoint {
  int node = 0;
  long pid = 0;  // in the pid namespace named by pidNamespace
  std::string pidNamespace;
  uid_t owner = 0;  // the socket file's owner
  std::string path;
};
// The file name of this process's attach point: node<N>.<pid namespace>.<pid>.
std::string AttachPointName(int node, long pid);
// The sockets in dir that owner made and named as attach points.  Those of doors known
// to be gone (pids of this pid namespace that no longer run) are removed on the way;
// nothing is removed when /proc cannot tell which namespace this is.
std::vector<AttachPoint> FindAttachPoints(const std::string& dir, uid_t owner);
// A connected SOCK_SEQPACKET socket to path, close-on-exec, waiting at most
// AttachAnswerMillis for a door too busy to take it; -1 with errno set (EAGAIN: busy).
int ConnectAttachPoint(const std::string& path);
