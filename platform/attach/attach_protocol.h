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
// a door waits for a new connection's first message.  The list asks every door at once
// within this one budget.
constexpr int AttachAnswerMillis = 2000;

// The directory of this user's attach points: $XDG_RUNTIME_DIR/postmeter when that is
// set, else /tmp/postmeter-<uid>.
std::string AttachDirectory();
// Root's own directory when /tmp/postmeter-0 is unfit (made by another user beforehand):
// nobody but root can make a directory in /run.
constexpr const char* RootAttachDirectory = "/run/postmeter";
// The door's check: creates the directory (mode 0700) when missing; refuses one that is
// not a real directory, belongs to another user, or is open to others.  "" when it is
// fit, else why not.
std::string PrepareAttachDirectory(const std::string& dir);
// The directory this door publishes its point in: AttachDirectory(), or for root without
// a runtime directory of its own RootAttachDirectory when that one is unfit.  "" when
// none is fit; note then says why, and otherwise why the usual one was passed over.
std::string ChooseAttachDirectory(std::string& note);

// One attach point found in the directory.
struct AttachPoint {
  int node = 0;
  long pid = 0;  // in the pid namespace named by pidNamespace
  std::string pidNamespace;
  uid_t owner = 0;  // the socket file's owner
  std::string path;
  bool temporary = false;     // a door's name before it listens: never a door to list
  ino_t inode = 0;            // of the socket file when it was found
  std::string nodeDirectory;  // the node's directory it is in; "" for a point of the
                              // older form, named with its node in the attach directory
};
// Each node has a directory of its own in the attach directory, node<N>, and each door
// of that node a point there, <pid namespace>.<pid>: AttachPointName gives both, as a
// path relative to the attach directory.  A door binds and listens under the temporary
// name (the same with ".new" after it) and then renames it into place, so that a point
// that refuses a connection is one nobody serves.
std::string NodeDirectoryName(int node);
std::string AttachPointName(int node, long pid);
std::string TemporaryPointName(int node, long pid);
// Creates dir/node<N> (mode 0700) when missing; "" when it is a private directory of
// this user, else why not.
std::string PrepareNodeDirectory(const std::string& dir, int node);
// The sockets that owner made and named as attach points in dir: in each node's
// directory (a private one of owner's), and those of the older form directly in dir.
// Temporary names count too.  Nothing is judged here: whether a door is behind one is
// for a connection to tell.
std::vector<AttachPoint> FindAttachPoints(const std::string& dir, uid_t owner);
// Removes a point found to refuse connections, when this user owns it and the directory
// (never another user's point), and only the very file that was found; its node's
// directory goes with it when that is left empty.
bool RemoveDeadPoint(const AttachPoint& point, uid_t directoryOwner);
// At a door's start: connects to every other point in its node's directory (final or
// temporary) and removes those that refuse.  Only that directory is read, in blocks into
// a small buffer on the stack; other nodes' points are never looked at.  Returns how
// many doors of this node answered.
int ClearDeadPointsOfNode(const std::string& dir, int node, long ownPid);
// A connected SOCK_SEQPACKET socket to path, close-on-exec, waiting at most
// AttachAnswerMillis for a door too busy to take it; -1 with errno set (EAGAIN: busy).
// Without wait the socket is non-blocking and a full backlog is EAGAIN at once.
int ConnectAttachPoint(const std::string& path, bool wait = true);
