#include "platform/dos/errors.h"

#include <cerrno>

void ThrowDosError(int number) {
  throw DosError{number};
}

void EndProgram(int code) {
  throw ProgramExit{code};
}

int DosErrorFromErrno(int err) {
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
