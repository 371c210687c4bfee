// The security level into WWIV's user.lst: its length, the caller's record and one byte,
// each through the file layer, and every check made before that byte is written.
#include "dropfiles/wwiv_userbase.h"

#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/reader_helpers.h"
#include "platform/dos/dos.h"
#include "platform/dos/errors.h"
#include "platform/dos/syslog.h"

namespace {

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The directory DOOR.SYS line 33 names, and user.lst in it.
std::string UserListPath(const std::string& directory) {
  if (directory.empty()) return "";
  const char last = directory.back();
  return directory + (last == '/' || last == '\\' ? "" : "/") + "user.lst";
}

std::string Failed(const std::string& path, const char* step, const DosError& e) {
  return path + " cannot be " + step + " (error " + std::to_string(e.number) + ")";
}

}  // namespace

std::string WriteWwivLevel(const std::string& path, int number, const std::string& handle,
                           int32_t level) {
  using namespace WwivUserRecord;
  if (level < 0 || level > 255) {
    return "the security level " + std::to_string(level) + " does not fit WWIV's one byte";
  }
  if (number < 1) return "DOOR.SYS line 26 names no user number";
  if (handle.empty()) return "DOOR.SYS line 36 names no user";
  // All of user.lst is reached here, through these three calls on the one path.
  int64_t length = 0;
  try {
    length = FileLength(path);
  } catch (const DosError& e) {
    return Failed(path, "opened", e);
  }
  if (length % Size != 0) {
    return path + " is not a whole number of " + std::to_string(Size) + "-byte records (" +
           std::to_string(length) + " bytes)";
  }
  const int64_t users = length / Size - 1;
  if (number > users) {
    return path + " holds no user " + std::to_string(number) + " (its last is " +
           std::to_string(users < 0 ? 0 : users) + ")";
  }
  std::vector<uint8_t> record;
  try {
    record = ReadRecord(path, Size, number + 1, false);
  } catch (const DosError& e) {
    return Failed(path, "read", e);
  }
  std::string name(record.begin(), record.begin() + NameSize);
  name.resize(name.find('\0') == std::string::npos ? NameSize : name.find('\0'));
  if (UpperCase(name) != UpperCase(handle)) {
    return "user " + std::to_string(number) + " of " + path + " is " + Quoted(name) +
           ", not the caller " + Quoted(handle);
  }
  if (record[LevelOffset] == level) return "";
  try {
    // A record of one byte: the level and nothing else, so that nothing WWIV keeps in
    // the rest of the record can be put back as it was read.
    WriteRecord(path, 1, number * Size + LevelOffset + 1, {static_cast<uint8_t>(level)});
  } catch (const DosError& e) {
    return Failed(path, "written", e);
  }
  return "";
}

void PutWwivLevel() {
  std::string why;
  if (Caller.DropFileKind != KindDoorSys) {
    why = "the word WWIV needs a DOOR.SYS drop file";
  } else if (Caller.MainDirectory.empty()) {
    why = "DOOR.SYS line 33 names no directory";
  } else {
    // The directory is named inside the drop file: its owner's rights, not the door's.
    NamedBy byDropFile(Caller.DropFilePath);
    why = WriteWwivLevel(UserListPath(Caller.MainDirectory), Caller.UserRecord,
                         TrimBlanks(Caller.UserAlias), Caller.SecurityLevel);
  }
  if (!why.empty()) {
    SystemLog(Caller.NodeNumber, "WWIV's user base not written: " + why);
  }
}
