// A tiny door on the real line for the end-to-end tests: opens the caller's line as the
// door does in FOSSIL mode (standard input and output) and answers keys.
//   every byte      echoed as "<n>", its decimal value
//   Q               "BYE", then a normal end
//   B               four megabytes of text in 1 KB sends, then "DONE"
//   X               the bytes 255, 'A', 255 (telnet must double the 255s)
//   R               the idle re-open: close, one second's wait, open again, "REOPENED"
// With "unarmed" as argv[2] it only waits ten seconds without opening the line or
// switching the carrier event on, as start-up or a local run does.
// argv[1] names a file that gets one line per event ("open <answer>", "carrier",
// "closed"): standard output is the caller's line.
#include <fstream>
#include <string>

#include "platform/dos/clock.h"
#include "platform/line/carrier.h"
#include "platform/line/line.h"

namespace {

std::string OutcomePath;

void Report(const std::string& what) {
  std::ofstream(OutcomePath, std::ios::app) << what << '\n';
}

struct Gone {};
void OnCarrier() {
  throw Gone{};
}

void SendBlock() {
  std::string line(1022, '.');
  line += "\r\n";
  for (int i = 0; i < 4096; ++i) {
    line[0] = static_cast<char>('A' + i % 26);
    SendText(line);
    CarrierSafePoint();
  }
  SendText("DONE\r\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  OutcomePath = argv[1];
  InstallLineSignals();
  if (argc > 2 && std::string(argv[2]) == "unarmed") {
    Report("waiting");
    TheClock().Sleep(10.0);
    Report("slept");
    return 0;
  }
  int irq = 0;
  SerialOpen(1, irq, 8, 0, 0, 3, 1);
  Report("open " + std::to_string(irq));
  if (irq != FossilSignature) {
    SerialClose();
    return 0;
  }
  CarrierEventOn(OnCarrier);
  try {
    SendText("READY\r\n");
    for (bool running = true; running;) {
      CarrierSafePoint();
      if (CarrierLost()) throw Gone{};
      if (CharWaiting() == 0) {
        TheClock().WaitReadable({LinePollFd()}, 1.0);
        continue;
      }
      const int c = ReadChar();
      SendText("<" + std::to_string(c) + ">");
      if (c == 'Q') {
        SendText("BYE\r\n");
        running = false;
      } else if (c == 'B') {
        SendBlock();
      } else if (c == 'R') {
        CarrierEventOff();
        SerialClose();
        TheClock().Sleep(1.0);
        SerialOpen(1, irq, 8, 0, 0, 3, 1);
        if (irq != FossilSignature) throw Gone{};
        CarrierEventOn(OnCarrier);
        SendText("REOPENED\r\n");
      } else if (c == 'X') {
        SendText(
            "\xff"
            "A\xff");
      }
    }
    Report("closed");
  } catch (const Gone&) {
    Report("carrier");
  }
  SerialClose();
  return 0;
}
