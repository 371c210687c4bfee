// libFuzzer target for the PCBoard readers and writers.  The first byte picks the drop
// file (even: PCBOARD.SYS, odd: USERS.SYS); the rest is the drop file as the BBS left it
// (for USERS.SYS, the first 128 bytes are the PCBOARD.SYS beside it).  PCBOARD.DAT and a
// three-record user file are fixed.  A read that succeeds is written straight back, and
// every byte that call did not change must then still be as it was; a read or write that
// fails must end the program through ProgramExit, leave the files alone, and never crash.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "dropfiles/readers.h"
#include "dropfiles/writers.h"
#include "platform/console/console.h"
#include "platform/dos/clock.h"
#include "platform/dos/errors.h"

namespace {

struct Span {
  size_t offset, length;
};

// What a write-back that follows the read at once may change: in PCBOARD.SYS the minutes
// used and left (the clock's) and the fields always written in one form (the four flags,
// the graphics letter and, when PCBOARD.SYS is the drop file, the trimmed language), in
// USERS.SYS the updated byte, the time of the call and the expiration day number, and in
// the user file, under USERS.SYS, the fields it takes over from USERS.SYS.  Every other
// field reads back as it was written, so keeps its bytes.
const std::vector<Span> PcbSysBesideUsersFields = {{0, 2},  {2, 2},  {4, 2},  {6, 2},
                                                   {11, 1}, {54, 2}, {109, 2}};
const std::vector<Span> PcbSysFields = {{0, 2},  {2, 2},  {4, 2},  {6, 2},
                                        {11, 1}, {54, 2}, {80, 4}, {109, 2}};
const std::vector<Span> UsersSysStamp = {{39, 1}, {134, 6}, {222, 2}};
const std::vector<Span> UserFileFields = {{25, 24}, {61, 32},  {98, 2}, {101, 6},
                                          {107, 8}, {123, 30}, {185, 6}};

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Same length, and the same bytes wherever no field of the record lies; a file longer
// than its records keeps its tail.
bool SameOutsideFields(const std::string& before, const std::string& after, size_t recordStart,
                       const std::vector<Span>& fields) {
  if (before.size() != after.size()) return false;
  for (size_t i = 0; i < before.size(); ++i) {
    bool owned = false;
    for (const Span& f : fields) {
      if (i >= recordStart + f.offset && i < recordStart + f.offset + f.length) owned = true;
    }
    if (!owned && before[i] != after[i]) return false;
  }
  return true;
}

std::string UserFile() {
  std::string bytes(3 * 400, ' ');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return bytes;
}

std::string PcboardDat() {
  std::string text;
  for (int n = 1; n <= 119; ++n) {
    text += n == 29 ? std::string("users") : "line " + std::to_string(n);
    text += "\r\n";
  }
  return text;
}

// Runs f; true when it returned, false when it ended the program.  Any DosError that
// escapes a trap is a fault of the code under test.
template <class F>
bool Runs(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const ProgramExit&) {
    return false;
  } catch (const DosError&) {
    __builtin_trap();
  }
  return true;
}

struct Setup {
  ManualClock clock{DateTime{1994, 3, 15, 10, 20, 30, 0}};
  std::string userFile = UserFile();
  Setup() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pmfuzz.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) abort();
    dir = tmpl;
    SetClock(&clock);
    unsetenv("PCBDAT");
    WriteFile(dir + "/pcboard.dat", PcboardDat());
  }
  std::string dir;
};

// The scratch directory is the current one (the error log goes there) only while one
// input runs, so that the fuzzer's own relative paths keep working.
class InScratchDir {
 public:
  explicit InScratchDir(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InScratchDir() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size == 0) return 0;
  const bool usersSys = data[0] & 1;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string pcbSys = input, users;
  if (usersSys) {
    pcbSys = input.substr(0, 128);
    users = input.size() > 128 ? input.substr(128) : std::string();
  }

  InScratchDir inScratch(setup.dir);
  ResetAllState();
  TheConsole().Reset();
  std::filesystem::remove("KELVAN.ERR");
  WriteFile("pcboard.sys", pcbSys);
  WriteFile("users", setup.userFile);
  if (usersSys) WriteFile("users.sys", users);
  Caller.DropFilePath = usersSys ? "USERS.SYS" : "PCBOARD.SYS";

  if (!Runs([&] { usersSys ? ReadUsersSys() : ReadPcboardSys(); })) return 0;
  // The door started now, so the whole time left is still the caller's.
  Time.DoorStartMinute = static_cast<int16_t>(MinuteOfDayNow());
  const bool written = Runs([] { WRITEBACK(); });

  const std::string pcbAfter = ReadFile("pcboard.sys");
  const std::string userAfter = ReadFile("users");
  const std::string usersAfter = usersSys ? ReadFile("users.sys") : std::string();
  if (!written) {
    // A value that did not fit: nothing may have been touched.
    if (pcbAfter != pcbSys || userAfter != setup.userFile || usersAfter != users) __builtin_trap();
    return 0;
  }
  const size_t userStart = static_cast<size_t>(Caller.UserRecord - 1) * 400;
  if (!SameOutsideFields(pcbSys, pcbAfter, 0, usersSys ? PcbSysBesideUsersFields : PcbSysFields))
    __builtin_trap();
  if (!SameOutsideFields(setup.userFile, userAfter, userStart, UserFileFields)) __builtin_trap();
  if (usersSys && !SameOutsideFields(users, usersAfter, 0, UsersSysStamp)) __builtin_trap();
  // Under PCBOARD.SYS the record was read from the user file itself: nothing changes.
  if (!usersSys && userAfter != setup.userFile) __builtin_trap();
  return 0;
}
