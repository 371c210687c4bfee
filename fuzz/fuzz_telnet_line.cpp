// libFuzzer target for the telnet line: what a client sends arrives through a real socket
// pair, in pieces whose size the first byte sets, with a purge now and then, for a code
// page 437 or a UTF-8 caller.  Whatever the bytes, nothing breaks and the client is never
// taken for gone; a stream without byte 255 reaches the door exactly as sent, but for the
// telnet Enter (CR LF, CR NUL), which is one CR, and, from a UTF-8 caller, what is not
// ASCII (its characters become code page 437 bytes or nothing, never ASCII).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/line/carrier.h"
#include "platform/line/line_fd.h"

namespace {

// Empties the client's end: the door's answers must not fill the socket.
void DrainPeer(int fd) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return;
    if (read(fd, buf, sizeof buf) <= 0) return;
  }
}

// The caller bytes a plain stream (no byte 255) must give: CR LF and CR NUL are one CR.
std::string Expected(std::string_view in) {
  std::string out;
  bool afterCr = false;
  for (char c : in) {
    if (afterCr && (c == '\n' || c == '\0')) {
      afterCr = false;
      continue;
    }
    afterCr = c == '\r';
    out += c;
  }
  return out;
}

// Stops the run, saying which promise broke: the kept input alone may not show it when
// it took the state of earlier runs.
[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "fuzz_telnet_line: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  const size_t piece = 1 + data[0] % 32;
  const bool purge = data[0] >= 224;  // some runs purge after every piece
  const bool utf8 = (data[0] & 0x20) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  int s[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0) return 0;
  CarrierEvent = {};
  int irq = 0;
  auto line = OpenStdioLine(s[0], s[0], irq);
  if (!line || irq != FossilSignature) Broken("a connected socket did not open as a line");
  line->SetUtf8(utf8);

  std::string seen;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const std::string_view chunk = bytes.substr(at, piece);
    ssize_t put;
    while ((put = write(s[1], chunk.data(), chunk.size())) < 0 && errno == EINTR) {
    }
    if (put != static_cast<ssize_t>(chunk.size())) break;
    if (purge) {
      line->PurgeInput();
    } else {
      while (line->CharWaiting()) seen += static_cast<char>(line->ReadChar());
    }
    DrainPeer(s[1]);
  }
  line->SendText(bytes);  // whatever the text, the client's end takes it
  DrainPeer(s[1]);

  if (CarrierGone()) Broken("the line took a client who never left for gone");
  const auto ascii = [](std::string text) {
    std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return text;
  };
  if (!purge && bytes.find('\xff') == std::string_view::npos &&
      (utf8 ? ascii(seen) != ascii(Expected(bytes)) : seen != Expected(bytes)))
    Broken("the door did not see what the client typed");
  line->Close();
  close(s[0]);
  close(s[1]);
  return 0;
}
