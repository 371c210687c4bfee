// The framework's process-wide state, one struct per owner, beside the caller record so
// that every layer may read it.  Each owner writes only its own struct.  Tests reset a
// struct with `= {}`.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

class TextReader;

// Shown by the credit line, the status line and the goodbye text.
struct IdentityTexts {
  std::string ProductTitle;
  std::string VersionText;
};
extern IdentityTexts Identity;

// Start-up (framework/startup.cpp).
struct StartupState {
  std::string CrLf = "\r\n", EscChar = "\x1b", BlankChar = " ", BackspaceChar = "\b";
  std::string RawTail;      // the command tail as the program received it
  std::string CommandTail;  // upper case; at last the configuration file path
  std::string ConfigPath;   // that path in its original spelling
  int16_t IrqSetting = 0;
  int16_t UseFossil = 0;
  // Tail words after the configuration path: REMOTE (with FD the stdio connection is the
  // caller's even when the drop file marks a local logon), CP437 or UTF8 (the caller's
  // character set, instead of what the ANSI probe finds).
  bool ForceRemote = false;
  enum class CharsetChoice { Probe, Cp437, Utf8 };
  CharsetChoice Charset = CharsetChoice::Probe;
  // Tail word PAUSE: the shortfall ending waits 3 seconds, as the other endings do, for
  // BBSes that clear the screen the moment the door ends.
  bool ShortfallPause = false;
  // Tail word WWIV: the write-back also puts the new level into WWIV's user.lst, which
  // WWIV reads again after a chain (it never reads DOOR.SYS back).
  bool WwivUserBase = false;
  int FossilAnswer = 0;
  bool SerialOpened = false;
  std::shared_ptr<TextReader> ConfigFile;  // open from start-up until the settings are read
  int ConfigLinesRead = 0;                 // lines of ConfigFile read by start-up
};
extern StartupState Start;

// Input line (framework/input.cpp).
struct InputState {
  std::string InputLine;
  int32_t KeyCode = 0;
  int32_t LastActivity = 0;  // seconds since midnight of the last keystroke
  int16_t ChatActive = 0;
  int16_t SkipInputNewline = 0;
};
extern InputState Input;

// Time limit (framework/timecheck.cpp; TIMELEFT below).
struct TimeState {
  int16_t KeyboardTimeout = 0;
  int16_t TimeLeft = 0;
  int16_t NowMinute = 0;
  int16_t MinutesInDoor = 0;
  int16_t TimeAdjust = 0;  // negative gives the caller more time
  int16_t DoorStartMinute = 0;
};
extern TimeState Time;

// Output position (output/colorprint.cpp, output/statusline.cpp).
struct OutputState {
  int16_t CursorRow = 1;
  int16_t CursorCol = 1;
  int16_t NoMacrosOnce = 0;
  int16_t HelpLineShown = 0;
};
extern OutputState Output;

// Error report (output/errorreport.cpp; the traps write it).
struct ErrorState {
  int16_t ErrorNumber = 0;
  int16_t ErrorLine = 0;
  int SystemErrno = 0;  // the host's errno behind ErrorNumber, 0 when none is known
};
extern ErrorState Err;

// The write-back (dropfiles/writeback.cpp and the writers): the file it is writing, so
// that a failure can name it; empty outside the write-back.
struct WriteBackState {
  std::string File;
};
extern WriteBackState Writing;

// The level the ratio earns (door/ratiodoor.cpp), set once the ratio is known: every end
// of the call from then on moves the level to it before the write-back, so that hanging
// up at the title's prompt keeps no level the ratio does not earn.
struct EarnedLevelRule {
  bool Set = false;
  int32_t AtLeast = INT32_MIN;
  int32_t AtMost = INT32_MAX;
};
extern EarnedLevelRule Earned;
// Moves Caller.SecurityLevel to the earned level, if one is set.
void APPLYEARNEDLEVEL();

// Recomputes NowMinute, MinutesInDoor, MinutesUsed and TimeLeft.  It lives here because
// the status line and the write-back both run it.
void TIMELEFT();
// hh*3600 + mm*60 + ss of the clock.
int32_t SECONDSOFDAY();

// Resets the caller record and every state struct to their start values (tests).
void ResetAllState();
