// Shows a text screen file to the caller and the sysop: an ordinary file page by page, a
// file that moves the cursor (an ANSI animation) in one piece, since paging would tear
// its picture apart.
#include "framework/showfile.h"

#include <memory>
#include <optional>
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "dropfiles/reader_helpers.h"
#include "framework/errortrap.h"
#include "framework/input.h"
#include "output/colorprint.h"
#include "output/errorreport.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/line/carrier.h"
#include "platform/line/line.h"

namespace {

// Lines shown before the page prompt.
constexpr int PageLines = 21;

// Only the bare sequences count: ESC [ 5 A carries a count and is not looked for.  The
// line is upper-cased first, so ESC [ s (save position) is found as ESC [ S.
bool MovesCursor(const std::string& line) {
  static const char* const Moves[] = {"\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1b[S"};
  const std::string upper = UpperCase(line);
  for (const char* m : Moves)
    if (upper.find(m) != std::string::npos) return true;
  return false;
}

void NotFound() {
  NEWLINE(1);
  COLORPRINT("File Not Found!", 12, 0, 0, 1, 0, 0, 1, 1, 0, 0);
  WAITSECONDS(2);
}

int16_t ClampRow(int row) {
  return static_cast<int16_t>(row < 1 ? 1 : row > 23 ? 23 : row);
}

// The animation in one piece, followed by a zero byte for the caller.  The caller's copy
// goes first: the local screen model needs a while for a big file, the caller need not
// wait for it.
void SendWhole(TextReader& file, int64_t size) {
  std::string joined;
  joined.reserve(static_cast<size_t>(size) + 1);
  int lines = 0;
  while (!file.AtEnd()) {
    joined += file.ReadLine();
    ++lines;
  }
  if (Caller.LocalMode == 0) {
    joined += '\0';
    SendText(joined);
    joined.pop_back();
    // A call that ended during the send ends before the local copy, which takes a while.
    CarrierSafePoint();
  }
  if (Caller.LocalDisplay == -1) {
    TheConsole().Write(joined);
    TheConsole().Write("\r\n");
  }
  // The output position never leaves the text window, however long the file.
  Output.CursorRow = ClampRow(lines);
}

// The caller's copy of a page, gathered line by line and sent in one write before
// anything can wait: at the page's end, at the file's end, and as soon as the call is
// over, which is where a send after each line would have stopped.
class PageForCaller {
 public:
  PageForCaller() = default;
  PageForCaller(const PageForCaller&) = delete;
  PageForCaller& operator=(const PageForCaller&) = delete;
  // A failure midway: what the sysop was shown so far goes to the caller first.
  ~PageForCaller() {
    try {
      if (!bytes_.empty()) SendText(bytes_);
    } catch (...) {
    }
  }
  void Add(const std::string& line) {
    bytes_ += line;
    bytes_ += '\0';
    bytes_ += "\r\n";
    if (CarrierGone()) Send();
  }
  // Sends the lines gathered, then the carrier safe point.
  void Send() {
    std::string bytes;
    bytes.swap(bytes_);
    SendText(bytes);
    CarrierSafePoint();
  }

 private:
  std::string bytes_;
};

void SendPaged(TextReader& file) {
  const bool remote = Caller.LocalMode == 0;
  PageForCaller page;
  int pageLine = 1;
  while (!file.AtEnd()) {
    const std::string line = file.ReadLine();
    if (Caller.LocalDisplay == -1) {
      TheConsole().SetColor(15, 0);
      TheConsole().Write(line + "\r\n");
    }
    if (remote) page.Add(line);
    Output.CursorRow = ClampRow(Output.CursorRow + 1);
    Output.CursorCol = 1;
    ++pageLine;
    if (pageLine == PageLines + 1) {
      if (remote) page.Send();
      MOREPROMPT();
      if (UpperCase(Input.InputLine) == "E") return;
      pageLine = 1;
      CLRSCR(0);
    }
  }
  if (remote) page.Send();
}

// The screen file opened once, before anything waits on the caller; nullptr when there is
// none to show.
std::unique_ptr<TextReader> OpenScreenFile(const std::string& fileName,
                                           const std::string& namedIn) {
  std::optional<NamedBy> byNamer;
  if (!namedIn.empty()) byNamer.emplace(namedIn);
  // Opened once: the open looks before it opens, as FILEEXISTS does, and a file it cannot
  // open is one FILEEXISTS would not have found.
  std::unique_ptr<TextReader> file;
  try {
    file = std::make_unique<TextReader>(fileName);
  } catch (const DosError&) {
    return nullptr;
  }
  Err.ErrorLine = Location::ShowFileScanOpen;
  return file;
}

void ShowFileBody(std::string& fileName, int pauseAtEnd, int clearFirst,
                  const std::string& namedIn) {
  fileName = TrimBlanks(fileName);
  const std::unique_ptr<TextReader> file = OpenScreenFile(fileName, namedIn);
  if (!file) {
    NotFound();
    return;
  }
  if (clearFirst == 1) {
    CLRSCR(0);
  } else {
    COLORPRINT("", 15, 0, 0, 0, 1, 1, 0, 0, 0, 0);
  }

  bool moving = false;
  // "CONS:" is the local console: raw bytes through its ANSI interpreter.
  Err.ErrorLine = Location::ShowFileScan;
  while (!moving && !file->AtEnd()) moving = MovesCursor(file->ReadLine());

  Err.ErrorLine = Location::ShowFileShow;
  file->Rewind();
  if (moving) {
    SendWhole(*file, file->Size());
  } else {
    SendPaged(*file);
  }
  if (pauseAtEnd == 1) PAUSE();
}

}  // namespace

void SHOWFILE(std::string& fileName, int pauseAtEnd, int clearFirst, const std::string& namedIn) {
  TRAP(Location::ShowFileName, [&] { ShowFileBody(fileName, pauseAtEnd, clearFirst, namedIn); });
}

void MOREPROMPT() {
  TRAP(Location::MorePrompt, [] {
    KEYPROMPT(" Press [%}ENTER}] To Continue Or [%}E}] To Exit ",
              std::string(20, ' ') + "Press [ENTER] To Continue Or [E] To Exit");
  });
}
