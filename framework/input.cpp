// The door's one input routine: a line editor fed by the caller's line and the sysop's
// keyboard at once, with word wrap across screen rows, and the heartbeat of the whole
// framework (time checks, status refresh, carrier watch, the sysop's hot keys).
//
// Only the local keyboard reaches the hot keys.  The caller's bytes go to the line editor
// alone: Backspace (8 or 127), Enter and 32..126; whatever a caller's terminal sends for a function
// key arrives as ESC and printable characters and is treated as exactly that.
#include "framework/input.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "framework/chat.h"  // F10 opens a chat from inside the input loop
#include "framework/endcall.h"
#include "framework/errortrap.h"
#include "framework/timecheck.h"
#include "output/colorprint.h"
#include "output/errorreport.h"
#include "output/localscreen.h"
#include "output/statusline.h"
#include "platform/console/console.h"
#include "platform/dos/clock.h"
#include "platform/line/carrier.h"
#include "platform/line/line.h"

namespace {

// Rows of one answer that word wrap has pushed off the current row.  A chat monologue
// of about 1,600 characters without Enter would need a 21st; that character is refused
// with the caller's bell, as a full answer is.
constexpr size_t MaxWrappedLines = 20;

// After this many wake-ups in a row that brought no key and no byte (a terminal that
// hung up reports "ready" for ever), the loop stops polling until the next second.
constexpr int SpuriousWakeLimit = 8;

// The status line is drawn again whenever the clock reaches a whole half minute.
constexpr int32_t StatusRefreshSeconds = 30;

enum HotKey : int32_t {
  KeyUp = 18432,
  KeyDown = 20480,
  KeyRight = 19712,
  KeyLeft = 19200,
  KeyHome = 18176,
  KeyF3 = 15616,
  KeyF4 = 15872,
  KeyF5 = 16128,
  KeyF7 = 16640,
  KeyF8 = 16896,
  KeyF9 = 17152,
  KeyF10 = 17408,
  KeyEsc = 27,
  KeyAltX = 11520,
  KeyAltN = 12544,
};

// The state of one GETINPUT call; calls nest (a chat line inside a waiting question).
struct EditState {
  int maxLength, timeout, echoFg, echoBg, stopWhenFull, echo;
  bool anyKey;  // any caller byte or non-hot sysop key ends the wait
  std::vector<std::string> wrapped;
  int prefixLength = 0;
  int startCol = 1;
  int32_t startTime = 0;
  int32_t refreshedAt = -1;  // the second of the day the status line was last drawn at
};

// What the last wait found readable: only those are read, so an idle pass reads nothing.
// At the start, and after a pass that brought input, anything may be.  A wait never
// starts with a caller byte held unread: the line takes bytes from the kernel one at a
// time, and after a pass that got one the next pass reads again.
struct Readable {
  bool line = true;
  bool keys = true;
};

// How a step left the pass.  NotHotKey: the key has no hot-key meaning here.
enum class Step { Continue, Return, NotHotKey };

bool IsPrintable(int c) {
  return c >= 32 && c <= 127;
}

void Bell() {
  COLORPRINT("", 15, 0, 0, 1, 0, 0, 0, 0, 0, 0);
}

int AnswerLength(const EditState& e) {
  return static_cast<int>(Input.InputLine.size()) + e.prefixLength;
}

void Finish(EditState& e) {
  if (Input.SkipInputNewline == 1) {
    Input.SkipInputNewline = 0;
  } else {
    NEWLINE(1);
  }
  if (!e.wrapped.empty()) {
    std::string whole;
    for (const std::string& row : e.wrapped) whole += row;
    whole += Input.InputLine;
    Input.InputLine.swap(whole);
  }
}

// True when echoing c would make word wrap start a row the list has no room for.
bool WouldNeedExtraRow(const EditState& e, char c) {
  if (e.echo != 1 || e.wrapped.size() < MaxWrappedLines) return false;
  int col = Output.CursorCol < 1 ? 1 : Output.CursorCol;
  if (col + 1 < 80) return false;
  return c == ' ' || Input.InputLine.find(' ') != std::string::npos;
}

void WordWrap(EditState& e) {
  const size_t blank = Input.InputLine.rfind(' ');
  if (blank == std::string::npos) return;  // one long word grows on its row
  const int i = static_cast<int>(blank) + 1;
  const int len = static_cast<int>(Input.InputLine.size());
  std::string tail = Input.InputLine.substr(blank + 1);
  e.wrapped.push_back(Input.InputLine.substr(0, blank + 1));
  e.prefixLength += i;
  int col = Output.CursorCol - len + i;
  Output.CursorCol = static_cast<int16_t>(col < 1 ? 1 : col);
  Output.NoMacrosOnce = 1;
  COLORPRINT(std::string(static_cast<size_t>(len - i), ' '), e.echoFg, e.echoBg, 0, 0,
             Output.CursorRow, Output.CursorCol, 1, 0, 0, 0);
  Output.NoMacrosOnce = 1;
  COLORPRINT(tail, e.echoFg, e.echoBg, 0, 0, Output.CursorRow, Output.CursorCol, 0, 0, 0, 0);
  Input.InputLine.swap(tail);
}

Step Accept(EditState& e, char c) {
  Input.LastActivity = SECONDSOFDAY();
  Output.NoMacrosOnce = 1;  // the caller's text is never taken for colour macros
  if ((e.maxLength > 0 && e.stopWhenFull == 0 && AnswerLength(e) >= e.maxLength) ||
      WouldNeedExtraRow(e, c)) {
    Bell();
    return Step::Continue;
  }
  if (e.echo == 1) COLORPRINT(std::string(1, c), e.echoFg, e.echoBg, 0, 0, 0, 0, 0, 0, 0, 0);
  Output.NoMacrosOnce = 0;
  Input.InputLine += c;
  // Only the echo moves the column, so a hidden answer never wraps.
  if (e.echo == 1 && Output.CursorCol >= 80) WordWrap(e);
  if (e.maxLength > 0 && e.stopWhenFull == 1 && AnswerLength(e) >= e.maxLength) {
    Finish(e);
    return Step::Return;
  }
  return Step::Continue;
}

void Backspace(EditState& e) {
  if (!Input.InputLine.empty()) {
    if (Caller.LocalDisplay == -1) LOCALBACKSPACE(Output.CursorRow, Output.CursorCol);
    if (Caller.LocalMode == 0) SendText("\b \b");
    Input.InputLine.pop_back();
    TheConsole().Locate(Output.CursorRow, Output.CursorCol);
    TheConsole().ShowCursor(true);
  }
  if (Input.InputLine.empty() && !e.wrapped.empty()) {
    // Back to the end of the previous row, just after its breaking blank.
    Input.InputLine = e.wrapped.back();
    const int len = static_cast<int>(Input.InputLine.size());
    Output.CursorCol = static_cast<int16_t>(len + (e.wrapped.size() == 1 ? e.startCol : 1));
    if (Output.CursorRow > 1) --Output.CursorRow;
    COLORPRINT("", 15, 0, 0, 0, Output.CursorRow, Output.CursorCol, 0, 0, 0, 0);
    e.wrapped.pop_back();
    e.prefixLength = 0;
    for (const std::string& row : e.wrapped) e.prefixLength += static_cast<int>(row.size());
  }
}

// -1 becomes 0, anything else -1.
void Toggle(int16_t& flag) {
  flag = flag == -1 ? 0 : -1;
}

void ShowKeyHelp() {
  Output.HelpLineShown = 0;
  HELPLINE();
}

void ToggleSysopNext(const char* letter) {
  if (Caller.DropFileKind == KindPcboardSys || Caller.DropFileKind == KindUsersSys)
    Caller.SysopNext = Caller.SysopNext == letter ? " " : letter;
  if (Caller.LocalDisplay == -1) STATUSLINE();
}

void ToggleLocalDisplay() {
  Console& con = TheConsole();
  if (Caller.LocalDisplay == 0) {
    Caller.LocalDisplay = -1;
    con.SetWindow(1, 25);
    con.Screen.FillRow(24, ' ', MakeAttr(0, 7));
    con.Screen.FillRow(25, ' ', MakeAttr(0, 7));
    con.SetColor(7, 0);
    con.SetWindow(1, 23);
    con.Locate(1, 1);
    con.ShowCursor(true);
    STATUSLINE();
  } else {
    Caller.LocalDisplay = 0;
    con.SetWindow(1, 25);
    con.SetColor(7, 0);
    con.Locate(1, 1);
    con.ShowCursor(false);
    con.Cls();
  }
}

Step HotKeyAction() {
  switch (Input.KeyCode) {
    case KeyUp:
      Time.TimeAdjust = static_cast<int16_t>(Time.TimeAdjust - 5);
      STATUSLINE();
      break;
    case KeyDown:
      Time.TimeAdjust = static_cast<int16_t>(Time.TimeAdjust + 5);
      STATUSLINE();
      break;
    case KeyRight:
      ++Caller.SecurityLevel;
      STATUSLINE();
      break;
    case KeyLeft:
      --Caller.SecurityLevel;
      STATUSLINE();
      break;
    case KeyHome:
      HELPLINE();
      break;
    case KeyF3:
      Toggle(Caller.PrinterOn);
      ShowKeyHelp();
      break;
    case KeyF4:
      Toggle(Caller.PageBell);
      ShowKeyHelp();
      break;
    case KeyF7:
      Toggle(Caller.CallerAlarm);
      ShowKeyHelp();
      break;
    case KeyF5:
      DOSSHELL();
      break;
    case KeyF10:
      if (Input.ChatActive == 0) SYSOPCHAT();
      break;
    case KeyEsc:
      if (Input.ChatActive == 1) {
        Input.InputLine.assign(1, '\x1b');
        return Step::Return;
      }
      return Step::NotHotKey;
    case KeyF9:
      ToggleLocalDisplay();
      break;
    case KeyF8:
      ENDCALL("Y");
    case KeyAltX:
      ToggleSysopNext("X");
      break;
    case KeyAltN:
      ToggleSysopNext("N");
      break;
    default:
      return Step::NotHotKey;
  }
  return Step::Continue;
}

// Whole seconds from `now` to the next second at which a pass of the loop has something to
// do: a check of TIMECHECK, the status refresh, the prompt's time-out.
int32_t SecondsToNextPass(const EditState& e, int32_t now) {
  int32_t due = SecondsToNextTimeCheck(Input.LastActivity, now);
  due = std::min(due, StatusRefreshSeconds - now % StatusRefreshSeconds);
  if (e.timeout != 0) {
    const int64_t limit = e.timeout < 0 ? -static_cast<int64_t>(e.timeout) : e.timeout;
    const int64_t left = limit + 1 - SecondsBetween(e.startTime, now);
    due = static_cast<int32_t>(std::clamp<int64_t>(left, 1, due));
  }
  return due;
}

// Sleeps in one poll() until the caller's line or the sysop's keyboard has something, a
// hang-up or a signal comes, or the next second at which a pass has something to do
// begins.  Between those seconds a pass would find every check as it was, so the loop
// keeps its times to the second without waking in between.
Readable WaitForInput(const EditState& e, int& spurious) {
  Console& con = TheConsole();
  // A key the console already holds would never wake poll(); a console that just came
  // in gets its status line from the next pass.
  if (con.KeyQueued() || con.NewViewerWaiting()) return Readable{};
  con.Refresh();
  Clock& clock = TheClock();
  const DateTime t = clock.Now();
  const int32_t now = t.hour * 3600 + t.minute * 60 + t.second;
  // After a run of wake-ups that brought nothing, and on a line whose carrier's loss no
  // poll() reports, a pass comes every second.
  const bool polled = spurious < SpuriousWakeLimit;
  const int32_t due = polled && LineHangUpWakesPoll() ? SecondsToNextPass(e, now) : 1;
  const double wait = due - t.millis / 1000.0;

  std::vector<int> fds;
  size_t firstKeyFd = 0;
  if (polled) {
    fds.push_back(Caller.LocalMode == 0 ? LinePollFd() : -1);
    // A hang-up signal from the BBS ends the wait at once.
    fds.push_back(CarrierWakeFd());
    firstKeyFd = fds.size();
    fds.push_back(con.KeyFd());
  }
  std::vector<bool> ready;
  if (clock.WaitReadable(fds, wait, &ready)) {
    ++spurious;
  } else {
    spurious = 0;
  }
  if (!polled) return Readable{};
  Readable r;
  r.line = ready[0];
  r.keys = std::any_of(ready.begin() + static_cast<std::ptrdiff_t>(firstKeyFd), ready.end(),
                       [](bool b) { return b; });
  return r;
}

// A cursor-position report after the ESC: "[", the row, ";", the column and "R", each
// number of 1 to ReportDigits digits.  Anything longer is no report.
constexpr size_t ReportDigits = 4;
// How long the rest of a report may take after its ESC: a report that a connection split
// in two still counts, a lone ESC ends the wait this much later.
constexpr double ReportSeconds = 0.25;

enum class ReportScan { More, Complete, NoReport };

// One byte after the ESC, given the bytes of the report seen so far.
ReportScan ScanReportByte(const std::string& seen, char c) {
  if (seen.empty()) return c == '[' ? ReportScan::More : ReportScan::NoReport;
  const size_t semicolon = seen.find(';');
  // Digits of the number being read: the row until the ";", then the column.
  const size_t digits =
      semicolon == std::string::npos ? seen.size() - 1 : seen.size() - semicolon - 1;
  if (c >= '0' && c <= '9') return digits < ReportDigits ? ReportScan::More : ReportScan::NoReport;
  if (digits == 0) return ReportScan::NoReport;
  if (c == ';' && semicolon == std::string::npos) return ReportScan::More;
  if (c == 'R' && semicolon != std::string::npos) return ReportScan::Complete;
  return ReportScan::NoReport;
}

// After a caller's ESC: whether a cursor-position report (ESC [ row ; column R) follows,
// the late answer of a terminal slow to answer the ANSI probe.  That is no key.  At most
// one report's bytes are read, within ReportSeconds, so a caller who sends ESC [ and
// digits without end is read on as usual: the bytes read here are gone either way, and
// anything that is no report ends the wait.
bool CursorReportFollows() {
  Clock& clock = TheClock();
  const DateTime start = clock.Now();
  std::string seen;
  for (;;) {
    if (CharWaiting() != 0) {
      const char c = static_cast<char>(ReadChar() & 0xFF);
      const ReportScan scan = ScanReportByte(seen, c);
      if (scan != ReportScan::More) return scan == ReportScan::Complete;
      seen += c;
      continue;
    }
    // A call that is over ends here, between two steps.
    CarrierSafePoint();
    const double left = ReportSeconds - SecondsSince(clock, start);
    if (left <= 0 || CarrierGone()) return false;
    clock.WaitReadable({LinePollFd(), CarrierWakeFd()}, left);
  }
}

// One pass's key for a wait that any key ends: the caller's byte, whatever it is, or a
// sysop's key that is no hot key.  A hot key does what it always does and the wait goes on.
Step AnyKeyStep(EditState& e, int remote, const std::string& key) {
  bool ends = remote >= 0 && !(remote == 27 && CursorReportFollows());
  if (!key.empty()) {
    Input.LastActivity = SECONDSOFDAY();
    KEYCODE(key);
    const Step hot = HotKeyAction();
    if (hot == Step::Return) return hot;
    if (hot == Step::NotHotKey) ends = true;
  }
  if (!ends) return Step::Continue;
  Input.LastActivity = SECONDSOFDAY();
  Input.InputLine = remote >= 0 ? std::string(1, static_cast<char>(remote)) : key;
  Finish(e);
  return Step::Return;
}

void GetInputBody(int maxLength, int timeout, int echoFg, int echoBg, int stopWhenFull,
                  const std::string& prompt, int promptFg, int promptBg, int promptRow,
                  int promptCol, int echo, bool anyKey) {
  EditState e{maxLength, timeout, echoFg, echoBg, stopWhenFull, echo, anyKey, {}, 0, 1, 0};
  Console& con = TheConsole();
  con.ShowCursor(true);
  Input.InputLine.clear();
  Input.LastActivity = SECONDSOFDAY();
  e.startTime = Input.LastActivity;
  COLORPRINT(prompt, promptFg, promptBg, 0, 0, promptRow, promptCol, 0, 0, 0, 1);
  // The answer's first row starts after the prompt, so going back to it lands there.
  e.startCol = Output.CursorCol;

  int spurious = 0;
  Readable readable;
  for (;;) {
    TIMECHECK(Input.LastActivity);

    // Once per half-minute second, however many passes fall in it, and at once for a
    // sysop's console that just attached.
    const int32_t s = SECONDSOFDAY();
    const bool halfMinute = s % StatusRefreshSeconds == 0 && e.refreshedAt != s;
    if (con.TakeNewViewer() || halfMinute) {
      STATUSLINE();
      if (halfMinute) e.refreshedAt = s;
    }

    CarrierSafePoint();
    int remote = -1;
    if (Caller.LocalMode == 0) {
      if (CarrierLost()) CARRIERDROP();
      // A line without a descriptor (none to poll) is read on every pass.
      if (readable.line || LinePollFd() < 0) {
        const int b = ReadChar();
        if (b != 0) remote = b & 0xFF;
      }
      // Most terminals send DEL for their Backspace key.
      if (remote == 127) remote = 8;
    }
    const std::string key = readable.keys || con.KeyQueued() ? con.ReadKey() : std::string();
    const int local = key.size() == 1 ? static_cast<unsigned char>(key[0]) : -1;

    if (e.anyKey) {
      if (AnyKeyStep(e, remote, key) == Step::Return) return;
    } else if (remote == 8 || local == 8) {
      Backspace(e);
    } else if (remote == 13 || local == 13) {
      Finish(e);
      return;
    } else if (IsPrintable(local) || IsPrintable(remote)) {
      const char c = static_cast<char>(IsPrintable(local) ? local : remote);
      if (Accept(e, c) == Step::Return) return;
    }

    if (!key.empty() && !e.anyKey) {
      Input.LastActivity = SECONDSOFDAY();
      KEYCODE(key);
      if (HotKeyAction() == Step::Return) return;
    }

    if (timeout != 0) {
      const int64_t limit = timeout < 0 ? -static_cast<int64_t>(timeout) : timeout;
      // Measured across midnight: a wait begun at 23:59:50 still ends.
      if (SecondsBetween(e.startTime, SECONDSOFDAY()) > limit) {
        Input.InputLine = "-1";
        return;
      }
    }

    if (remote < 0 && key.empty()) {
      readable = WaitForInput(e, spurious);
    } else {
      spurious = 0;
      readable = Readable{};
    }
  }
}

}  // namespace

void GETINPUT(int maxLength, int timeout, int echoFg, int echoBg, int stopWhenFull,
              const std::string& prompt, int promptFg, int promptBg, int promptRow, int promptCol,
              int echo) {
  TRAP(Location::GetInput, [&] {
    GetInputBody(maxLength, timeout, echoFg, echoBg, stopWhenFull, prompt, promptFg, promptBg,
                 promptRow, promptCol, echo, false);
  });
}

void GETANYKEY(int timeout, const std::string& prompt, int promptFg, int promptBg, int promptRow,
               int promptCol) {
  TRAP(Location::GetInput, [&] {
    GetInputBody(0, timeout, promptFg, promptBg, 1, prompt, promptFg, promptBg, promptRow,
                 promptCol, 0, true);
  });
}

void KEYPROMPT(const std::string& ansiText, const std::string& plainText) {
  if (Output.CursorRow == 23) {
    NEWLINE(1);
  } else {
    CLREOL(23, 1, 0);
  }
  int16_t row = Output.CursorRow, col = Output.CursorCol;
  if (Caller.AnsiActive == -1) {
    COLORPRINT(ansiText, 12, 0, 0, 0, 23, 1, 0, 1, 0, 1);
  } else {
    if (Output.CursorRow < 23) NEWLINE(1);
    COLORPRINT(plainText, 15, 0, 0, 0, 0, 0, 1, 0, 0, 0);
  }
  Input.SkipInputNewline = 1;
  GETINPUT(1, 0, 10, 0, 1, "", 11, 0, 0, 0, 0);
  if (Caller.AnsiActive == -1) {
    CLREOL(23, 1, 0);
    Output.CursorRow = row;
    Output.CursorCol = col;
  }
}

void KEYCODE(const std::string& key) {
  const int first = key.empty() ? 0 : static_cast<unsigned char>(key[0]);
  const int second = key.size() < 2 ? 0 : static_cast<unsigned char>(key[1]);
  Input.KeyCode = first + 256 * second;
}

void PAUSE() {
  TRAP(Location::Pause, [] {
    KEYPROMPT(" Press [%}ENTER}] To Continue ",
              std::string(27, ' ') + " Press [ENTER] To Continue ");
  });
}
