// How failures and the end of the program travel through the door.
//
// A host failure becomes a DosError carrying the BASIC run-time error number that the
// error report prints.  The end of the program is a ProgramExit carrying the exit code;
// it does not derive from std::exception, so no trap ever swallows it, and main (or a
// test) catches it.
#pragma once

struct DosError {
  int number;  // BASIC run-time error number (53 file not found, 61 disk full, ...)
};

struct ProgramExit {
  int code;
};

// Throws DosError{number}.
[[noreturn]] void ThrowDosError(int number);

// Ends the program with the given exit code (throws ProgramExit).
[[noreturn]] void EndProgram(int code);

// Maps an errno value to the BASIC error number of the error report.
int DosErrorFromErrno(int err);
