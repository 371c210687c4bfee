#include "platform/dos/user_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace {

// The whole file with plain reads: the stream library would bring the locale machinery
// into the statically linked program, for one small file.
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

// The fields of the first line of passwd-format text whose uid is number.
std::vector<std::string_view> PasswdLine(std::string_view text, const std::string& number) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::vector<std::string_view> fields;
    for (size_t from = 0;;) {
      const size_t colon = line.find(':', from);
      fields.push_back(line.substr(from, colon == std::string_view::npos ? colon : colon - from));
      if (colon == std::string_view::npos) break;
      from = colon + 1;
    }
    if (fields.size() < 4 || fields[0].empty() || fields[2] != number) continue;
    return fields;
  }
  return {};
}

}  // namespace

gid_t PrimaryGroupOf(uid_t uid, gid_t fallback) {
  const std::string text = ReadAll("/etc/passwd");
  const std::vector<std::string_view> fields = PasswdLine(text, std::to_string(uid));
  if (fields.empty() || fields[3].empty() || fields[3].size() > 10) return fallback;
  unsigned long gid = 0;
  for (const char c : fields[3]) {
    if (c < '0' || c > '9') return fallback;
    gid = gid * 10 + static_cast<unsigned long>(c - '0');
  }
  return static_cast<gid_t>(gid);
}

std::string UserNameOf(uid_t uid) {
  return UserNameOf(uid, "/etc/passwd");
}

std::string UserNameOf(uid_t uid, const std::string& path) {
  const std::string number = std::to_string(uid);
  const std::string text = ReadAll(path);
  std::string_view rest = text;
  // name:password:uid:...; the first line with the uid wins, as getpwuid does.
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t first = line.find(':');
    if (first == 0 || first == std::string_view::npos) continue;
    const size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const size_t third = line.find(':', second + 1);
    if (third == std::string_view::npos) continue;
    if (line.substr(second + 1, third - second - 1) != number) continue;
    const std::string_view name = line.substr(0, first);
    // A name that would send the terminal a control character is not shown.
    for (unsigned char c : name) {
      if (c < 33 || c == 127) return number;
    }
    return std::string(name);
  }
  return number;
}
