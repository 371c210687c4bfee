#include "platform/dos/user_name.h"

#include <fstream>
#include <string_view>

std::string UserNameOf(uid_t uid) {
  return UserNameOf(uid, "/etc/passwd");
}

std::string UserNameOf(uid_t uid, const std::string& path) {
  const std::string number = std::to_string(uid);
  std::ifstream in(path);
  // name:password:uid:...; the first line with the uid wins, as getpwuid does.
  for (std::string line; std::getline(in, line);) {
    const size_t first = line.find(':');
    if (first == 0 || first == std::string::npos) continue;
    const size_t second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const size_t third = line.find(':', second + 1);
    if (third == std::string::npos) continue;
    if (std::string_view(line).substr(second + 1, third - second - 1) != number) continue;
    const std::string name = line.substr(0, first);
    // A name that would send the terminal a control character is not shown.
    for (unsigned char c : name) {
      if (c < 33 || c == 127) return number;
    }
    return name;
  }
  return number;
}
