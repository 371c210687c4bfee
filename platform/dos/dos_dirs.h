// Inside the file layer: directories held open by handle, the walk that opens them, and
// whose file-system rights a file is used with.  Nothing outside platform/dos uses this.
#pragma once
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace dosdirs {

// Whose file-system rights an operation runs with: the door's own, or (for a door run as
// root) another user's, because that user controls the directory or named the path.
struct Rights {
  bool other = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string why;    // for the log: "the owner of /bbs/node1"
  bool deny = false;  // the naming file could not be found: nothing is opened for it
};

struct DirHandle {
  int fd = -1;
  explicit DirHandle(int f) : fd(f) {}
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle();
};

// A name found by the walk: its directory by handle (the working directory as AT_FDCWD),
// and what stands under the name there (lstat), if anything.
struct Located {
  std::shared_ptr<DirHandle> handle;
  int dirFd = -1;
  // The directory's stat (Dir): only a door run as root asks whose directory it is, and
  // only for a file that is not its own; the working directory's is learnt at the ask.
  mutable struct stat dir {};
  mutable bool dirKnown = false;
  std::string dirPath;  // as named, for the log
  std::string name;
  bool exists = false;
  struct stat st {};
  Rights via;  // rights the way here imposes (a naming file, another user's link)
  std::string Path() const;
  const struct stat& Dir() const;  // throws DosError
};

// Counts the forks that made this process: what a process learns once about itself (its
// user, its pid namespace) a child of fork learns afresh.
unsigned ForkGeneration();

// The door's effective user, learnt once: the door never changes it (AsUser changes only
// the file-system rights).  A child of fork learns it afresh, for it may give up root.
uid_t EffectiveUid();

// A name resolved (ResolvePath) together with the look taken at it on the way, when the
// last look was at exactly that name in the working directory: the open need not look
// again.  Only a look made now, for the open that follows, is passed on.
struct Resolved {
  std::string path;
  bool looked = false;  // exists and st are the lstat of path
  bool exists = false;
  struct stat st {};
};
Resolved ResolveLooking(const std::string& name);

// Finds path: its directory through the cache (walked once, link by link), and, when
// followLink, a last component that is a link the rule trusts followed to its target.  A
// last component that is a link not followed stays as found (st is the link's).  Throws
// DosError; a refusal is logged first.
// look, when given, is ResolveLooking's for path, made just now with the door's own rights.
Located Locate(const std::string& path, bool followLink, const Resolved* look = nullptr);

// The rights the file found is used with.
Rights RightsFor(const Located& at);

// Runs with rights.other's file-system rights until destroyed (a door run as root only);
// throws DosError{70} when they cannot be taken, as the kernel would refuse.
class AsUser {
 public:
  explicit AsUser(const Rights& rights);
  ~AsUser();
  AsUser(const AsUser&) = delete;
  AsUser& operator=(const AsUser&) = delete;
  // Back to the door's own rights now (also done when destroyed).
  void Restore();

 private:
  bool switched_ = false;
  AsUser* previous_ = nullptr;
  std::vector<gid_t> groups_;
};

// One system-log line for path, once per run, and DosError{70}.
[[noreturn]] void Refuse(const std::string& path, const std::string& why);
// For a failed open or write under rights: a refusal (logged) when the kernel said no to
// another user's rights, else the error number of err.
[[noreturn]] void Fail(const Located& at, const Rights& rights, int err);

// Closes every cached handle (the call is short of descriptors).
bool ReleaseHandles();

// Gives f each name in the directory open as fd, from where fd stands: read in blocks by
// getdents64, with no look at any entry (opendir and readdir would add one at the open).
template <class F>
void ForEachName(int fd, F&& f) {
  alignas(dirent64) char entries[32 * 1024];
  ssize_t n;
  while ((n = getdents64(fd, entries, sizeof entries)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(entries + at);
      at += e->d_reclen;
      f(e->d_name);
    }
  }
}

}  // namespace dosdirs
