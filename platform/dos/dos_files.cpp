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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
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
constexpr int kPathNotFound = 76;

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

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The error number for a failed open or stat: a missing file is 53, but a file whose
// directory is missing is 76, as DOS tells "path not found" from "file not found".
int OpenErrorNumber(const std::string& path, int err) {
  if (err == ENOENT) {
    struct stat st {};
    const std::string dir = DirectoryOf(path);
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
    return kFileNotFound;
  }
  return DosErrorFromErrno(err);
}

[[noreturn]] void ThrowErrno(int err) {
  ThrowDosError(DosErrorFromErrno(err));
}

// Opens path (already resolved) as a regular file, never blocking and never taking a
// terminal as the controlling one.
int OpenRegular(const std::string& path, int flags, mode_t mode = 0666) {
  if (path.empty()) ThrowDosError(kFileNotFound);
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) ThrowDosError(kPathFileAccess);
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) ThrowDosError(OpenErrorNumber(path, errno));
  // Checked again on the open file: the name may have been swapped since the stat.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    ThrowDosError(kPathFileAccess);
  }
  const int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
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

// The file a name stands for: a drop file that is a symbolic link is replaced where the
// link points, so that the link the sysop made stays in place.
std::string LinkTarget(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return path;  // a dangling link: the rename below replaces the link itself
  std::string target = real;
  std::free(real);
  return target;
}

// A file without any write permission bit is one the sysop made read-only.  Root could
// write it all the same; the door does not.
void RefuseReadOnly(const struct stat& st) {
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) ThrowDosError(kPermissionDenied);
}

// Removes the temporary files in dir whose writer, in this pid namespace, no longer runs.
// Without the namespace nothing is removed: every door without /proc names its files
// alike, and the writer of one may be alive in a namespace of its own.
void RemoveStaleTemps(const std::string& dir) {
  const std::string ns = PidNamespace();
  if (ns.empty()) return;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  const std::string ours = ".postmeter-tmp." + ns + ".";
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, ours.size(), ours) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + ours.size(), &end, 10);
    if (pid <= 0 || *end != '.' || pid == getpid()) continue;
    if (ProcessRuns(pid)) continue;
    unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

mode_t CurrentUmask() {
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

}  // namespace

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
  impl_->fd = OpenRegular(ResolvePath(path), O_RDONLY);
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

std::vector<std::string> ReadTextLines(const std::string& path, size_t maxLines) {
  TextReader file(path);
  std::vector<std::string> lines;
  while ((maxLines == 0 || lines.size() < maxLines) && !file.AtEnd()) {
    lines.push_back(file.ReadLine());
  }
  return lines;
}

std::string ReadWholeFile(const std::string& path) {
  Fd f(OpenRegular(ResolvePath(path), O_RDONLY));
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
  Fd f(OpenRegular(ResolvePath(path), O_RDONLY));
  struct stat st {};
  if (fstat(f.fd, &st) != 0) ThrowErrno(errno);
  return static_cast<int64_t>(st.st_size);
}

std::vector<uint8_t> ReadRecord(const std::string& path, int recLen, int recNo,
                                bool zeroFillShort) {
  if (recNo < 1) ThrowDosError(kBadRecordNumber);
  if (recLen < 1) ThrowDosError(kIllegalFunctionCall);
  Fd f(OpenRegular(ResolvePath(path), O_RDONLY));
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
  Fd f(OpenRegular(ResolvePath(path), O_WRONLY));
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
  Fd f(OpenRegular(ResolvePath(path), O_WRONLY | O_APPEND | O_CREAT));
  // One write() for the whole text: appends to a regular file do not interleave.  Only a
  // nearly full disk can cut it short; the rest then goes after it.
  if (!WriteAll(f.fd, bytes.data(), bytes.size())) ThrowErrno(errno);
  if (f.Close() != 0) ThrowErrno(errno);
}

void ReplaceFile(const std::string& path, std::string_view contents) {
  const long faultAfter = WriteFaultAfter;
  WriteFaultAfter = -1;

  const std::string target = LinkTarget(ResolvePath(path));
  if (target.empty()) ThrowDosError(kFileNotFound);
  struct stat old {};
  const bool hadOld = stat(target.c_str(), &old) == 0;
  if (hadOld && !S_ISREG(old.st_mode)) ThrowDosError(kPathFileAccess);
  if (hadOld) RefuseReadOnly(old);
  // The rename would get past a drop file the sysop made read-only; writing it could not.
  if (hadOld && access(target.c_str(), W_OK) != 0) ThrowDosError(DosErrorFromErrno(errno));
  const std::string dir = DirectoryOf(target);
  if (!hadOld) {
    struct stat d {};
    if (stat(dir.c_str(), &d) != 0 || !S_ISDIR(d.st_mode)) ThrowDosError(kPathNotFound);
  }

  RemoveStaleTemps(dir);
  std::string temp = dir;
  if (temp.back() != '/') temp += '/';
  temp += TempFilePrefix(getpid()) + "XXXXXX";
  Fd f(mkostemp(temp.data(), O_CLOEXEC));
  if (f.fd < 0) ThrowErrno(errno);

  int err = 0;
  const mode_t mode = hadOld ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
  if (hadOld && fchown(f.fd, old.st_uid, old.st_gid) != 0) {
    // Only the owner (or root) can hand the file on; the door's own user keeps it.
  }
  if (fchmod(f.fd, mode) != 0) err = errno;
  size_t toWrite = contents.size();
  if (faultAfter >= 0 && static_cast<size_t>(faultAfter) < toWrite) {
    toWrite = static_cast<size_t>(faultAfter);
  }
  if (!err && !WriteAll(f.fd, contents.data(), toWrite)) err = errno;
  if (!err && toWrite < contents.size()) err = ENOSPC;
  if (!err && fsync(f.fd) != 0) err = errno;
  if (f.Close() != 0 && !err) err = errno;
  if (!err && rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    unlink(temp.c_str());
    ThrowDosError(err == ENOSPC ? kDiskFull : DosErrorFromErrno(err));
  }
  // The rename itself reaches the disk with the directory.
  const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
}

// The pid namespace tells doors in different containers sharing a node directory apart:
// a pid is only known dead in one's own namespace.
std::string PidNamespace() {
  struct stat st {};
  return stat("/proc/self/ns/pid", &st) == 0 ? std::to_string(st.st_ino) : "";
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
