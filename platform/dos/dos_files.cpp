// The file layer under the drop-file readers and writers: text lines, whole files,
// fixed-length records, appends to shared logs and the safe replacement of a drop file.
//
// Files are opened shared (no locks) and only regular files are used: a name that turns
// out to be a FIFO, a device or a directory is refused before a byte is read, and every
// open is non-blocking, so that a sysop's mistake can never hang the door on a modem line
// or an empty pipe.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_dirs.h"
#include "platform/dos/errors.h"

namespace {

constexpr int kFileNotFound = 53;
constexpr int kIllegalFunctionCall = 5;
constexpr int kOutOfStringSpace = 14;
constexpr int kPermissionDenied = 70;
constexpr int kDiskFull = 61;
constexpr int kInputPastEnd = 62;
constexpr int kBadRecordNumber = 63;
constexpr int kPathFileAccess = 75;

// A text line longer than this is no drop file or screen file: refuse it rather than fill
// memory with a file that has no line ends.
constexpr size_t kMaxLineBytes = size_t{1} << 20;

long WriteFaultAfter = -1;

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  // Closes now and reports a failure the kernel only notices at close (NFS, quotas).
  int Close() {
    const int r = close(fd);
    fd = -1;
    return r;
  }
};

[[noreturn]] void ThrowErrno(int err) {
  ThrowSystemError(err);
}

constexpr int kCommonOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// An open that ran out of descriptors is tried once more after the directory handles the
// file layer keeps are closed: the file a call needs comes before the handles.
template <typename F>
int RetryingOpen(F open) {
  int fd = open();
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && dosdirs::ReleaseHandles()) fd = open();
  return fd;
}

// What was opened with root's rights in another user's directory must be root's own
// singly linked file, the one that was looked at: anything else came since the look.
// opened: the open file's stat when already taken.
void CheckRootsOwn(const dosdirs::Located& at, const dosdirs::Rights& rights, int fd,
                   const struct stat* opened = nullptr) {
  if (rights.other || dosdirs::EffectiveUid() != 0 || at.via.other) return;
  struct stat st {};
  const bool taken = opened ? (st = *opened, true) : fstat(fd, &st) == 0;
  if (taken && st.st_uid == 0 && st.st_nlink == 1 && st.st_ino == at.st.st_ino &&
      st.st_dev == at.st.st_dev) {
    return;
  }
  // In root's own directory nobody else can have changed it.
  bool rootsDir;
  try {
    rootsDir = at.Dir().st_uid == 0;
  } catch (...) {
    close(fd);
    throw;
  }
  if (rootsDir) return;
  close(fd);
  dosdirs::Refuse(at.Path(), "it was changed while being opened");
}

// Opens name (resolved here) as a regular file by its directory's handle, never through
// a link the rule refuses, never blocking and never taking a terminal as the controlling
// one.
int OpenRegular(const std::string& name, int flags, mode_t mode = 0666) {
  const dosdirs::Resolved resolved = dosdirs::ResolveLooking(name);
  const std::string& path = resolved.path;
  if (path.empty()) ThrowDosError(kFileNotFound);
  const dosdirs::Located at = dosdirs::Locate(path, true, &resolved);
  if (at.exists && S_ISLNK(at.st.st_mode)) {
    // A link to nothing: no file to read, and none is made where another user points.
    if ((flags & O_CREAT) == 0) ThrowDosError(kFileNotFound);
    dosdirs::Refuse(at.Path(), "it is a link of user " + std::to_string(at.st.st_uid) +
                                   " to a file that is not there: not followed");
  }
  if (at.exists && !S_ISREG(at.st.st_mode)) ThrowDosError(kPathFileAccess);
  if (!at.exists && (flags & O_CREAT) == 0) ThrowDosError(kFileNotFound);
  const dosdirs::Rights rights = dosdirs::RightsFor(at);
  int fd;
  {
    dosdirs::AsUser as(rights);
    fd = RetryingOpen(
        [&] { return openat(at.dirFd, at.name.c_str(), flags | kCommonOpenFlags, mode); });
    if (fd < 0) dosdirs::Fail(at, rights, errno);
  }
  // Checked again on the open file: the name may have been swapped since the look.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    ThrowDosError(kPathFileAccess);
  }
  if (at.exists) CheckRootsOwn(at, rights, fd, &st);
  // The flags are the ones just opened with: only O_NONBLOCK goes (O_APPEND stays).
  fcntl(fd, F_SETFL, (flags | kCommonOpenFlags) & ~O_NONBLOCK);
  return fd;
}

// Writes all of bytes; false with errno set on failure.  A write that makes no progress
// is a full disk.
bool WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool PwriteAll(int fd, const uint8_t* bytes, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, bytes, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Reads up to size bytes at offset; the count read (short only at the end of the file).
size_t PreadAll(int fd, uint8_t* bytes, size_t size, off_t offset) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, bytes + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// A file without any write permission bit is one the sysop made read-only.  Root could
// write it all the same; the door does not.
void RefuseReadOnly(const struct stat& st) {
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) ThrowDosError(kPermissionDenied);
}

// Removes the temporary files in the directory (dirFd, listed through listFd) whose
// writer, in the pid namespace ns, no longer runs.  Without the namespace nothing is
// removed: every door without /proc names its files alike, and the writer of one may be
// alive in a namespace of its own.
void RemoveStaleTemps(int listFd, int dirFd, const std::string& ns, pid_t self) {
  if (ns.empty() || listFd < 0) return;
  const std::string ours = ".postmeter-tmp." + ns + ".";
  dosdirs::ForEachName(listFd, [&](const char* name) {
    if (std::strncmp(name, ours.c_str(), ours.size()) != 0) return;
    char* end = nullptr;
    const long pid = std::strtol(name + ours.size(), &end, 10);
    if (pid <= 0 || *end != '.' || pid == self) return;
    if (ProcessRuns(pid)) return;
    unlinkat(dirFd, name, 0);
  });
}

// A new temporary file in the directory, made there and nowhere else (O_EXCL, no link
// followed), with mode (less the umask); its name is written to name.
int CreateTemp(int dirFd, const std::string& prefix, std::string& name, mode_t mode) {
  static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int tries = 0; tries < 100; ++tries) {
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      const unsigned long mix = static_cast<unsigned long>(getpid()) * 2654435761u + tries;
      for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(mix >> i);
    }
    name = prefix;
    for (const unsigned char r : random) name += Letters[r % (sizeof Letters - 1)];
    const int fd = RetryingOpen([&] {
      return openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | kCommonOpenFlags, mode);
    });
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

mode_t CurrentUmask() {
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

}  // namespace

int16_t FILEEXISTS(const std::string& name) {
  try {
    // Looked at before it is opened: opening a device or a FIFO could block or touch a
    // modem line.
    close(OpenRegular(name, O_RDONLY));
    return -1;
  } catch (const DosError&) {
    return 0;
  }
}

struct TextReader::Impl {
  int fd = -1;
  static constexpr size_t BufferBytes = 64 * 1024;
  // Left uninitialised: a door's files are small, and only the pages a read fills are ever
  // touched (a zeroed vector would cost every reader 64 KiB of memory).
  std::unique_ptr<char[]> buf{new char[BufferBytes]};
  size_t pos = 0, len = 0;
  bool ended = false;  // end of the data or a ^Z seen

  ~Impl() {
    if (fd >= 0) close(fd);
  }

  // The next byte, or -1 at the end of the text.  ^Z (byte 26) ends a DOS text file;
  // whatever follows it (padding, a SAUCE record) is not text.
  int Peek() {
    if (pos == len) {
      if (ended) return -1;
      ssize_t n;
      do {
        n = read(fd, buf.get(), BufferBytes);
      } while (n < 0 && errno == EINTR);
      if (n < 0) ThrowErrno(errno);
      pos = 0;
      len = static_cast<size_t>(n);
      if (n == 0) {
        ended = true;
        return -1;
      }
    }
    const unsigned char c = static_cast<unsigned char>(buf[pos]);
    if (c == 26) {
      ended = true;
      pos = len = 0;
      return -1;
    }
    return c;
  }
};

TextReader::TextReader(const std::string& path) : impl_(std::make_unique<Impl>()) {
  impl_->fd = OpenRegular(path, O_RDONLY);
}

TextReader::~TextReader() = default;

bool TextReader::AtEnd() {
  return impl_->Peek() < 0;
}

std::string TextReader::ReadLine() {
  Impl& r = *impl_;
  if (r.Peek() < 0) ThrowDosError(kInputPastEnd);
  std::string line;
  for (;;) {
    if (r.Peek() < 0) break;
    // The rest of the line in this buffer, taken whole: up to CR, LF or ^Z.
    const char* from = r.buf.get() + r.pos;
    const char* end = r.buf.get() + r.len;
    const char* stop =
        std::find_if(from, end, [](char ch) { return ch == '\r' || ch == '\n' || ch == 26; });
    const size_t take = static_cast<size_t>(stop - from);
    if (line.size() + take > kMaxLineBytes) ThrowDosError(kOutOfStringSpace);
    line.append(from, take);
    r.pos += take;
    if (stop == end) continue;  // the line goes on in the next buffer
    const char c = *stop;
    if (c == 26) continue;  // Peek ends the text there
    ++r.pos;
    // Linux BBSes end their lines with LF alone.
    if (c == '\r' && r.Peek() == '\n') ++r.pos;
    break;
  }
  return line;
}

void TextReader::Rewind() {
  if (lseek(impl_->fd, 0, SEEK_SET) < 0) ThrowErrno(errno);
  impl_->pos = impl_->len = 0;
  impl_->ended = false;
}

int64_t TextReader::Size() {
  struct stat st {};
  if (fstat(impl_->fd, &st) != 0) ThrowErrno(errno);
  return static_cast<int64_t>(st.st_size);
}

std::vector<std::string> ReadTextLines(const std::string& path, size_t maxLines) {
  TextReader file(path);
  std::vector<std::string> lines;
  while ((maxLines == 0 || lines.size() < maxLines) && !file.AtEnd()) {
    lines.push_back(file.ReadLine());
  }
  return lines;
}

std::string ReadWholeFile(const std::string& path) {
  Fd f(OpenRegular(path, O_RDONLY));
  std::string out;
  try {
    char chunk[64 * 1024];
    for (;;) {
      const ssize_t n = read(f.fd, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        ThrowErrno(errno);
      }
      if (n == 0) break;
      out.append(chunk, static_cast<size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    ThrowDosError(7);
  }
  return out;
}

int64_t FileLength(const std::string& path) {
  Fd f(OpenRegular(path, O_RDONLY));
  struct stat st {};
  if (fstat(f.fd, &st) != 0) ThrowErrno(errno);
  return static_cast<int64_t>(st.st_size);
}

std::vector<uint8_t> ReadRecord(const std::string& path, int recLen, int recNo,
                                bool zeroFillShort) {
  if (recNo < 1) ThrowDosError(kBadRecordNumber);
  if (recLen < 1) ThrowDosError(kIllegalFunctionCall);
  Fd f(OpenRegular(path, O_RDONLY));
  struct stat st {};
  if (fstat(f.fd, &st) != 0) ThrowErrno(errno);
  const int64_t offset = static_cast<int64_t>(recNo - 1) * recLen;
  if (offset >= static_cast<int64_t>(st.st_size)) ThrowDosError(kInputPastEnd);
  std::vector<uint8_t> out(static_cast<size_t>(recLen), 0);
  const size_t got = PreadAll(f.fd, out.data(), out.size(), static_cast<off_t>(offset));
  if (got < out.size() && !zeroFillShort) ThrowDosError(kInputPastEnd);
  return out;
}

void WriteRecord(const std::string& path, int recLen, int recNo,
                 const std::vector<uint8_t>& bytes) {
  if (recNo < 1) ThrowDosError(kBadRecordNumber);
  // Cutting a longer record down would lose bytes without a word.
  if (recLen < 1 || bytes.size() > static_cast<size_t>(recLen)) {
    ThrowDosError(kIllegalFunctionCall);
  }
  std::vector<uint8_t> record = bytes;
  record.resize(static_cast<size_t>(recLen), 0);
  Fd f(OpenRegular(path, O_WRONLY));
  struct stat st {};
  if (fstat(f.fd, &st) != 0) ThrowErrno(errno);
  RefuseReadOnly(st);
  const int64_t offset = static_cast<int64_t>(recNo - 1) * recLen;
  if (!PwriteAll(f.fd, record.data(), record.size(), static_cast<off_t>(offset))) {
    ThrowErrno(errno);
  }
  if (f.Close() != 0) ThrowErrno(errno);
}

void AppendToFile(const std::string& path, std::string_view bytes) {
  Fd f(OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT));
  // One write() for the whole text: appends to a regular file do not interleave.  Only a
  // nearly full disk can cut it short; the rest then goes after it.
  if (!WriteAll(f.fd, bytes.data(), bytes.size())) ThrowErrno(errno);
  if (f.Close() != 0) ThrowErrno(errno);
}

void ReplaceFile(const std::string& path, std::string_view contents) {
  const long faultAfter = WriteFaultAfter;
  WriteFaultAfter = -1;

  const dosdirs::Resolved resolved = dosdirs::ResolveLooking(path);
  if (resolved.path.empty()) ThrowDosError(kFileNotFound);
  // A drop file that is a link the rule trusts is replaced where the link points, so that
  // the sysop's link stays in place; a link to nothing is replaced itself.
  const dosdirs::Located at = dosdirs::Locate(resolved.path, true, &resolved);
  const bool hadOld = at.exists && !S_ISLNK(at.st.st_mode);
  const struct stat& old = at.st;
  if (hadOld && !S_ISREG(old.st_mode)) ThrowDosError(kPathFileAccess);
  if (hadOld) RefuseReadOnly(old);
  const dosdirs::Rights rights = dosdirs::RightsFor(at);
  // Learnt with the door's own rights: /proc tells another user nothing of this process.
  const std::string ns = PidNamespace();
  const pid_t self = getpid();
  const std::string prefix = TempFilePrefix(self);
  const mode_t mode = hadOld ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());

  dosdirs::AsUser as(rights);
  if (hadOld) {
    // The rename would get past a drop file the sysop made read-only; writing it could not.
    const int w = RetryingOpen(
        [&] { return openat(at.dirFd, at.name.c_str(), O_WRONLY | kCommonOpenFlags); });
    if (w < 0) dosdirs::Fail(at, rights, errno);
    CheckRootsOwn(at, rights, w);
    close(w);
  }

  // One descriptor of the directory lists it and, after the rename, flushes it.
  Fd dir(RetryingOpen(
      [&] { return openat(at.dirFd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC); }));
  RemoveStaleTemps(dir.fd, at.dirFd, ns, self);
  std::string temp;
  // Made with the drop file's mode where that lets nobody else write it meanwhile, so that
  // mode and owner are only changed when they differ: each change is one more inode
  // update on the disk.
  Fd f(CreateTemp(at.dirFd, prefix, temp, mode & 0755));
  if (f.fd < 0) dosdirs::Fail(at, rights, errno);

  int err = 0;
  struct stat made {};
  const bool known = fstat(f.fd, &made) == 0;
  if (hadOld && (!known || made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
      fchown(f.fd, old.st_uid, old.st_gid) != 0) {
    // Only the owner (or root) can hand the file on; the door's own user keeps it.
  }
  if ((!known || (made.st_mode & 07777) != mode) && fchmod(f.fd, mode) != 0) err = errno;
  size_t toWrite = contents.size();
  if (faultAfter >= 0 && static_cast<size_t>(faultAfter) < toWrite) {
    toWrite = static_cast<size_t>(faultAfter);
  }
  if (!err && !WriteAll(f.fd, contents.data(), toWrite)) err = errno;
  if (!err && toWrite < contents.size()) err = ENOSPC;
  if (!err && fsync(f.fd) != 0) err = errno;
  if (f.Close() != 0 && !err) err = errno;
  if (!err && renameat(at.dirFd, temp.c_str(), at.dirFd, at.name.c_str()) != 0) err = errno;
  if (err) {
    unlinkat(at.dirFd, temp.c_str(), 0);
    if (err == ENOSPC) ThrowDosError(kDiskFull, err);
    dosdirs::Fail(at, rights, err);
  }
  // The rename itself reaches the disk with the directory.
  if (dir.fd >= 0) fsync(dir.fd);
}

// The pid namespace tells doors in different containers sharing a node directory apart:
// a pid is only known dead in one's own namespace.
// A process keeps its namespace for life; only a child made after unshare or setns can
// be in another, so a child of fork learns it afresh.
std::string PidNamespace() {
  static std::string Ns;
  static unsigned Learnt = 0;
  if (Learnt != dosdirs::ForkGeneration()) {
    // Not learnt while /proc cannot tell: asked again next time.
    struct stat st {};
    if (stat("/proc/self/ns/pid", &st) != 0) return "";
    Ns = std::to_string(st.st_ino);
    Learnt = dosdirs::ForkGeneration();
  }
  return Ns;
}

std::string TempFilePrefix(long pid) {
  const std::string ns = PidNamespace();
  return ".postmeter-tmp." + (ns.empty() ? "0" : ns) + "." + std::to_string(pid) + ".";
}

bool ProcessRuns(long pid) {
  return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
}

void InjectWriteFaultForTesting(long afterBytes) {
  WriteFaultAfter = afterBytes;
}
