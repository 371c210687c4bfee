#include "platform/dos/users.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace {

std::string ReadAll(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// The uid field of one "name:password:uid:..." line, when it is a plain number.
bool UidOf(std::string_view line, std::string_view& name, unsigned long& uid) {
  const size_t nameEnd = line.find(':');
  if (nameEnd == 0 || nameEnd == std::string_view::npos) return false;
  const size_t uidStart = line.find(':', nameEnd + 1);
  if (uidStart == std::string_view::npos) return false;
  const size_t uidEnd = line.find(':', uidStart + 1);
  const std::string_view digits = line.substr(uidStart + 1, uidEnd - uidStart - 1);
  if (digits.empty() || digits.size() > 10) return false;
  unsigned long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  name = line.substr(0, nameEnd);
  uid = value;
  return true;
}

}  // namespace

std::string UserName(unsigned long uid, const std::string& passwdFile) {
  const std::string text = ReadAll(passwdFile);
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::string_view name;
    unsigned long found = 0;
    // The first entry wins, as with the C library's own lookup.
    if (UidOf(line, name, found) && found == uid) return std::string(name);
  }
  return std::to_string(uid);
}
