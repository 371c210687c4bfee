#include "platform/dos/spare_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The replacement of a drop file holds its temporary file and then its directory, one at
// a time; the error report its log file, then the system log's socket.  One more for a
// directory held open beside them.
constexpr int SpareCount = 2;
int Spare[SpareCount] = {-1, -1};

}  // namespace

void HoldSpareDescriptors() {
  int model = -1;  // a spare held already, copied for the others: no second path lookup
  for (int fd : Spare) {
    if (fd >= 0) model = fd;
  }
  for (int& fd : Spare) {
    if (fd >= 0) continue;
    fd = model >= 0 ? fcntl(model, F_DUPFD_CLOEXEC, 0) : open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Without /dev/null (a bare chroot) a copy of a standard descriptor holds the place.
    for (int std = 0; fd < 0 && std <= 2; ++std) fd = fcntl(std, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) model = fd;
  }
}

bool DescriptorFree() {
  const int fd = fcntl(0, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return errno != EMFILE && errno != ENFILE;
  close(fd);
  return true;
}

bool ReleaseSpareDescriptors() {
  bool released = false;
  for (int& fd : Spare) {
    if (fd >= 0 && close(fd) == 0) released = true;
    fd = -1;
  }
  return released;
}
