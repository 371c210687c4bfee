// The command tail's words.
#include "framework/command_tail.h"

#include <algorithm>
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "dropfiles/reader_helpers.h"
#include "platform/dos/dos.h"

namespace {

// The IRQ number after the marker: the (at most) two characters that follow it.
int16_t IrqAfter(const std::string& tail, size_t marker) {
  return NumberInt16(tail.substr(marker + 1, 2));
}

}  // namespace

TailParts SplitTail(const std::string& argsTail) {
  const size_t start = std::min(argsTail.find_first_not_of(' '), argsTail.size());
  const std::string original = argsTail.substr(start);
  const std::string tail = UpperCase(original);
  const size_t blank = tail.find(' ');
  if (blank == std::string::npos) return {tail, original, ""};
  return {tail.substr(0, blank + 1), original.substr(0, blank + 1), tail.substr(blank)};
}

void ReadOptions(const std::string& options) {
  size_t slash = options.find('/');
  size_t star = options.find('*');
  if (slash != std::string::npos || star != std::string::npos) {
    if (options.find("%IRQ%") != std::string::npos) {
      Start.IrqSetting = NumberInt16(ENVIRON("IRQ"));
    } else {
      Start.IrqSetting = IrqAfter(options, slash != std::string::npos ? slash : star);
    }
  }
  if (options.find("FD") != std::string::npos) Start.UseFossil = 1;
  size_t at = 0;
  while ((at = options.find_first_not_of(' ', at)) != std::string::npos) {
    size_t end = options.find(' ', at);
    const std::string word = options.substr(at, end - at);
    if (word == "REMOTE") Start.ForceRemote = true;
    if (word == "PAUSE") Start.ShortfallPause = true;
    if (word == "WWIV") Start.WwivUserBase = true;
    if (word == "CP437") Start.Charset = StartupState::CharsetChoice::Cp437;
    if (word == "UTF8") Start.Charset = StartupState::CharsetChoice::Utf8;
    at = end;
  }
}

bool LocalRunAsked(const std::string& argsTail) {
  const TailParts parts = SplitTail(argsTail);
  return TrimBlanks(parts.first) == "LOCAL" || parts.options.find("LOCAL") != std::string::npos;
}

bool MistypedOption(const std::string& firstWord) {
  if (firstWord.empty() || firstWord[0] != '-') return false;
  for (const char* option : {"--help", "-h", "--version", "--attach", "--check"})
    if (firstWord == option) return false;
  return !PathExists(firstWord);
}

bool FdAsked(const std::string& argsTail) {
  return SplitTail(argsTail).options.find("FD") != std::string::npos;
}

int CallerLinePort() {
  if (Start.UseFossil == 1 && Start.ForceRemote && Caller.ComPort < 1) return 1;
  return Caller.ComPort;
}
