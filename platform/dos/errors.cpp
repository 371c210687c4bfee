#include "platform/dos/errors.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The program's own end, if it named one.
ProgramEndRoutine ProgramEnd = nullptr;

int NumberOfErrno(int err) {
  switch (err) {
    case ENOENT:
      return 53;
    case ENOTDIR:
    case ELOOP:
      return 76;
    case EACCES:
    case EPERM:
    case EROFS:
      return 70;
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
      return 75;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return 61;
    case EEXIST:
      return 58;
    case ENAMETOOLONG:
      return 64;
    case EMFILE:
    case ENFILE:
      return 67;
    case ENOMEM:
      return 7;
    case ENXIO:
    case ENODEV:
      return 68;
    default:
      return 57;
  }
}

}  // namespace

void ThrowDosError(int number, int sysErrno) {
  throw DosError{number, sysErrno};
}

void ThrowSystemError(int err) {
  throw DosError{NumberOfErrno(err), err};
}

void SetProgramEnd(ProgramEndRoutine end) {
  ProgramEnd = end;
}

void EndProgram(int code) {
  if (ProgramEnd) ProgramEnd(code);
  throw ProgramExit{code};
}

int DosErrorFromErrno(int err) {
  return NumberOfErrno(err);
}

std::string SystemErrorText(int err) {
  if (err == 0) return "";
  char buf[256];
  // The GNU strerror_r: the text is in buf or in a static string.
  return strerror_r(err, buf, sizeof buf);
}
