// Draws a known screen on the sysop's console and reports, one line each, the keys it
// reads there, for the end-to-end tests that run it in tmux.
//   console_probe local|fossil REPORT [SECONDS]
// local: the sysop sits at standard input/output; fossil: standard input/output are the
// caller's line.  "q" ends the probe, F5 runs the sysop's shell.  A headless console is
// reported, kept SECONDS (default 2), and checked for keys.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/errors.h"

namespace {

FILE* Report = nullptr;

void Note(const std::string& line) {
  std::fprintf(Report, "%s\n", line.c_str());
  std::fflush(Report);
}

std::string Hex(const std::string& key) {
  std::string out;
  for (unsigned char c : key) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", c);
    out += buf;
  }
  return out;
}

void DrawKnownScreen(Console& con) {
  PcScreen& s = con.Screen;
  s.PutText(1, 1, "POSTMETER CONSOLE PROBE", MakeAttr(15, 1));
  s.PutText(3, 1, "Red", MakeAttr(4, 0));
  s.PutText(3, 5, "Blink", MakeAttr(14 + 16, 0));
  s.PutText(3, 11, "Cyan", MakeAttr(11, 0));
  s.PutText(5, 1, "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xBB", 7);
  s.PutText(6, 1, "\xBA BOX  \xBA", 7);
  s.PutText(7, 1, "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xBC", 7);
  s.PutText(9, 1, "\xB0\xB1\xB2\xDB \x18\x19\x1A\x1B", 7);
  con.Write("\x1b[11;1H\x1b[1;32mANSI green\x1b[0m");
  s.FillRow(24, ' ', MakeAttr(0, 7));
  s.FillRow(25, ' ', MakeAttr(0, 7));
  s.PutText(24, 1, "7 ", MakeAttr(14, 4));
  s.PutText(24, 3, "(38400E) John Doe", MakeAttr(0, 7));
  s.PutText(25, 60, "HOME=Help", MakeAttr(0, 7));
  con.Locate(12, 1);
  con.ShowCursor(true);
  con.Refresh();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  Report = std::fopen(argv[2], "a");
  if (!Report) return 2;
  // In fossil mode keep a copy of the caller's line open, as a line backend may hold one,
  // to show that the sysop's shell never inherits it.
  if (mode == "fossil") (void)!dup(STDIN_FILENO);
  OpenSysopConsole(mode == "fossil");
  Console& con = TheConsole();
  Note(con.Headless() ? "headless 1" : "headless 0");
  DrawKnownScreen(con);

  if (con.Headless()) {
    sleep(argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 2u);
    Note(con.KeyWaiting() ? "keys some" : "keys none");
    return 0;
  }
  for (;;) {
    std::string key = con.ReadKey();
    if (key.empty()) {
      struct pollfd p {
        con.KeyFd(), POLLIN, 0
      };
      if (poll(&p, 1, -1) < 0) continue;
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) break;
      continue;
    }
    if (key == "q") break;
    Note("key " + Hex(key));
    con.Screen.PutText(13, 1, "Last key: " + Hex(key) + "   ", MakeAttr(10, 0));
    if (key == std::string("\0?", 2)) {  // F5
      Note("shell start");
      try {
        RunInteractiveShell();
        Note("shell done");
      } catch (const DosError& e) {
        Note("shell error " + std::to_string(e.number));
      }
    }
    con.Refresh();
  }
  CloseSysopConsole();
  Note("end");
  return 0;
}
