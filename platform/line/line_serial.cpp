// A direct serial port: COMn from the environment, else /dev/ttyS(n-1).  Raw 8N1 at the
// speed the BBS set, flow control as asked, carrier from the DCD modem line.  HUPCL is
// cleared and stays cleared: closing the port must never lower DTR and so hang up the
// BBS's modem, not even for the idle re-open.  The BBS's other modes come back at close.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/errors.h"
#include "platform/line/line_fd.h"

namespace {

constexpr int FlowXonXoff = 1;
constexpr int FlowRtsCts = 2;
constexpr int DeviceUnavailable = 68;

LineOpenFailure LastFailure;

// Notes why the port did not open; nullptr for the caller to return.
std::nullptr_t Failed(const std::string& device, int err) {
  LastFailure.number = err == EACCES || err == EPERM ? DosErrorFromErrno(err) : DeviceUnavailable;
  LastFailure.text = device + ": " + (err == 0 ? "not a serial port" : std::strerror(err));
  return nullptr;
}

class SerialLine final : public FdLine {
 public:
  SerialLine(int fd, const termios& saved) : FdLine(fd, fd), saved_(saved) {}
  ~SerialLine() override { Close(); }

 protected:
  bool ModemCarrier() override {
    int lines = 0;
    // A device without modem lines (a bare cable, a pseudo-terminal) cannot report DCD;
    // its hang-up still shows as end of file or EIO.
    if (ioctl(in_, TIOCMGET, &lines) != 0) return true;
    return (lines & TIOCM_CAR) != 0;
  }
  // A modem that drops carrier may hold CTS low too: look at DCD while waiting.
  int WaitSliceMs() const override { return 500; }
  // With CLOCAL a lost DCD wakes no poll().
  bool HangUpWakesPoll() const override { return false; }
  void Release() override {
    termios back = saved_;
    back.c_cflag &= ~HUPCL;
    tcsetattr(in_, TCSANOW, &back);
    close(in_);
  }

 private:
  termios saved_;
};

}  // namespace

std::string SerialDeviceName(int port) {
  std::string name = "COM";
  name += std::to_string(port);
  const char* device = std::getenv(name.c_str());
  if (device != nullptr && *device != '\0') return device;
  std::string fallback = "/dev/ttyS";
  fallback += std::to_string(port - 1);
  return fallback;
}

std::unique_ptr<LineBackend> OpenSerialLine(int port, int flow) {
  LastFailure = {};
  const std::string device = SerialDeviceName(port);
  if (port < 1) return Failed("COM" + std::to_string(port), 0);
  // Non-blocking open: without it, open waits for a carrier on a port without CLOCAL.
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failed(device, errno);
  termios saved{};
  if (!isatty(fd) || tcgetattr(fd, &saved) != 0) {
    close(fd);
    return Failed(device, 0);
  }
  termios raw = saved;
  // Raw 8N1; the speed bits are left as they are.
  raw.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  raw.c_oflag &= ~OPOST;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~(CSIZE | PARENB | CSTOPB | HUPCL | CRTSCTS);
  raw.c_cflag |= CS8 | CREAD | CLOCAL;
  if (flow & FlowXonXoff) raw.c_iflag |= IXON | IXOFF;
  if (flow & FlowRtsCts) raw.c_cflag |= CRTSCTS;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    const int err = errno;
    close(fd);
    return Failed(device, err);
  }
  return std::make_unique<SerialLine>(fd, saved);
}

LineOpenFailure LastLineOpenFailure() {
  return LastFailure;
}
