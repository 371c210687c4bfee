// WWIV's user base, user.lst in its data directory.  WWIV writes DOOR.SYS before every
// chain and never reads it back, but it reads the caller's record of user.lst again when
// the chain ends and keeps what it finds there: the new security level goes into that
// record, one byte, and only into a record that is plainly the caller's.
#pragma once
#include <cstdint>
#include <string>

// WWIV's userrec: 1024-byte records, user n at byte n x 1024 (record 0 is no user), the
// handle at offset 0 (31 bytes, NUL-terminated), the security level one byte at 584.
namespace WwivUserRecord {
constexpr int Size = 1024, NameSize = 31, LevelOffset = 584;
}

// Writes level into the record of user `number` of the user list at path, when the file
// is a whole number of records holding it and the record's handle is `handle` (letter
// case ignored).  Writes that one byte and nothing else.  Returns "" when the record holds
// the level now, else why nothing was written.  Never throws a file failure.
std::string WriteWwivLevel(const std::string& path, int number, const std::string& handle,
                           int32_t level);

// The write-back's part under the word WWIV, run after DOOR.SYS was written back: the
// caller's level into the user.lst of the directory DOOR.SYS line 33 names, user number
// line 26, handle line 36.  Whatever keeps it from writing is one line in the system log;
// the call goes on.
void PutWwivLevel();
