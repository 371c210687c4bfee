// Where a door run as root reads and writes among files another user controls.
//
// Many BBSes run as root over a tree that belongs to the BBS's own user, who can also write
// every drop file.  The rule: nothing another user controls steers where the door reads
// or writes with more rights than that user has.
// - Each directory is opened once, at its first use, by walking its path one component at
//   a time; a link on the way is followed only when it belongs to root, to the door's own
//   user, or to the owner of what it points to.  Later opens, temporary files and renames
//   go through that handle, so a directory swapped for a link later changes nothing.
// - Files are opened with O_NOFOLLOW; a last component that is a link obeys the same rule.
// - As root, the reads and writes in another user's directory are made with that user's
//   file-system rights (setfsuid), except on root's own regular files there with a single
//   hard link (the drop files of a BBS that runs as root).  Paths named inside a file are
//   used with the rights of that file's owner (NamedBy), and so is what a trusted link of
//   another user leads to.
#include "platform/dos/dos_dirs.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/errors.h"
#include "platform/dos/syslog.h"
#include "platform/dos/user_name.h"

namespace dosdirs {
namespace {

constexpr int kPermissionDenied = 70;
constexpr int kFileNotFound = 53;
constexpr int kPathNotFound = 76;
// Directories kept open at most: a call uses a handful; a console listing every door's
// /proc directory would otherwise keep one descriptor per door.
constexpr size_t kMaxHandles = 16;
// Links followed in one path at most, as the kernel allows.
constexpr int kMaxLinks = 40;
// The group of a user /etc/passwd does not know.
constexpr gid_t kOverflowGid = 65534;

// The rights of the file that named the paths now being opened (NamedBy), innermost last.
std::vector<Rights> NamingStack;

// A directory walked: its handle, or none when it is the working directory (which holds
// the directory as firmly as a handle, and costs no descriptor).
struct Cached {
  std::shared_ptr<DirHandle> handle;
  Rights via;
  dev_t cwdDev = 0;
  ino_t cwdIno = 0;
  int Fd() const { return handle ? handle->fd : AT_FDCWD; }
};
std::map<std::string, Cached> Cache;

// The rights switch in force, ended before a refusal is logged: the log's socket is root's.
AsUser* Switched = nullptr;

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd >= 0) close(fd);
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  int Release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

// A failure inside the walk: an error number, or a refusal with its reason.
struct WalkFailure {
  int err;
  std::string why;  // not empty: refused by the rule
};

bool OtherUser(uid_t uid) {
  return uid != 0 && uid != EffectiveUid();
}

Rights RightsOf(uid_t uid, const std::string& why) {
  Rights r;
  r.other = true;
  r.uid = uid;
  r.gid = PrimaryGroupOf(uid, kOverflowGid);
  r.why = why;
  return r;
}

std::string Joined(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The path as the log names it: whole, from the root.
std::string Shown(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  const std::string cwd = CurrentDirectory();
  return cwd.empty() ? path : Joined(cwd, path);
}

// Opens with one retry after closing the cached handles, when descriptors ran out.
template <typename F>
int Retrying(F open) {
  int fd = open();
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && ReleaseHandles()) fd = open();
  return fd;
}

std::string ReadLinkAt(int dirFd, const std::string& name) {
  std::string target(4096, '\0');
  const ssize_t n = readlinkat(dirFd, name.c_str(), target.data(), target.size());
  if (n < 0) throw WalkFailure{errno, ""};
  if (static_cast<size_t>(n) >= target.size()) throw WalkFailure{ENAMETOOLONG, ""};
  target.resize(static_cast<size_t>(n));
  return target;
}

Fd OpenPath(int dirFd, const char* name) {
  Fd f(Retrying([&] { return openat(dirFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  if (f.fd < 0) throw WalkFailure{errno, ""};
  return f;
}

// Why a link is not followed: the path opened is the link itself, or passes through it.
std::string LinkRefusal(bool last, const std::string& link, const std::string& target,
                        uid_t linkOwner, uid_t targetOwner) {
  return (last ? std::string("it is a link") : "the link " + link + " on its way is one") +
         " of user " + std::to_string(linkOwner) + " to " + target + ", which belongs to user " +
         std::to_string(targetOwner) + ": not followed";
}

// Follows the link name in dirFd (named shown, lstat st) to the directory it leads to.
Fd FollowDirLink(int dirFd, const std::string& name, const std::string& shown,
                 const struct stat& st, Rights& via, int& links);

// Walks path from start (a directory handle, consumed) to the directory it names.
Fd Walk(Fd start, const std::string& path, const std::string& shownBase, Rights& via, int& links) {
  Fd cur = std::move(start);
  std::string shown = shownBase;
  for (size_t from = 0; from <= path.size();) {
    size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(from, slash - from);
    from = slash + 1;
    if (part.empty() || part == ".") continue;
    shown = Joined(shown, part);
    struct stat st {};
    {
      AsUser as(via);
      if (fstatat(cur.fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw WalkFailure{errno, ""};
    }
    if (S_ISLNK(st.st_mode)) {
      cur = FollowDirLink(cur.fd, part, shown, st, via, links);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) throw WalkFailure{ENOTDIR, ""};
    // O_NOFOLLOW: a link put here since the look is refused, not followed.
    Fd next(Retrying([&] {
      return openat(cur.fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (next.fd < 0) throw WalkFailure{errno, ""};
    cur = std::move(next);
  }
  return cur;
}

Fd FollowDirLink(int dirFd, const std::string& name, const std::string& shown,
                 const struct stat& st, Rights& via, int& links) {
  if (--links < 0) throw WalkFailure{ELOOP, ""};
  const std::string target = ReadLinkAt(dirFd, name);
  if (target.empty()) throw WalkFailure{ENOENT, ""};
  Rights inner = via;
  Fd from = target[0] == '/' ? OpenPath(AT_FDCWD, "/") : OpenPath(dirFd, ".");
  Fd to = Walk(std::move(from), target, target[0] == '/' ? "/" : shown + "/..", inner, links);
  struct stat ts {};
  if (fstat(to.fd, &ts) != 0) throw WalkFailure{errno, ""};
  if (OtherUser(st.st_uid) && st.st_uid != ts.st_uid) {
    throw WalkFailure{EACCES, LinkRefusal(false, shown, target, st.st_uid, ts.st_uid)};
  }
  if (!inner.other && EffectiveUid() == 0 && OtherUser(st.st_uid)) {
    inner = RightsOf(st.st_uid, "the owner of the link " + shown);
  }
  via = inner;
  return to;
}

// cwd: the working directory's stat, null when it could not be taken.
std::string CacheKey(const std::string& dir, const Rights& naming, const struct stat* cwd) {
  std::string key = naming.deny ? "deny" : naming.other ? std::to_string(naming.uid) : "";
  key += '\n';
  if (dir.empty() || dir[0] != '/') {
    // A relative directory is one below the working directory of now.
    if (cwd) key += std::to_string(cwd->st_dev) + ":" + std::to_string(cwd->st_ino);
    key += '\n';
  }
  return key + dir;
}

Rights CurrentNaming() {
  return NamingStack.empty() ? Rights{} : NamingStack.back();
}

// The directory dir (as named), from the cache or walked now; its stat in st.
Cached OpenDirectory(const std::string& dir, struct stat& st) {
  const Rights naming = CurrentNaming();
  // The working directory is looked at once here: for the key of a relative directory, and
  // for the check of a cached entry that is the working directory.
  struct stat cwd {};
  bool haveCwd = false;
  const auto lookAtCwd = [&] {
    if (!haveCwd) haveCwd = stat(".", &cwd) == 0;
    return haveCwd;
  };
  const bool relative = dir.empty() || dir[0] != '/';
  const std::string key = CacheKey(dir, naming, relative && lookAtCwd() ? &cwd : nullptr);
  const auto found = Cache.find(key);
  if (found != Cache.end()) {
    const Cached& c = found->second;
    // A directory removed since (no links left) is looked for again; one renamed is not.
    if (c.handle
            ? fstat(c.handle->fd, &st) == 0 && st.st_nlink > 0
            : lookAtCwd() && cwd.st_dev == c.cwdDev && cwd.st_ino == c.cwdIno && cwd.st_nlink > 0) {
      if (!c.handle) st = cwd;
      return c;
    }
    Cache.erase(found);
  }
  Rights via = naming;
  int links = kMaxLinks;
  Fd start = dir[0] == '/' ? OpenPath(AT_FDCWD, "/") : OpenPath(AT_FDCWD, ".");
  Fd fd = Walk(std::move(start), dir, dir[0] == '/' ? "/" : ".", via, links);
  Cached entry;
  entry.via = via;
  if (fstat(fd.fd, &st) != 0) throw WalkFailure{errno, ""};
  if (lookAtCwd() && st.st_dev == cwd.st_dev && st.st_ino == cwd.st_ino) {
    entry.cwdDev = cwd.st_dev;
    entry.cwdIno = cwd.st_ino;
  } else {
    entry.handle = std::make_shared<DirHandle>(fd.Release());
  }
  if (Cache.size() >= kMaxHandles) Cache.clear();
  Cache[key] = entry;
  return entry;
}

std::string DirectoryPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NamePart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Located LocateIn(const std::string& path, bool followLink, int& links, const Resolved* look) {
  if (path.empty()) ThrowDosError(kFileNotFound);
  const Rights naming = CurrentNaming();
  if (naming.deny) Refuse(path, "named in " + naming.why + ", which cannot be read");
  Located at;
  at.dirPath = DirectoryPart(path);
  at.name = NamePart(path);
  const bool itself = at.name.empty() || at.name == "." || at.name == "..";
  try {
    if (at.dirPath == ".") {
      at.dirFd = AT_FDCWD;
      at.via = naming;
    } else {
      const Cached dir = OpenDirectory(at.dirPath, at.dir);
      at.dirKnown = true;
      at.handle = dir.handle;
      at.dirFd = dir.Fd();
      at.via = dir.via;
    }
  } catch (const WalkFailure& f) {
    if (!f.why.empty()) Refuse(Shown(path), f.why);
    // The directory is not there: DOS's "path not found".
    if (f.err == ENOENT || f.err == ENOTDIR) ThrowDosError(kPathNotFound);
    ThrowSystemError(f.err);
  }
  if (itself) {
    at.exists = true;
    at.st = at.Dir();
    return at;
  }
  if (look && look->looked && look->path == path && at.dirFd == AT_FDCWD && !at.via.other) {
    // The resolution looked at this very name just now, with these rights.
    at.exists = look->exists;
    at.st = look->st;
  } else {
    AsUser as(at.via);
    at.exists = fstatat(at.dirFd, at.name.c_str(), &at.st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!at.exists && errno != ENOENT) Fail(at, at.via, errno);
  }
  if (!followLink || !at.exists || !S_ISLNK(at.st.st_mode)) return at;

  // A link as the last component: followed to its target by the same walk and rule.
  if (--links < 0) ThrowSystemError(ELOOP);
  std::string target;
  try {
    target = ReadLinkAt(at.dirFd, at.name);
  } catch (const WalkFailure& f) {
    ThrowSystemError(f.err);
  }
  if (target.empty()) ThrowDosError(kFileNotFound);
  const std::string targetPath = target[0] == '/' ? target : Joined(at.dirPath, target);
  const uid_t linkOwner = at.st.st_uid;
  const bool imposes = !at.via.other && EffectiveUid() == 0 && OtherUser(linkOwner);
  if (imposes) NamingStack.push_back(RightsOf(linkOwner, "the owner of the link " + Shown(path)));
  Located to;
  try {
    to = LocateIn(targetPath, true, links, nullptr);
  } catch (...) {
    if (imposes) NamingStack.pop_back();
    throw;
  }
  if (imposes) NamingStack.pop_back();
  if (!to.exists) {
    // A link to nothing: a sysop's makes its target, another user's is replaced itself
    // and makes nothing.
    return OtherUser(linkOwner) ? at : to;
  }
  if (OtherUser(linkOwner) && linkOwner != to.st.st_uid) {
    Refuse(Shown(path), LinkRefusal(true, Shown(path), target, linkOwner, to.st.st_uid));
  }
  return to;
}

}  // namespace

DirHandle::~DirHandle() {
  if (fd >= 0) close(fd);
}

std::string Located::Path() const {
  return Shown(Joined(dirPath, name));
}

const struct stat& Located::Dir() const {
  if (!dirKnown) {
    if (fstatat(dirFd, "", &dir, AT_EMPTY_PATH) != 0) ThrowSystemError(errno);
    dirKnown = true;
  }
  return dir;
}

unsigned ForkGeneration() {
  static unsigned Generation = 1;
  static const bool Registered = [] {
    pthread_atfork(nullptr, nullptr, [] { ++Generation; });
    return true;
  }();
  (void)Registered;
  return Generation;
}

uid_t EffectiveUid() {
  static uid_t Euid = 0;
  static unsigned Learnt = 0;
  if (Learnt != ForkGeneration()) {
    Euid = geteuid();
    Learnt = ForkGeneration();
  }
  return Euid;
}

Located Locate(const std::string& path, bool followLink, const Resolved* look) {
  int links = kMaxLinks;
  return LocateIn(path, followLink, links, look);
}

Rights RightsFor(const Located& at) {
  if (EffectiveUid() != 0) return {};
  if (at.via.other) return at.via;
  // Root's own drop file, whoever's directory it is in: nobody else made it or links to
  // it, so root reads and replaces it by handle.
  if (at.exists && S_ISREG(at.st.st_mode) && at.st.st_uid == 0 && at.st.st_nlink == 1) return {};
  const uid_t owner = at.Dir().st_uid;
  if (owner == 0) return {};
  return RightsOf(owner, "the owner of " + Shown(at.dirPath));
}

AsUser::AsUser(const Rights& rights) {
  if (!rights.other || EffectiveUid() != 0) return;
  const int count = getgroups(0, nullptr);
  if (count < 0) ThrowDosError(kPermissionDenied);
  groups_.resize(static_cast<size_t>(count));
  if (count > 0 && getgroups(count, groups_.data()) != count) ThrowDosError(kPermissionDenied);
  // No supplementary group of root's may lend its rights meanwhile.
  if (setgroups(0, nullptr) != 0) ThrowDosError(kPermissionDenied);
  switched_ = true;
  previous_ = Switched;
  Switched = this;
  setfsgid(rights.gid);
  setfsuid(rights.uid);
  // setfsuid tells of a failure only by the value it returns on the next call.
  if (static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != rights.uid ||
      static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) != rights.gid) {
    Restore();
    ThrowDosError(kPermissionDenied);
  }
}

AsUser::~AsUser() {
  Restore();
}

void AsUser::Restore() {
  if (!switched_) return;
  switched_ = false;
  Switched = previous_;
  const int saved = errno;
  setfsuid(EffectiveUid());
  setfsgid(getegid());
  setgroups(groups_.size(), groups_.data());
  errno = saved;
}

void Refuse(const std::string& path, const std::string& why) {
  while (Switched != nullptr) Switched->Restore();
  static std::set<std::string> Logged;
  if (Logged.insert(path).second) {
    SystemLog(SystemLogNode(), "Refused to open " + path + ": " + why);
  }
  ThrowDosError(kPermissionDenied);
}

void Fail(const Located& at, const Rights& rights, int err) {
  if (rights.other && (err == EACCES || err == EPERM)) {
    Refuse(at.Path(), "with the rights of user " + std::to_string(rights.uid) + ", " + rights.why +
                          ": " + std::strerror(err));
  }
  if (err == ENOENT) ThrowDosError(kFileNotFound, err);
  if (err == ELOOP) {
    // O_NOFOLLOW met a link that came since the look.
    Refuse(at.Path(), "it became a link while being opened");
  }
  ThrowSystemError(err);
}

bool ReleaseHandles() {
  if (Cache.empty()) return false;
  Cache.clear();
  return true;
}

}  // namespace dosdirs

void ForgetDirectoriesForTesting() {
  dosdirs::ReleaseHandles();
}

NamedBy::NamedBy(const std::string& namingFile) {
  using namespace dosdirs;
  Rights r;
  try {
    const Located at = Locate(ResolvePath(namingFile), true);
    if (!at.exists) throw DosError{kFileNotFound};
    if (EffectiveUid() == 0 && OtherUser(at.st.st_uid)) {
      r = RightsOf(at.st.st_uid, "who owns " + at.Path());
    }
  } catch (const DosError&) {
    r.deny = true;
    r.why = namingFile;
  }
  NamingStack.push_back(r);
}

NamedBy::~NamedBy() {
  dosdirs::NamingStack.pop_back();
}
