// Reading, writing, waiting and hang-up detection shared by the line backends.
#include "platform/line/line_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/line/carrier.h"

namespace {

// Bytes one Fill or PurgeInput takes at most, so that a peer flooding the line with
// telnet commands cannot keep the door inside one call.
constexpr size_t FillLimit = 4096;
constexpr size_t PurgeLimit = 1 << 16;

bool WouldBlock(int err) {
  return err == EAGAIN || err == EWOULDBLOCK;
}

// What fd reports now, 0 when nothing or when it cannot be asked.
short EventsNow(int fd, short events) {
  return static_cast<short>(std::max(PollNow(fd, events), 0));
}

// How often a send waiting on a full line tries again.
constexpr int StallRetryMs = 1000;

// Output that follows the last write within this time belongs to the same burst.
constexpr auto BurstGap = std::chrono::milliseconds(100);
// What a burst may still need once written: 2 ms a byte, the time a 4800 bps line takes,
// is far more than a relay on the same machine needs even when busy; never over a second.
constexpr int DrainMsPerByte = 2;
constexpr int MaxDrainMs = 1000;

// The send limits in force (SetSendLimits): the stall allowed (zero: none) and the moment
// the caller's time is up (max(): never).
struct SendLimits {
  std::chrono::steady_clock::duration stall{};
  std::chrono::steady_clock::time_point timeUp = std::chrono::steady_clock::time_point::max();
} Limits;

// Milliseconds from now to then for poll(), at least 1 and at most max.
int MillisUntil(std::chrono::steady_clock::time_point then,
                std::chrono::steady_clock::time_point now, int max) {
  if (then == std::chrono::steady_clock::time_point::max()) return max;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(then - now).count();
  const long long capped = max < 0 ? ms : std::min<long long>(ms, max);
  return static_cast<int>(std::clamp<long long>(capped, 1, INT_MAX));
}

}  // namespace

int PollNow(int fd, short events) {
  pollfd p{fd, events, 0};
  int n;
  while ((n = poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  if (n < 0) return -1;
  return n == 1 ? p.revents : 0;
}

void SetSendLimits(int stallSeconds, double secondsToTimeUp) {
  using namespace std::chrono;
  Limits.stall =
      duration_cast<steady_clock::duration>(seconds(stallSeconds > 0 ? stallSeconds : 0));
  // Beyond a day is no limit for a call.
  Limits.timeUp = secondsToTimeUp > 86400
                      ? steady_clock::time_point::max()
                      : steady_clock::now() + duration_cast<steady_clock::duration>(
                                                  duration<double>(secondsToTimeUp));
}

FdWait WaitFd(int fd, short events, int timeoutMs) {
  pollfd set[2] = {{fd, events, 0}, {CarrierWakeFd(), POLLIN, 0}};
  const nfds_t count = set[1].fd >= 0 ? 2 : 1;
  const int n = poll(set, count, timeoutMs);
  if (n < 0) return errno == EINTR ? FdWait::Woken : FdWait::HungUp;
  if (n == 0) return FdWait::TimedOut;
  if (count == 2 && set[1].revents != 0) return FdWait::Woken;
  const short got = set[0].revents;
  if (got & (POLLERR | POLLNVAL)) return FdWait::HungUp;
  if (got & (POLLHUP | POLLRDHUP)) {
    return (events & POLLIN) && (got & POLLIN) ? FdWait::Ready : FdWait::HungUp;
  }
  return FdWait::Ready;
}

PrivateFd OpenPrivate(int fd, int accessMode) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  PrivateFd p;
  p.fd = open(path, accessMode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (p.fd >= 0) return p;
  // A pipe whose reader is gone refuses a write-side open: the connection is not there.
  if (errno == ENXIO) return p;
  // No /proc: share the BBS's description and hand its flags back at close.
  p.fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (p.fd < 0) return p;
  p.sharedFlags = fcntl(p.fd, F_GETFL);
  if (p.sharedFlags < 0 || fcntl(p.fd, F_SETFL, p.sharedFlags | O_NONBLOCK) != 0) {
    close(p.fd);
    p = {};
  }
  return p;
}

void ClosePrivate(PrivateFd& p) {
  if (p.fd < 0) return;
  if (p.sharedFlags >= 0) fcntl(p.fd, F_SETFL, p.sharedFlags);
  close(p.fd);
  p = {};
}

ssize_t FdLine::RawRead(char* buf, size_t n) {
  return read(in_, buf, n);
}

ssize_t FdLine::RawWrite(const char* buf, size_t n) {
  return write(out_, buf, n);
}

void FdLine::Close() {
  if (closed_) return;
  closed_ = true;
  pending_.clear();
  head_ = 0;
  Release();
}

void FdLine::LoseCarrier() {
  dead_ = true;
  RaiseCarrierEvent();
}

bool FdLine::Stopped() {
  return dead_ || CarrierGone();
}

void FdLine::Fill() {
  for (size_t taken = 0; head_ >= pending_.size() && !dead_ && taken < FillLimit; ++taken) {
    pending_.clear();
    head_ = 0;
    char c;
    const ssize_t n = RawRead(&c, 1);
    if (n == 1) {
      Received(&c, 1);
    } else if (n == 0) {
      LoseCarrier();  // end of file: the far end has gone
    } else if (errno == EINTR) {
      continue;
    } else if (WouldBlock(errno)) {
      return;
    } else {
      LoseCarrier();  // EIO on a hung-up terminal, ECONNRESET, ...
    }
  }
}

void FdLine::PurgeInput() {
  if (closed_) return;
  decoder_.Reset();
  pending_.clear();
  head_ = 0;
  char buf[512];
  for (size_t taken = 0; !dead_ && taken < PurgeLimit;) {
    const ssize_t n = RawRead(buf, sizeof buf);
    if (n > 0) {
      Received(buf, static_cast<size_t>(n));  // telnet still answers what it finds
      taken += static_cast<size_t>(n);
    } else if (n == 0) {
      LoseCarrier();
    } else if (errno != EINTR) {
      if (!WouldBlock(errno)) LoseCarrier();
      break;
    }
  }
  pending_.clear();
  head_ = 0;
}

bool FdLine::CharWaiting() {
  if (closed_) return false;
  if (Stopped()) {
    RaiseCarrierEvent();
    return false;
  }
  if (!ModemCarrier()) {
    LoseCarrier();
    return false;
  }
  if (head_ < pending_.size()) return true;
  Fill();
  return !dead_ && head_ < pending_.size();
}

int FdLine::ReadChar() {
  if (closed_) return 0;
  if (head_ >= pending_.size() && !Stopped()) Fill();
  if (head_ >= pending_.size()) return 0;
  const int c = static_cast<unsigned char>(pending_[head_++]);
  if (head_ == pending_.size()) {
    pending_.clear();
    head_ = 0;
  }
  return c;
}

size_t FdLine::ReadWaiting(std::string& into, size_t most) {
  if (closed_ || most == 0) return 0;
  if (Stopped()) {
    RaiseCarrierEvent();
    return 0;
  }
  if (!ModemCarrier()) {
    LoseCarrier();
    return 0;
  }
  const size_t start = into.size();
  auto taken = [&] { return into.size() - start; };
  auto handOver = [&] {
    const size_t n = std::min(pending_.size() - head_, most - taken());
    into.append(pending_, head_, n);
    head_ += n;
    if (head_ == pending_.size()) {
      pending_.clear();
      head_ = 0;
    }
  };
  handOver();
  // No more is read than may be handed over: a received byte gives at most one caller
  // byte, so nothing stays queued here for a poll() to miss.
  char buf[512];
  for (size_t raw = 0; taken() < most && !dead_ && raw < FillLimit;) {
    const size_t asked = std::min(sizeof buf, most - taken());
    const ssize_t n = RawRead(buf, asked);
    if (n > 0) {
      raw += static_cast<size_t>(n);
      Received(buf, static_cast<size_t>(n));
      handOver();
      // Less than asked: that was all there was.
      if (static_cast<size_t>(n) < asked) break;
    } else if (n == 0) {
      LoseCarrier();  // end of file: the far end has gone
    } else if (errno == EINTR) {
      continue;
    } else if (WouldBlock(errno)) {
      break;
    } else {
      LoseCarrier();
    }
  }
  return taken();
}

bool FdLine::CarrierLost() {
  if (closed_) return false;
  if (Stopped() || !ModemCarrier()) return true;
  const short in = EventsNow(in_, POLLIN | POLLRDHUP);
  if (in & (POLLERR | POLLNVAL)) return true;
  if (in & (POLLHUP | POLLRDHUP)) {
    if (HangupWithDataIsGone() || !(in & POLLIN)) return true;
  }
  if (out_ != in_ && (EventsNow(out_, POLLOUT) & (POLLERR | POLLHUP | POLLNVAL))) return true;
  return false;
}

void FdLine::SendText(std::string_view text) {
  if (closed_ || text.empty()) return;
  if (Stopped()) {
    RaiseCarrierEvent();
    return;
  }
  if (!ModemCarrier()) {
    LoseCarrier();
    return;
  }
  InCharset(text, [this](std::string_view piece) { WriteAll(piece); });
}

bool FdLine::WriteAll(std::string_view data) {
  while (!data.empty()) {
    if (Stopped()) {
      RaiseCarrierEvent();
      return false;
    }
    const ssize_t n = RawWrite(data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      stalled_ = false;
      NoteWritten(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && WouldBlock(errno)) {
      // The line is full: sleep in poll() until it drains, the far end goes, a signal
      // comes, or a send limit is reached.  A caller whose terminal takes nothing for the
      // stall, or whose time is up, is gone for the door: the call must not hang on it.
      const auto now = std::chrono::steady_clock::now();
      if (!stalled_) {
        stalled_ = true;
        stalledSince_ = now;
      }
      const bool stallLimited = Limits.stall.count() > 0;
      const auto stallEnd = stallLimited ? stalledSince_ + Limits.stall
                                         : std::chrono::steady_clock::time_point::max();
      if (now >= stallEnd || now >= Limits.timeUp) {
        LoseCarrier();
        return false;
      }
      // A terminal's or socket's buffer can gain room without poll() saying so (a pty
      // moving bytes on inside the kernel, a receiver compacting its queue): a stalled
      // line is tried again every second, so that only a line that truly takes nothing
      // runs out the stall.
      const int most = WaitSliceMs() < 0 ? StallRetryMs : std::min(WaitSliceMs(), StallRetryMs);
      const int slice = MillisUntil(std::min(stallEnd, Limits.timeUp), now, most);
      const FdWait w = WaitFd(out_, POLLOUT | (out_ == in_ ? POLLRDHUP : 0), slice);
      if (w == FdWait::HungUp || (w == FdWait::TimedOut && !ModemCarrier())) {
        LoseCarrier();
        return false;
      }
      continue;
    }
    LoseCarrier();  // EPIPE, EIO, ECONNRESET, or a write that took nothing
    return false;
  }
  return true;
}

size_t FdLine::WriteSome(std::string_view data) {
  size_t done = 0;
  while (done < data.size() && !dead_) {
    const ssize_t n = RawWrite(data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      NoteWritten(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && WouldBlock(errno)) {
      break;
    } else {
      LoseCarrier();
    }
  }
  return done;
}

void FdLine::NoteWritten(size_t n) {
  const auto now = std::chrono::steady_clock::now();
  if (burstBytes_ == 0 || now - lastWrite_ > BurstGap) burstBytes_ = 0;
  burstBytes_ += n;
  lastWrite_ = now;
}

int FdLine::LastOutputDrainMs() const {
  if (dead_ || closed_ || burstBytes_ == 0) return 0;
  using std::chrono::milliseconds;
  const auto owed = milliseconds(std::min<size_t>(burstBytes_ * DrainMsPerByte, MaxDrainMs));
  const auto since =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - lastWrite_);
  return since >= owed ? 0 : static_cast<int>((owed - since).count());
}
