// The attach messages and the attach points' directory.
#include "platform/attach/attach_protocol.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos.h"

namespace {

constexpr size_t FrameHeader = 7;
constexpr size_t FrameSize = FrameHeader + PcScreen::Rows * PcScreen::Cols * 2;
// Bigger than any message: a key, a frame, a terminal name or a long working directory.
constexpr size_t MaxMessage = 16384;

// The next line of body from at; the rest when there is no line end.
std::string_view NextField(std::string_view body, size_t& at, bool rest = false) {
  if (at > body.size()) return {};
  size_t end = rest ? body.size() : body.find('\n', at);
  if (end == std::string_view::npos) end = body.size();
  std::string_view field = body.substr(at, end - at);
  at = end + 1;
  return field;
}

bool ParseLong(std::string_view text, long& value) {
  if (text.empty() || text.size() > 18) return false;
  long v = 0;
  size_t i = 0;
  const bool negative = text[0] == '-';
  if (negative) ++i;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  value = negative ? -v : v;
  return true;
}

// <pid namespace>.<pid>, each a number; the pid above 0.
bool ParseNamespaceAndPid(std::string_view name, long& pidNamespace, long& pid) {
  const size_t dot = name.find('.');
  return dot != std::string_view::npos && ParseLong(name.substr(0, dot), pidNamespace) &&
         ParseLong(name.substr(dot + 1), pid) && pid > 0 && pidNamespace >= 0;
}

// node<N>.<pid namespace>.<pid>: the name of a point directly in the attach directory,
// as doors before the node directories had them.
bool ParsePointName(std::string_view name, long& node, long& pidNamespace, long& pid) {
  if (name.substr(0, 4) != "node") return false;
  const size_t first = name.find('.');
  return first != std::string_view::npos && ParseLong(name.substr(4, first - 4), node) &&
         ParseNamespaceAndPid(name.substr(first + 1), pidNamespace, pid);
}

// node<N>: a node's directory.
bool ParseNodeDirectoryName(std::string_view name, long& node) {
  return name.substr(0, 4) == "node" && ParseLong(name.substr(4), node) && node >= 0;
}

constexpr std::string_view TemporarySuffix = ".new";

bool StripTemporary(std::string_view& name) {
  const bool temporary = name.size() > TemporarySuffix.size() &&
                         name.substr(name.size() - TemporarySuffix.size()) == TemporarySuffix;
  if (temporary) name.remove_suffix(TemporarySuffix.size());
  return temporary;
}

// A directory fit for attach points of owner: a real one of theirs, none of the mode
// bits of closed set (a door keeps its own open to nobody else; a lister trusts one
// nobody else may write to).
bool PrivateDirectory(const struct stat& st, uid_t owner, mode_t closed = 077) {
  return S_ISDIR(st.st_mode) && st.st_uid == owner && (st.st_mode & closed) == 0;
}

}  // namespace

std::string EncodeFrame(const PcScreen& screen) {
  std::string body;
  body.reserve(FrameSize);
  body += static_cast<char>(screen.CursorRow);
  body += static_cast<char>(screen.CursorCol);
  body += static_cast<char>(screen.CursorVisible ? 1 : 0);
  const uint32_t bells = static_cast<uint32_t>(screen.BellCount);
  for (int i = 0; i < 4; ++i) body += static_cast<char>((bells >> (8 * i)) & 0xFF);
  for (int r = 1; r <= PcScreen::Rows; ++r) {
    for (int c = 1; c <= PcScreen::Cols; ++c) {
      body += static_cast<char>(screen.At(r, c).ch);
      body += static_cast<char>(screen.At(r, c).attr);
    }
  }
  return body;
}

bool DecodeFrame(std::string_view body, PcScreen& screen) {
  if (body.size() != FrameSize) return false;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(body[i]); };
  const int row = byte(0), col = byte(1);
  if (row < 1 || row > PcScreen::Rows || col < 1 || col > PcScreen::Cols) return false;
  screen.CursorRow = row;
  screen.CursorCol = col;
  screen.CursorVisible = byte(2) != 0;
  uint32_t bells = 0;
  for (int i = 0; i < 4; ++i) bells |= static_cast<uint32_t>(byte(3 + i)) << (8 * i);
  screen.BellCount = static_cast<int>(bells);
  size_t at = FrameHeader;
  for (int r = 1; r <= PcScreen::Rows; ++r) {
    for (int c = 1; c <= PcScreen::Cols; ++c, at += 2)
      screen.At(r, c) = Cell{byte(at), byte(at + 1)};
  }
  return true;
}

std::string EncodeInfo(const AttachInfo& info) {
  std::string body = std::to_string(info.node) + '\n' + std::to_string(info.pid) + '\n' +
                     std::to_string(info.level) + '\n' + std::to_string(info.minutesLeft) + '\n';
  for (char c : info.callerName) body += c == '\n' ? ' ' : c;
  body += '\n';
  return body + info.cwd;
}

std::optional<AttachInfo> DecodeInfo(std::string_view body) {
  AttachInfo info;
  size_t at = 0;
  long node = 0, pid = 0, level = 0, minutes = 0;
  if (!ParseLong(NextField(body, at), node) || !ParseLong(NextField(body, at), pid) ||
      !ParseLong(NextField(body, at), level) || !ParseLong(NextField(body, at), minutes)) {
    return std::nullopt;
  }
  if (at > body.size()) return std::nullopt;
  info.node = static_cast<int>(node);
  info.pid = pid;
  info.level = static_cast<int>(level);
  info.minutesLeft = static_cast<int>(minutes);
  info.callerName = std::string(NextField(body, at));
  info.cwd = std::string(NextField(body, at, true));
  return info;
}

bool SendAttachMessage(int fd, AttachMsg type, std::string_view body, bool* lost) {
  std::string record(1, static_cast<char>(type));
  record += body;
  ssize_t sent;
  while ((sent = send(fd, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) < 0 &&
         errno == EINTR) {
  }
  if (lost) *lost = sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
  return sent == static_cast<ssize_t>(record.size());
}

AttachReceived ReceiveAttachMessage(int fd) {
  AttachReceived got;
  char buffer[MaxMessage];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (n < 0) {
    got.state =
        errno == EAGAIN || errno == EWOULDBLOCK ? AttachReceived::Nothing : AttachReceived::Closed;
    return got;
  }
  if (n == 0) {
    // A zero-length record is no message of ours; end of file looks the same, and a peer
    // that sends empty records is not one to keep talking to.
    got.state = AttachReceived::Closed;
    return got;
  }
  got.state = AttachReceived::Message;
  got.type = static_cast<AttachMsg>(buffer[0]);
  got.body.assign(buffer + 1, static_cast<size_t>(n - 1));
  return got;
}

std::string AttachDirectory() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/') {
    return std::string(xdg) + "/postmeter";
  }
  return "/tmp/postmeter-" + std::to_string(geteuid());
}

namespace {

// Looks at path, making it (mode 0700) first when it is not there: "" and st set, or why
// not.  Looked at before any mkdir: a directory that is there, as on every call but a
// node's first, costs one lookup.
std::string FoundOrMade(const std::string& path, struct stat& st) {
  if (lstat(path.c_str(), &st) == 0) return "";
  if (errno != ENOENT) return "cannot look at " + path + ": " + std::strerror(errno);
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot create " + path + ": " + std::strerror(errno);
  }
  if (lstat(path.c_str(), &st) != 0) return "cannot look at " + path + ": " + std::strerror(errno);
  return "";
}

}  // namespace

std::string PrepareAttachDirectory(const std::string& dir) {
  struct stat st {};
  if (std::string why = FoundOrMade(dir, st); !why.empty()) return why;
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (st.st_uid != geteuid()) return dir + " belongs to another user";
  if ((st.st_mode & 077) != 0) return dir + " is open to other users";
  return "";
}

std::string ChooseAttachDirectory(std::string& note) {
  note.clear();
  const std::string usual = AttachDirectory();
  const std::string unfit = PrepareAttachDirectory(usual);
  if (unfit.empty()) return usual;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (geteuid() != 0 || (xdg && *xdg == '/')) {
    note = unfit;
    return "";
  }
  const std::string fallback = PrepareAttachDirectory(RootAttachDirectory);
  if (!fallback.empty()) {
    note = unfit + "; " + fallback;
    return "";
  }
  note = unfit + "; using " + RootAttachDirectory;
  return RootAttachDirectory;
}

std::string NodeDirectoryName(int node) {
  return "node" + std::to_string(node);
}

std::string AttachPointName(int node, long pid) {
  const std::string ns = PidNamespace();
  return NodeDirectoryName(node) + "/" + (ns.empty() ? "0" : ns) + "." + std::to_string(pid);
}

std::string TemporaryPointName(int node, long pid) {
  return AttachPointName(node, pid) + std::string(TemporarySuffix);
}

std::string PrepareNodeDirectory(const std::string& dir, int node) {
  const std::string path = dir + "/" + NodeDirectoryName(node);
  struct stat st {};
  if (std::string why = FoundOrMade(path, st); !why.empty()) return why;
  if (!PrivateDirectory(st, geteuid())) return path + " is not a private directory of this user";
  return "";
}

namespace {

// The sockets of owner in d (a node's directory when node >= 0, else the attach
// directory itself, where points are named with their node).
void FindIn(int d, const std::string& path, long node, uid_t owner,
            std::vector<AttachPoint>& points) {
  DIR* dir = fdopendir(d);
  if (!dir) {
    close(d);
    return;
  }
  while (dirent* e = readdir(dir)) {
    std::string_view name = e->d_name;
    long pointNode = node, pidNamespace = 0, pid = 0;
    struct stat st {};
    if (node < 0 && ParseNodeDirectoryName(name, pointNode)) {
      if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !PrivateDirectory(st, owner, 022)) {
        continue;
      }
      const int sub =
          openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) FindIn(sub, path + "/" + e->d_name, pointNode, owner, points);
      continue;
    }
    const bool temporary = StripTemporary(name);
    if (node < 0 ? !ParsePointName(name, pointNode, pidNamespace, pid)
                 : !ParseNamespaceAndPid(name, pidNamespace, pid)) {
      continue;
    }
    // Only a socket of the directory's owner can be one of its doors.
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) ||
        st.st_uid != owner) {
      continue;
    }
    points.push_back({static_cast<int>(pointNode), pid, std::to_string(pidNamespace), st.st_uid,
                      path + "/" + e->d_name, temporary, st.st_ino, node >= 0 ? path : ""});
  }
  closedir(dir);
}

}  // namespace

std::vector<AttachPoint> FindAttachPoints(const std::string& dir, uid_t owner) {
  std::vector<AttachPoint> points;
  const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) FindIn(d, dir, -1, owner, points);
  return points;
}

bool RemoveDeadPoint(const AttachPoint& point, uid_t directoryOwner) {
  if (directoryOwner != geteuid() || point.owner != geteuid()) return false;
  // A door that has since put a new point under this name keeps it.
  struct stat st {};
  if (lstat(point.path.c_str(), &st) != 0 || st.st_ino != point.inode || !S_ISSOCK(st.st_mode)) {
    return false;
  }
  if (unlink(point.path.c_str()) != 0) return false;
  // The node's directory goes with its last point; a door of that node starting just
  // now makes it again.
  if (!point.nodeDirectory.empty()) rmdir(point.nodeDirectory.c_str());
  return true;
}

int ClearDeadPointsOfNode(const std::string& dir, int node, long ownPid) {
  // Only this node's directory is read, and everything here lives on the stack: the
  // points of a board's other doors cost a door nothing at all.
  char nodeName[24];
  const int nodeLength = std::snprintf(nodeName, sizeof nodeName, "node%d", node);
  char own[48];
  const std::string ns = PidNamespace();
  std::snprintf(own, sizeof own, "%s.%ld", ns.empty() ? "0" : ns.c_str(), ownPid);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t base = dir.size() + 1 + static_cast<size_t>(nodeLength) + 1;
  if (nodeLength <= 0 || base >= sizeof addr.sun_path) return 0;
  std::memcpy(addr.sun_path, dir.data(), dir.size());
  addr.sun_path[dir.size()] = '/';
  std::memcpy(addr.sun_path + dir.size() + 1, nodeName, static_cast<size_t>(nodeLength));
  addr.sun_path[base - 1] = '/';
  char* const leaf = addr.sun_path + base;
  const size_t leafRoom = sizeof addr.sun_path - base;

  // By the whole path: the attach directory is this user's private one, looked at just
  // before, and the node's own is opened without following a link.
  addr.sun_path[base - 1] = '\0';  // no trailing slash, which would follow a link
  const int d = open(addr.sun_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  addr.sun_path[base - 1] = '/';
  if (d < 0) return 0;
  int answered = 0;
  alignas(8) char block[4096];
  for (;;) {
    const ssize_t n = getdents64(d, block, sizeof block);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(block + at);
      at += e->d_reclen;
      const char* name = e->d_name;
      std::string_view rest = name;
      const bool temporary = StripTemporary(rest);
      long pidNamespace = 0, pid = 0;
      if (!ParseNamespaceAndPid(rest, pidNamespace, pid)) continue;
      if (!temporary && rest == own) continue;
      const size_t length = std::strlen(name);
      if (length >= leafRoom) continue;
      struct stat st {};
      if (fstatat(d, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) ||
          st.st_uid != geteuid()) {
        continue;
      }
      std::memcpy(leaf, name, length + 1);
      const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) break;
      int rc;
      while ((rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) != 0 &&
             errno == EINTR) {
      }
      const bool refused = rc != 0 && errno == ECONNREFUSED;
      close(fd);
      if (refused) {
        // Refused: nobody serves it.  Only that very file goes.
        struct stat now {};
        if (fstatat(d, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino) {
          unlinkat(d, name, 0);
        }
      } else if (!temporary) {
        ++answered;  // taken, or a backlog full: a door is there
      }
    }
  }
  close(d);
  return answered;
}

int ConnectAttachPoint(const std::string& path, bool wait) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  // A Unix socket's connect waits for room in the listener's backlog as long as the send
  // time-out allows.
  if (wait) {
    timeval limit{AttachAnswerMillis / 1000, (AttachAnswerMillis % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  int rc;
  while ((rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) != 0 &&
         errno == EINTR) {
  }
  if (rc != 0) {
    const int err = errno == EINPROGRESS ? EAGAIN : errno;
    close(fd);
    errno = err;
    return -1;
  }
  if (wait) {
    timeval none{0, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  }
  return fd;
}
