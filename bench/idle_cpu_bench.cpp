// CPU spent by the input loop while the caller and the sysop are both silent: GETINPUT
// waits on a real descriptor for a few seconds (until its time-out), and the processor
// time of that wait is set against the wall time of the same wait.  A loop that spun
// would come out near 1; one that blocks in poll() must stay under 0.001.
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "framework/input.h"
#include "platform/clock.h"
#include "platform/line.h"

namespace {

// A caller's line over the read end of a pipe that nobody writes to.
class SilentLine : public LineBackend {
 public:
  explicit SilentLine(int fd) : fd_(fd) {}
  void Close() override {}
  void PurgeInput() override {}
  bool CharWaiting() override {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  int ReadChar() override {
    unsigned char c = 0;
    return CharWaiting() && read(fd_, &c, 1) == 1 ? c : 0;
  }
  bool CarrierLost() override { return false; }
  void SendText(std::string_view) override {}
  int PollFd() const override { return fd_; }

 private:
  int fd_;
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
  int fds[2];
  if (pipe(fds) != 0) return 2;
  SetLineOpener([&](int, int& irq, int, int fossil) -> std::unique_ptr<LineBackend> {
    if (fossil) irq = FossilSignature;
    return std::make_unique<SilentLine>(fds[0]);
  });
  ResetAllState();
  Caller.LocalMode = 0;
  Caller.ConnectSpeed = "38400";
  Caller.LocalDisplay = 0;
  Caller.MinutesLeft = 60;
  Time.DoorStartMinute = static_cast<int16_t>(MinuteOfDayNow());
  int irq = 0;
  SerialOpen(1, irq, 8, 0, 0, 3, 1);

  const int seconds = 4;
  const double cpu0 = CpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  GETINPUT(0, seconds, 10, 0, 1, "", 11, 0, 0, 0, 0);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double cpu = CpuSeconds() - cpu0;
  SerialClose();

  const double ratio = cpu / wall;
  std::printf("idle GETINPUT: %.3f s wall, %.6f s CPU, ratio %.6f (limit 0.001)\n", wall, cpu,
              ratio);
  if (Input.InputLine != "-1" || wall < seconds) {
    std::printf("the wait did not end by its time-out\n");
    return 1;
  }
  return ratio < 0.001 ? 0 : 1;
}
