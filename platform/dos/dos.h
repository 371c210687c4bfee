// DOS services on the host: waits, the version, the file test, the environment, and
// the file layer the readers and writers use.
//
// Names are matched as DOS matches them, without regard to letter case: a path that does
// not exist as spelled is resolved component by component.  Text lines end at CR LF, CR
// or LF alone.  Every failure throws DosError with the matching BASIC error number.
//
// A door run as root among files the BBS's user controls: each directory is opened once,
// at its first use, by a walk that follows a link only when it belongs to root, to the
// door's own user or to the owner of what it points to; every file is then opened by that
// handle, never through a link the rule refuses; and in another user's directory the
// files are used with that user's rights (root's own singly linked files excepted).  A
// refusal is error 70, with one system-log line naming the path and why.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Sleeps n seconds (refreshing the sysop's screen first).  n <= 0 returns at once, and so
// does a wait in a call that is over (carrier.h: a hang-up signal, a caller gone).
void WAITSECONDS(int n);
// Waits up to n seconds; a key on the local keyboard ends the wait early (the key stays),
// and so does the end of the call.
void WaitSecondsOrKey(int n);
void DOSVERSION(int16_t& major, int16_t& minor);
// -1 only for a regular file that can be opened for reading; 0 otherwise, silently but
// for a refusal by the rule above, which is logged.
int16_t FILEEXISTS(const std::string& name);
// Whether anything (file, directory, link, device) answers to name, without regard to case.
bool PathExists(const std::string& name);
// Value of an environment variable, "" when unset.
std::string ENVIRON(const std::string& name);
// The working directory, "" when it cannot be read.
std::string CurrentDirectory();

// The existing file or directory matching name without regard to case, or, when no such
// entry exists, name with its directory part resolved (the spelling for a new file).
std::string ResolvePath(const std::string& name);

// Paths named inside a file (PCBOARD.DAT's users file, the directories DOOR.SYS names) are
// opened with the rights of that file's owner: hold a NamedBy on the naming file while
// the named files are used, for example
//   NamedBy byDropFile(Caller.DropFilePath);
//   WriteRecord(Caller.MainDirectory + "USER.LST", 1024, n, record);
// Every file service called while it lives (opens, records, replacements) then acts for
// that owner when the door runs as root; the kernel refuses what the owner could not do.
// A naming file that cannot be found refuses every open meanwhile.  Scopes nest.
class NamedBy {
 public:
  explicit NamedBy(const std::string& namingFile);
  ~NamedBy();
  NamedBy(const NamedBy&) = delete;
  NamedBy& operator=(const NamedBy&) = delete;
};

// A text file opened for reading, shared (no locks).
class TextReader {
 public:
  explicit TextReader(const std::string& path);  // throws DosError
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  bool AtEnd();
  // Next line without its ending; throws DosError{62} at the end of the file.
  std::string ReadLine();
  // Back to the first line, for a second reading of the same open file.
  void Rewind();
  // The file's length in bytes.
  int64_t Size();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// All lines of a text file (at most maxLines; 0 = all).  Throws DosError.
std::vector<std::string> ReadTextLines(const std::string& path, size_t maxLines = 0);
// Whole file as bytes.
std::string ReadWholeFile(const std::string& path);

int64_t FileLength(const std::string& path);
// Record recNo (1-based) of recLen bytes.  Bytes past the end of the file read as zero;
// recNo < 1 is error 63; a record wholly past the end is error 62.
std::vector<uint8_t> ReadRecord(const std::string& path, int recLen, int recNo,
                                bool zeroFillShort = true);
// Writes record recNo in place (the file must exist).
void WriteRecord(const std::string& path, int recLen, int recNo, const std::vector<uint8_t>& bytes);

// WriteRecord, too, refuses a file without any write permission bit (70), even to root.

// Appends bytes with one write() on an O_APPEND descriptor, so lines from many door
// processes on one log never interleave.  Creates the file.
void AppendToFile(const std::string& path, std::string_view bytes);

// Replaces path with contents: writes a new file beside it, flushes it, and renames it over
// the old one, keeping the old file's permissions.  A failure midway leaves the old file
// whole.  A file without any write permission bit is refused (70), even to root.  The new
// file's name starts with TempFilePrefix(own pid); such a file left by a writer that no
// longer runs (a door killed midway: it holds the caller's password) is removed first.
void ReplaceFile(const std::string& path, std::string_view contents);
// This process's pid namespace as a number, empty when /proc cannot tell: a pid names a
// process only together with its namespace.
std::string PidNamespace();
// ".postmeter-tmp.<pid namespace>.<pid>." for a writer's temporary files; the namespace
// is 0 when /proc cannot be read, and such files are never removed as stale.
std::string TempFilePrefix(long pid);
// Whether process pid is still there (one of another user's counts).
bool ProcessRuns(long pid);

// Test seam: closes every directory the file layer keeps open.
void ForgetDirectoriesForTesting();

// Test seam: the next ReplaceFile fails with DosError{61} after writing this many bytes
// of the new file (-1 = off).
void InjectWriteFaultForTesting(long afterBytes);

// Runs the sysop's interactive shell ($SHELL, else /bin/sh) on the sysop's terminal and
// waits for it.  Throws DosError when it cannot be started.
void RunInteractiveShell();
