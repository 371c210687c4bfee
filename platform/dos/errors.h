// How failures and the end of the program travel through the door.
//
// A host failure becomes a DosError carrying the BASIC run-time error number that the
// error report prints.  The end of the program is a ProgramExit carrying the exit code;
// it does not derive from std::exception, so no trap ever swallows it, and main (or a
// test) catches it.
#pragma once
#include <string>

struct DosError {
  int number;  // BASIC run-time error number (53 file not found, 61 disk full, ...)
  // The host's errno the number was mapped from (DosErrorFromErrno), 0 when none: the
  // system's own reason, for the log lines that say it in words.
  int sysErrno = 0;
};

struct ProgramExit {
  int code;
};

// Throws DosError{number}, with the errno of the last DosErrorFromErrno when that gave
// this number (the file layer maps the errno of a failed call, then throws).
[[noreturn]] void ThrowDosError(int number);

// Ends the program with the given exit code (throws ProgramExit).
[[noreturn]] void EndProgram(int code);

// Maps an errno value to the BASIC error number of the error report.
int DosErrorFromErrno(int err);

// The system's reason for an errno in words (strerror), "" for 0.
std::string SystemErrorText(int err);
