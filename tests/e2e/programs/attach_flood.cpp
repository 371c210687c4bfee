// A console that types as fast as its socket lets it: attaches to the attach point at
// PATH, sends the key BEFORE (hex, e.g. 0044 for F10), then F1 over and over for SECONDS,
// then the key AFTER, and reports how many keys went.
//   attach_flood PATH SECONDS [BEFORE [AFTER]]
// Output: "attached", then "flooded N" once the flood is over.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Key(const char* hex) {
  std::string key;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    key += static_cast<char>(std::strtol(std::string(hex + i, 2).c_str(), nullptr, 16));
  }
  return "K" + key;
}

bool Send(int fd, const std::string& record) {
  return send(fd, record.data(), record.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(record.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
  if (!Send(fd, "A/dev/flood")) return 1;
  pollfd p{fd, POLLIN, 0};
  char frame[8192];
  if (poll(&p, 1, 5000) != 1 || recv(fd, frame, sizeof frame, 0) <= 0 || frame[0] != 'F') return 1;
  std::printf("attached\n");
  std::fflush(stdout);
  if (argc > 3 && !Send(fd, Key(argv[3]))) return 1;
  // A blocked send gives up now and then, so that the flood ends on time.
  timeval tick{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tick, sizeof tick);
  const std::string f1 = Key("003b");
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<long>(std::atof(argv[2]) * 1000));
  long sent = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 256; ++i) {
      if (!Send(fd, f1)) break;
      ++sent;
    }
  }
  timeval none{0, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  if (argc > 4) Send(fd, Key(argv[4]));
  std::printf("flooded %ld\n", sent);
  std::fflush(stdout);
  // Stays until the door ends the call or lets go.
  while (recv(fd, frame, sizeof frame, 0) > 0) {
  }
  return 0;
}
