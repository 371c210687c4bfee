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
  // The host's errno the number was mapped from (ThrowSystemError), 0 when none: the
  // system's own reason, for the log lines that say it in words.
  int sysErrno = 0;
};

struct ProgramExit {
  int code;
};

// Throws DosError{number}: a failure the door itself names, with the errno of the system
// call behind it when there is one.
[[noreturn]] void ThrowDosError(int number, int sysErrno = 0);

// Throws the DosError of a failed system call: the number its errno maps to, with the
// errno itself for the words of the log.
[[noreturn]] void ThrowSystemError(int err);

// Ends the program with the given exit code: throws ProgramExit, unless the program has
// named a routine of its own that ends it where it stands.
[[noreturn]] void EndProgram(int code);

// The program's own end for EndProgram, which must not return; nullptr (the start) is the
// throw.  A statically linked program pays for its first exception with a sort of every
// frame table, so the door ends a finished call without one.
using ProgramEndRoutine = void (*)(int code);
void SetProgramEnd(ProgramEndRoutine end);

// Maps an errno value to the BASIC error number of the error report.
int DosErrorFromErrno(int err);

// The system's reason for an errno in words (strerror), "" for 0.
std::string SystemErrorText(int err);
