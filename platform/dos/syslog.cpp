// Lines for the system log, sent to its socket directly: the C library's syslog() cannot be
// pointed elsewhere, and tests need their own socket (POSTMETER_SYSLOG_SOCKET) on a machine
// with no syslog daemon.
//
// The log never holds up the call: the socket is non-blocking, and a line the log does not
// take at once or within a few milliseconds is dropped.  What a line carries from outside
// (the working directory, a path in the text) cannot forge a second line or drive the
// terminal of whoever reads the log: control bytes are written as escapes.
#include "platform/dos/syslog.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"

namespace {

constexpr int UserErr = 1 * 8 + 3;  // facility user, severity err
const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Longest line, header included.
constexpr size_t LineLimit = 1024;
// Longest wait for a log that is slow to take a line.
constexpr int LogWaitMs = 5;

std::string SocketPath() {
  const char* test = std::getenv("POSTMETER_SYSLOG_SOCKET");
  return test != nullptr && *test != '\0' ? test : "/dev/log";
}

// "<11>Dec 23 16:05:09 postmeter[123]: " as a syslog daemon expects it, month names
// never from the locale.
std::string Header() {
  const time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "<%d>%s %2d %02d:%02d:%02d postmeter[%ld]: ", UserErr,
                Months[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<long>(getpid()));
  return buf;
}

// Appends text to out, a byte that would end the line or command a terminal (C0
// controls, DEL, C1 controls) as \xNN, and stops before out grows past limit; false
// once something did not fit.
bool AppendFiltered(std::string& out, std::string_view text, size_t limit) {
  static const char Hex[] = "0123456789abcdef";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool control = c < 32 || c == 127 || (c >= 128 && c < 160);
    if (out.size() + (control ? 4 : 1) > limit) return false;
    if (control) {
      out += "\\x";
      out += Hex[c >> 4];
      out += Hex[c & 15];
    } else {
      out += ch;
    }
  }
  return true;
}

std::string Message(int nodeNumber, std::string_view text, size_t limit) {
  std::string dir = CurrentDirectory();
  if (dir.empty()) dir = "?";
  const std::string node = nodeNumber > 0 ? std::to_string(nodeNumber) : "?";
  std::string message;
  for (const std::string_view part :
       {std::string_view("node "), std::string_view(node), std::string_view(" in "),
        std::string_view(dir), std::string_view(": "), text}) {
    if (!AppendFiltered(message, part, limit)) break;
  }
  return message;
}

// Sends all of data on the non-blocking fd, waiting at most until deadline for room.
bool SendBefore(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready == 0 || (ready < 0 && errno != EINTR)) return false;
  }
  return true;
}

// Sends one message on a socket of the given type; false when the log is not reached.
bool SendTo(const std::string& path, int type, const std::string& message) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool sent = false;
  // A stream log whose listener stopped accepting refuses at once (EAGAIN): no wait.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // A stream log takes the terminating NUL as the end of the message.
    const size_t size = message.size() + (type == SOCK_STREAM ? 1 : 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LogWaitMs);
    sent = SendBefore(fd, std::string_view(message.c_str(), size), deadline);
  } else if (errno == EPROTOTYPE) {
    close(fd);
    return type == SOCK_DGRAM && SendTo(path, SOCK_STREAM, message);
  }
  close(fd);
  return sent;
}

int LogNode = 0;

}  // namespace

std::string EscapedControls(std::string_view text) {
  std::string out;
  AppendFiltered(out, text, std::string::npos);
  return out;
}

void SetSystemLogNode(int nodeNumber) {
  LogNode = nodeNumber;
}

int SystemLogNode() {
  return LogNode;
}

std::string SystemLogMessage(int nodeNumber, std::string_view text) {
  return Message(nodeNumber, text, LineLimit);
}

void SystemLog(int nodeNumber, std::string_view text) {
  const std::string header = Header();
  SendTo(SocketPath(), SOCK_DGRAM, header + Message(nodeNumber, text, LineLimit - header.size()));
}
