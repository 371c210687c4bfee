// File names matched as DOS matches them: without regard to letter case.
//
// Sysops carry their door configuration over from DOS, and Linux BBSes write their drop
// files in lower case, so "C:\BBS\NODE1\DOOR.SYS" has to find /bbs/node1/door.sys.  A
// name that exists exactly as spelled is always taken as it is; only a name that does
// not is read the DOS way: a leading drive letter is dropped and a backslash separates
// components (no BBS writes backslashes into real Linux file names), then each component
// is looked up among its directory's entries ignoring ASCII case.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_dirs.h"

namespace {

// The last look taken during one resolution: a name is looked at once, however often the
// resolution asks about it.
struct Look {
  std::string path;
  bool done = false;  // exists and st are lstat's answer (there, or not there at all)
  bool exists = false;
  struct stat st {};

  bool Exists(const std::string& p) {
    if (done && p == path) return exists;
    path = p;
    exists = lstat(p.c_str(), &st) == 0;
    done = exists || errno == ENOENT;
    return exists;
  }
};

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The entry of dir spelled like name without regard to case; of several, the first in
// byte order, so that the choice does not depend on the order the directory lists them.
bool FindEntry(const std::string& dir, const std::string& name, std::string& found) {
  const int fd =
      open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool any = false;
  dosdirs::ForEachName(fd, [&](const char* entry) {
    if (SameIgnoringCase(entry, name) && (!any || entry < found)) {
      found = entry;
      any = true;
    }
  });
  close(fd);
  return any;
}

// The DOS spelling in Linux terms: no drive letter, "/" between components.
std::string FromDosSpelling(std::string path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path.erase(0, 2);
  }
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string Resolve(const std::string& name, Look& look) {
  // A C string ends at its first zero byte, as the name always did for DOS.
  const std::string given = name.substr(0, name.find('\0'));
  if (given.empty() || look.Exists(given)) return given;
  const std::string path = FromDosSpelling(given);
  if (path.empty()) return given;
  if (look.Exists(path)) return path;

  std::vector<std::string> parts;
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  // parts[0] is "" for an absolute path; empty parts elsewhere are doubled or trailing "/".
  std::string out = path[0] == '/' ? "/" : "";
  bool resolving = true;
  for (size_t i = path[0] == '/' ? 1 : 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string spelled = part;
    if (resolving && !part.empty() && part != "." && part != ".." && !look.Exists(out + part)) {
      std::string found;
      if (FindEntry(out, part, found)) {
        spelled = found;
      } else {
        resolving = false;  // nothing below a missing directory can be matched
      }
    }
    out += spelled;
    if (i + 1 < parts.size()) out += '/';
  }
  return out;
}

}  // namespace

std::string ResolvePath(const std::string& name) {
  Look look;
  return Resolve(name, look);
}

namespace dosdirs {

Resolved ResolveLooking(const std::string& name) {
  Look look;
  Resolved r;
  r.path = Resolve(name, look);
  // A name in another directory is looked at again through that directory's handle.
  if (look.done && look.path == r.path && r.path.find('/') == std::string::npos) {
    r.looked = true;
    r.exists = look.exists;
    r.st = look.st;
  }
  return r;
}

}  // namespace dosdirs
