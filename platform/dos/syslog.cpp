// Lines for the system log, sent to its socket directly: the C library's syslog() cannot be
// pointed elsewhere, and tests need their own socket (POSTMETER_SYSLOG_SOCKET) on a machine
// with no syslog daemon.
#include "platform/dos/syslog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr int UserErr = 1 * 8 + 3;  // facility user, severity err
const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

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

// Sends one message on a socket of the given type; false when the log is not reached.
bool SendTo(const std::string& path, int type, const std::string& message) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool sent = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // A stream log takes the terminating NUL as the end of the message.
    const size_t size = message.size() + (type == SOCK_STREAM ? 1 : 0);
    // Never wait on a log that does not read: the call goes on without the line.
    sent =
        send(fd, message.c_str(), size, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(size);
  } else if (errno == EPROTOTYPE) {
    close(fd);
    return type == SOCK_DGRAM && SendTo(path, SOCK_STREAM, message);
  }
  close(fd);
  return sent;
}

}  // namespace

std::string SystemLogMessage(int nodeNumber, std::string_view text) {
  std::error_code ec;
  const std::string dir = std::filesystem::current_path(ec).string();
  std::string message = "node ";
  message += nodeNumber > 0 ? std::to_string(nodeNumber) : "?";
  message += " in ";
  message += ec ? "?" : dir;
  message += ": ";
  // One line: a control character would split it or garble the log.
  for (char c : text) message += static_cast<unsigned char>(c) < 32 ? ' ' : c;
  return message;
}

void SystemLog(int nodeNumber, std::string_view text) {
  SendTo(SocketPath(), SOCK_DGRAM, Header() + SystemLogMessage(nodeNumber, text));
}
