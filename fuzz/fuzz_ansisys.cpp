// libFuzzer target for the console's ANSI interpreter.  The first byte sets the size of
// the pieces the rest is written in.  Any byte stream must leave the cursor on the screen
// and the text window as it was, and the pieces must give the very screen that one whole
// write gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/console/ansisys.h"
#include "platform/console/pcscreen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  PcScreen whole, split;
  whole.SetWindow(1, 23);
  split.SetWindow(1, 23);
  AnsiSys(whole).Write(bytes);
  AnsiSys ansi(split);
  for (size_t at = 0; at < bytes.size(); at += piece) ansi.Write(bytes.substr(at, piece));

  if (!(whole == split)) std::abort();
  if (whole.CursorRow < 1 || whole.CursorRow > PcScreen::Rows) std::abort();
  if (whole.CursorCol < 1 || whole.CursorCol > PcScreen::Cols) std::abort();
  if (whole.WindowTop != 1 || whole.WindowBottom != 23) std::abort();
  return 0;
}
