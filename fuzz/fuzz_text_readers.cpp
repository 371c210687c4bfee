// libFuzzer target for the line-oriented drop-file readers and writers.  The first byte
// picks the format; the rest is the drop file as the BBS left it (for USERINFO.DAT: the
// DOOR.SYS beside it, a zero byte, then USERINFO.DAT).  Every read must either fill the
// record or end the program through the error report, leaving the file alone.  A read
// that succeeds is written straight back, and the copies that later calls read and write
// must settle within a few calls: no line may drift or grow from one call to the next.
#include <stdlib.h>
#include <unistd.h>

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

const DateTime Start{1994, 3, 15, 10, 20, 30, 0};

struct Format {
  const char* file;
  void (*read)();
  bool writtenBack;
};

void ReadUserInfoWithDoorSys() {
  Caller.DropFilePath = "DOOR.SYS";
  ReadDoorSys();
  Caller.DropFilePath = "USERINFO.DAT";
  ReadUserInfoDat();
}

const Format Formats[] = {
    {"DOOR.SYS", ReadDoorSys, true},         {"USERINFO.DAT", ReadUserInfoWithDoorSys, true},
    {"CALLINFO.BBS", ReadCallInfoBbs, true}, {"CHAIN.TXT", ReadChainTxt, false},
    {"DORINFO1.DEF", ReadDorinfoDef, true},  {"SFDOORS.DAT", ReadSfDoorsDat, true},
    {"GTUSER.BBS", ReadGtUserBbs, false},    {"TRIBBS.SYS", ReadTriBbsSys, true},
};
constexpr size_t FormatCount = sizeof(Formats) / sizeof(Formats[0]);

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs f; true when it returned, false when it ended the program.  A DosError that
// escapes a trap, or any other exception, is a fault of the code under test.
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

// The target works in a scratch directory of its own, so a corpus or artifact directory
// given to it by hand must be an absolute path (fuzz/run.sh gives absolute paths).
struct Setup {
  ManualClock clock{Start};
  Setup() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pmfuzz.XXXXXX").string();
    if (!mkdtemp(tmpl.data()) || chdir(tmpl.c_str()) != 0) abort();
    SetClock(&clock);
  }
};

// A fresh call: start values, the clock at the start, no error log.
void Fresh(Setup& setup) {
  ResetAllState();
  TheConsole().Reset();
  setup.clock.Set(Start);
  std::filesystem::remove("KELVAN.ERR");
}

// What start-up does after the reader, and a write-back at once, with all time left.
bool ReadAndWrite(const Format& f) {
  Caller.DropFilePath = f.file;
  if (!Runs(f.read)) return false;
  Caller.LocalMode = Caller.ConnectSpeed == "LOCAL" ? 1 : 0;
  Time.DoorStartMinute = static_cast<int16_t>(MinuteOfDayNow());
  if (!Runs([] { WRITEBACK(); })) __builtin_trap();  // the scratch files are writable
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size == 0) return 0;
  const Format& f = Formats[data[0] % FormatCount];
  const bool userInfo = std::string(f.file) == "USERINFO.DAT";
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string doorSys;
  if (userInfo) {
    size_t zero = input.find('\0');
    doorSys = input.substr(0, zero);
    input = zero == std::string::npos ? std::string() : input.substr(zero + 1);
  }

  Fresh(setup);
  std::filesystem::remove("DOOR.SYS");
  if (userInfo) WriteFile("DOOR.SYS", doorSys);
  WriteFile(f.file, input);

  if (!ReadAndWrite(f)) {
    // The error report logged the failure; the drop file is as the BBS left it.
    if (!std::filesystem::exists("KELVAN.ERR")) __builtin_trap();
    if (ReadFile(f.file) != input) __builtin_trap();
    if (userInfo && ReadFile("DOOR.SYS") != doorSys) __builtin_trap();
    return 0;
  }
  const std::string first = ReadFile(f.file);
  const std::string firstDoorSys = userInfo ? ReadFile("DOOR.SYS") : std::string();
  if (!f.writtenBack) {
    if (first != input) __builtin_trap();
    return 0;
  }

  // The copy the door wrote is read and written again by the next call, and so on.  A
  // few lines may settle over the first calls (a port speed of "LOCAL" comes back as "0",
  // which the next call reads as the connection speed; a date of last call that is no
  // date is cut into the mm-dd-yy pattern), but the file must then stay as it is.
  std::string previous = first, previousDoorSys = firstDoorSys;
  for (int call = 2;; ++call) {
    Fresh(setup);
    if (!ReadAndWrite(f)) __builtin_trap();
    const std::string now = ReadFile(f.file);
    const std::string nowDoorSys = userInfo ? ReadFile("DOOR.SYS") : std::string();
    if (now == previous && nowDoorSys == previousDoorSys) break;
    if (call == 4) __builtin_trap();
    previous = now;
    previousDoorSys = nowDoorSys;
  }
  return 0;
}
