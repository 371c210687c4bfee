// Start-up of one call, from the command tail to the open line.
#include "framework/startup.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "dropfiles/reader_helpers.h"
#include "dropfiles/readers.h"
#include "framework/command_tail.h"
#include "framework/console_attach.h"
#include "framework/endcall.h"
#include "framework/errortrap.h"
#include "framework/timecheck.h"
#include "output/colorprint.h"
#include "output/errorreport.h"
#include "output/localscreen.h"
#include "platform/console/console.h"
#include "platform/dos/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/spare_descriptors.h"
#include "platform/dos/syslog.h"
#include "platform/line/carrier.h"
#include "platform/line/line.h"

namespace {

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

void ConfigurationError() {
  Console& con = TheConsole();
  con.Bell();
  con.PrintLine("");
  con.PrintLine("Configuration ERROR!  You Must Specify The Path To One Of The Following:");
  con.PrintLine("USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT,");
  con.PrintLine("DORINFOx.DEF, SFDOORS.DAT, CHAIN.TXT, GTUSER.BBS or TRIBBS.SYS");
  TraceLocalNotice("Configuration ERROR!  Drop file of no known kind: " + Caller.DropFilePath);
  WAITSECONDS(3);
  EndProgram(0);
}

// Runs the reader that matches the end of the drop-file path.
void RunReader() {
  const DropKind kind = DropKindOfPath(Caller.DropFilePath);
  if (kind == KindPcboardSys) {
    TRAP(Location::ReaderPcboardSys, [] { ReadPcboardSys(); });
  } else if (kind == KindUsersSys) {
    TRAP(Location::ReaderUsersSys, [] { ReadUsersSys(); });
  } else if (kind == KindDoorSys) {
    TRAP(Location::ReaderDoorSys, [] { ReadDoorSys(); });
  } else if (kind == KindCallInfoBbs) {
    TRAP(Location::ReaderCallInfo, [] { ReadCallInfoBbs(); });
  } else if (kind == KindChainTxt) {
    TRAP(Location::ReaderChainTxt, [] { ReadChainTxt(); });
  } else if (kind == KindDorinfoDef) {
    TRAP(Location::ReaderDorinfo, [] { ReadDorinfoDef(); });
  } else if (kind == KindSfDoorsDat) {
    TRAP(Location::ReaderSfDoors, [] { ReadSfDoorsDat(); });
  } else if (kind == KindUserInfoDat) {
    TRAP(Location::ReaderUserInfo, [] {
      // USERINFO.DAT comes with a DOOR.SYS in the same directory, read first.
      Caller.SavedDropFilePath = Caller.DropFilePath;
      Caller.DropFilePath = DoorSysBesideUserInfo(Caller.DropFilePath);
      ReadDoorSys();
      Caller.DropFilePath = Caller.SavedDropFilePath;
      ReadUserInfoDat();
    });
  } else if (kind == KindGtUserBbs) {
    TRAP(Location::ReaderGtUserTriBbs, [] {
      // GTUSER.BBS has neither port nor node: the configuration file gives them.
      TextReader& config = *Start.ConfigFile;
      if (!config.AtEnd()) {
        Caller.ComPortText = config.ReadLine();
        ++Start.ConfigLinesRead;
        Caller.ComPort = NumberInt16(Caller.ComPortText);
        if (!config.AtEnd()) {
          Caller.NodeNumber = NumberInt16(config.ReadLine());
          ++Start.ConfigLinesRead;
        }
      }
      if (Caller.ComPort < 1) Caller.ComPort = 1;
      if (Caller.NodeNumber < 1) Caller.NodeNumber = 1;
      ReadGtUserBbs();
    });
  } else if (kind == KindTriBbsSys) {
    TRAP(Location::ReaderGtUserTriBbs, [] { ReadTriBbsSys(); });
  } else {
    Err.ErrorLine = Location::AfterReader;
    ConfigurationError();
  }
}

// A direct port that does not open leaves nobody on the line: the call must not run on
// and change the level of a caller who sees nothing.
void SerialPortFailure() {
  const LineOpenFailure failure = LastLineOpenFailure();
  const std::string device =
      failure.text.empty() ? "COM" + std::to_string(Caller.ComPort) : failure.text;
  SystemLog(Caller.NodeNumber, "The caller's serial port cannot be opened: " + device);
  ThrowDosError(failure.number != 0 ? failure.number : 68);
}

// The ANSI probe's wait for the caller's answer.
constexpr double ProbeSeconds = 2.0;
// The UTF-8 test is sent only while its answer still has this long to come back.
constexpr double Utf8TestLatest = ProbeSeconds - 0.5;

// A no-break space (one character in UTF-8, two in code page 437), the cursor asked for
// again behind it, and the test erased at once as a code-page-437 terminal drew it.
std::string Utf8TestText() {
  return "\xC2\xA0" + Start.EscChar + "[6n\b\b  \b\b";
}

// Wake-ups in a row without a caller byte before the probe's wait stops polling.
constexpr int ProbeIdleWakes = 8;
// Bytes of the caller's answer to the probe looked at; the rest is purged.
constexpr size_t ProbeAnswerLimit = 256;
// Bytes read between two looks at the clock.
constexpr size_t ProbeReadSlice = 4096;

struct CursorReport {
  int row, col;
};

// The cursor position reports (ESC [ row ; col R) in what the caller answered, in order.
std::vector<CursorReport> CursorReports(const std::string& answer) {
  std::vector<CursorReport> reports;
  for (size_t at = answer.find('['); at != std::string::npos; at = answer.find('[', at + 1)) {
    size_t i = at + 1;
    int numbers[2] = {0, 0};
    bool ok = true;
    for (int k = 0; k < 2 && ok; ++k) {
      const size_t digits = i;
      while (i < answer.size() && answer[i] >= '0' && answer[i] <= '9' && i - digits < 4) {
        numbers[k] = numbers[k] * 10 + (answer[i] - '0');
        ++i;
      }
      const char end = k == 0 ? ';' : 'R';
      ok = i > digits && i < answer.size() && answer[i] == end;
      ++i;
    }
    if (ok) reports.push_back({numbers[0], numbers[1]});
  }
  return reports;
}

void FossilFailure() {
  CLRSCR(0);
  COLORPRINT("Fossil Driver Not Initialized!", 12, 0, 1, 0, 10, 1, 1, 1, 0, 0);
  TraceLocalNotice("Fossil Driver Not Initialized!");
  WAITSECONDS(5);
  ENDCALL("Y");
}

}  // namespace

void STARTUP(const std::string& argsTail) {
  LocationScope scope(Location::StartupEarly);
  bool localRun = false;
  TRAP(Location::StartupEarly, [&] {
    int16_t major = 0, minor = 0;
    DOSVERSION(major, minor);
    if (major < 3) {
      Console& con = TheConsole();
      con.Bell();
      con.Cls();
      con.PrintLine("");
      con.PrintLine("This Program Requires The Use Of DOS 3.x And Above!!");
      con.Bell();
      WAITSECONDS(3);
      ENDCALL("N");
    }
    Time.TimeAdjust = 0;
    Start.CrLf = "\r\n";
    Start.EscChar = "\x1b";
    Start.BlankChar = " ";
    Start.BackspaceChar = "\b";
    Time.DoorStartMinute = static_cast<int16_t>(MinuteOfDayNow());
    Input.LastActivity = SECONDSOFDAY();

    Start.RawTail = argsTail;
    const TailParts parts = SplitTail(argsTail);
    Start.CommandTail = parts.first;
    Start.ConfigPath = parts.originalFirst;
    ReadOptions(parts.options);
    localRun = LocalRunAsked(argsTail);

    // The sysop's terminal: never the caller's line.
    OpenSysopConsole(Start.UseFossil == 1 && !localRun);
    InstallLineSignals();
    if (localRun) return;

    Start.CommandTail = TrimBlanks(Start.CommandTail);
    Start.ConfigPath = TrimBlanks(Start.ConfigPath);
    if (Start.CommandTail.empty()) {
      LocalErrorBanner("No Configuration File Has Been Specified!");
      TraceLocalNotice("No Configuration File Has Been Specified!");
      WAITSECONDS(3);
      EndProgram(0);
    }
  });

  if (localRun) {
    LOCALDEFAULTS();
  } else {
    TRAP(Location::ConfigFile, [] {
      Start.ConfigFile = std::make_shared<TextReader>(ResolvePath(Start.ConfigPath));
      TextReader& config = *Start.ConfigFile;
      std::string dropPath = config.ReadLine();
      Caller.BbsName = config.ReadLine();
      Caller.SysopFirstName = config.ReadLine();
      Caller.SysopLastName = config.ReadLine();
      Start.ConfigLinesRead = 4;
      Caller.DropFilePath = DropFilePathOf(dropPath, ENVIRON);
      Caller.BbsName = TrimBlanks(Caller.BbsName);
      Caller.SysopFirstName = TrimBlanks(Caller.SysopFirstName);
      Caller.SysopLastName = TrimBlanks(Caller.SysopLastName);
      Caller.SysopName = Caller.SysopFirstName + " " + Caller.SysopLastName;
    });
    RunReader();
  }

  TRAP(Location::AfterReader, [localRun] {
    OpenConsoleAttachPoint();  // the node is known now
    SetSystemLogNode(Caller.NodeNumber);
    if (Caller.UserFirstName.empty()) {
      size_t blank = Caller.UserName.find(' ');
      if (blank != std::string::npos) Caller.UserFirstName = Caller.UserName.substr(0, blank);
    }
    // Some Linux BBSes mark every call local in the drop file; REMOTE says the stdio
    // connection is the caller's all the same.
    const bool forcedRemote = Start.UseFossil == 1 && Start.ForceRemote;
    Caller.LocalMode = Caller.ConnectSpeed == "LOCAL" && !forcedRemote ? 1 : 0;
    CLRSCR(0);
    if (Caller.LocalMode != 1) {
      int answer = Start.UseFossil == 1 ? 0 : Start.IrqSetting;
      SerialOpen(CallerLinePort(), answer, 8, 0, 0, 3, Start.UseFossil);
      if (Start.UseFossil == 1) {
        Start.FossilAnswer = answer;
        Start.SerialOpened = LineIsOpen();
        if (Start.FossilAnswer != FossilSignature) FossilFailure();
      } else {
        Start.SerialOpened = LineIsOpen();
        if (!Start.SerialOpened) SerialPortFailure();
      }
      CarrierEventOn(CarrierHandler);
      WatchSends();
    } else if (!localRun) {
      // A local logon has no line to lose, but the BBS's SIGHUP or SIGTERM ends it as it
      // ends a remote call: through the carrier event, written back, exit code 0.
      CarrierEventOn(CarrierHandler);
    }
    // Once the call has what it holds for its whole length: the write-back's and the
    // error log's descriptors, which nothing during the call may take.
    HoldSpareDescriptors();
  });
}

std::string DropFilePathOf(const std::string& line,
                           const std::function<std::string(const std::string&)>& value) {
  // Tests on the path are made in upper case; the spelling given is what is opened.
  std::string path = TrimBlanks(line);
  for (const char* name : DropPathVariables) {
    const std::string marker = "%" + std::string(name) + "%";
    const size_t at = UpperCase(path).find(marker);
    if (at != std::string::npos) path.replace(at, marker.size(), value(name));
  }
  return path;
}

DropKind DropKindOfPath(const std::string& dropPath) {
  const std::string path = UpperCase(dropPath);
  const std::string tail12 = path.size() > 12 ? path.substr(path.size() - 12) : path;
  // Tested in this order; the first match wins (NODE1.USERS.SYS is a USERS.SYS).
  static const struct {
    const char* end;
    DropKind kind;
  } ends[] = {{"PCBOARD.SYS", KindPcboardSys}, {"USERS.SYS", KindUsersSys},
              {"DOOR.SYS", KindDoorSys},       {"CALLINFO.BBS", KindCallInfoBbs},
              {"CHAIN.TXT", KindChainTxt},     {"DORINFO", KindDorinfoDef},
              {"SFDOORS.DAT", KindSfDoorsDat}, {"USERINFO.DAT", KindUserInfoDat},
              {"GTUSER.BBS", KindGtUserBbs},   {"TRIBBS.SYS", KindTriBbsSys}};
  for (const auto& e : ends) {
    // DORINFOx.DEF is known by the name anywhere in the last 12 characters.
    const bool match =
        e.kind == KindDorinfoDef ? tail12.find(e.end) != std::string::npos : EndsWith(path, e.end);
    if (match) return e.kind;
  }
  return KindNone;
}

void LOCALDEFAULTS() {
  DateTime now = TheClock().Now();
  Caller.UserName = "SysOp";
  Caller.UserFirstName = "SysOp";
  Caller.MinutesLeft = 999;
  Caller.TimesOn = 1;
  Caller.BbsName = "Local";
  Caller.ComPort = 1;
  Caller.LocalMode = 1;
  Caller.NodeNumber = 1;
  Caller.LocalDisplay = -1;
  Caller.LogonTime = TwoDigits(now.hour) + ":" + TwoDigits(now.minute);
  Caller.LogonMinute = MinutesOfDay(Caller.LogonTime);
  Caller.LastDateOn = TwoDigits(now.month) + TwoDigits(now.day) + TwoDigits(now.year);
  Caller.ConnectSpeed = "LOCAL";
  Caller.PortSpeed = "LOCAL";
  Caller.AnsiActive = -1;
  Caller.GraphicsMode = -1;
}

void ANSIPROBE() {
  TRAP(Location::AnsiProbe, [] {
    if (Caller.LocalMode == 1) {
      Caller.AnsiActive = -1;
      return;
    }
    using Choice = StartupState::CharsetChoice;
    PurgeInput();
    SendText(Start.BlankChar + Start.EscChar + "[6n");
    CarrierSafePoint();
    // The UTF-8 test goes only to a terminal that answered: a plain terminal would show
    // the second request as text.
    bool testing = Start.Charset == Choice::Probe;
    bool tested = false;
    std::string answer, taken;
    int idleWakes = -1;  // the first pass has not waited yet
    Clock& clock = TheClock();
    const DateTime start = clock.Now();
    for (;;) {
      bool got = false;
      // A caller who sends without end must not hold the probe past its wait: the clock
      // is looked at again after every slice.
      for (size_t n = 0; n < ProbeReadSlice;) {
        taken.clear();
        const size_t k = ReadWaiting(taken, ProbeReadSlice - n);
        if (k == 0) break;
        answer.append(taken, 0, std::min(k, ProbeAnswerLimit - answer.size()));
        n += k;
        got = true;
      }
      const double waited = SecondsSince(clock, start);
      if (testing && !tested && !CursorReports(answer).empty()) {
        tested = true;
        // Too late for the second answer to come back inside the wait: no test.
        if (waited <= Utf8TestLatest) SendText(Utf8TestText());
        testing = waited <= Utf8TestLatest;
      }
      // A call that is over (a hang-up signal, a caller gone) waits for no answer.
      if (waited >= ProbeSeconds || CarrierGone()) break;
      const double left = ProbeSeconds - waited;
      // Telnet negotiation wakes the wait without a caller byte now and then; a line that
      // keeps saying "ready" with nothing to read (hung up) gets the rest as a plain sleep.
      idleWakes = got ? 0 : idleWakes + 1;
      if (idleWakes > ProbeIdleWakes) {
        clock.Sleep(left);
      } else {
        clock.WaitReadable({LinePollFd(), CarrierWakeFd()}, left);
      }
    }
    if (answer.find('[') != std::string::npos) {
      Caller.AnsiActive = -1;
      PurgeInput();
    }
    bool utf8 = Start.Charset == Choice::Utf8;
    if (testing && tested) {
      const std::vector<CursorReport> reports = CursorReports(answer);
      utf8 = reports.size() >= 2 && reports[1].row == reports[0].row &&
             reports[1].col == reports[0].col + 1;
    }
    SetCallerUtf8(utf8);
    // The erase went one column too far back on a terminal that drew one character.
    if (testing && tested && utf8) SendText(Start.BlankChar);
    CarrierSafePoint();
  });
}
