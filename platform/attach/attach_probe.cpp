// Many points at once.  A Unix socket's connect never waits half-way: it connects (into
// the listener's backlog, even when the door is stopped), is refused (nobody listens), or
// finds the backlog full (EAGAIN), which is tried again after a pause within the budget.
// The connected ones are waited on together in one poll().
#include "platform/attach/attach_probe.h"

#include <errno.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/errors.h"

namespace {

using Clock = std::chrono::steady_clock;

// Descriptors left for everything else while points are asked.
constexpr rlim_t SpareDescriptors = 32;
// The pause before a point whose backlog was full is tried again, doubling up to the last.
constexpr int FirstRetryMillis = 10;
constexpr int LastRetryMillis = 160;

// How many points may be connected at once: the soft limit raised to the hard one.
size_t Room() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 16;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  // poll() takes no more than this, and no list needs more at once.
  const rlim_t most = std::min<rlim_t>(lim.rlim_cur, 1 << 16);
  return most > SpareDescriptors + 4 ? static_cast<size_t>(most - SpareDescriptors) : 4;
}

int MillisUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count() + 1);
}

// The pid a process has in its own pid namespace, when that namespace is pidNamespace;
// 0 when /proc cannot say.
long PidInNamespace(pid_t pid, const std::string& pidNamespace) {
  struct stat st {};
  const std::string proc = "/proc/" + std::to_string(pid);
  if (stat((proc + "/ns/pid").c_str(), &st) != 0 || std::to_string(st.st_ino) != pidNamespace) {
    return 0;
  }
  long inner = 0;
  for (const std::string& line : ReadTextLines(proc + "/status")) {
    if (line.rfind("NSpid:", 0) != 0) continue;
    const size_t last = line.find_last_of(" \t");
    inner = std::strtol(line.c_str() + (last == std::string::npos ? 6 : last + 1), nullptr, 10);
  }
  return inner;
}

}  // namespace

std::string CheckPeer(int fd, const AttachPoint& point) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::strerror(errno);
  if (peer.uid != point.owner) return "it runs as user " + std::to_string(peer.uid);
  // Without /proc the namespace is taken to be this one: the peer's pid then is all
  // there is to go by.
  long pid = peer.pid;
  const std::string ours = PidNamespace();
  if (!ours.empty() && point.pidNamespace != ours) {
    try {
      pid = peer.pid > 0 ? PidInNamespace(peer.pid, point.pidNamespace) : 0;
    } catch (const DosError&) {
      pid = 0;
    }
  }
  if (pid != point.pid) {
    return peer.pid > 0 ? "it is pid " + std::to_string(peer.pid) + " (not " +
                              std::to_string(point.pid) + ")"
                        : "its process cannot be seen from here";
  }
  return "";
}

std::vector<PointAnswer> AskAttachPoints(const std::vector<AttachPoint>& points, bool list,
                                         int budgetMillis) {
  std::vector<PointAnswer> answers(points.size());
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(budgetMillis);
  size_t room = Room();
  size_t held = 0;              // connections kept for the caller
  std::vector<size_t> waiting;  // not yet connected
  std::vector<size_t> asked;    // connected, the question sent
  std::vector<Clock::time_point> retryAt(points.size());
  std::vector<int> pause(points.size(), FirstRetryMillis);
  for (size_t i = 0; i < points.size(); ++i) waiting.push_back(i);

  for (;;) {
    Clock::time_point now = Clock::now();
    std::vector<size_t> later;
    for (size_t i : waiting) {
      if (retryAt[i] > now || asked.size() + held >= room) {
        later.push_back(i);
        continue;
      }
      PointAnswer& answer = answers[i];
      const int fd = ConnectAttachPoint(points[i].path, false);
      if (fd < 0) {
        const int err = errno;
        if (err == ECONNREFUSED) {
          answer.kind = PointAnswer::Dead;
        } else if (err == ENOENT) {
          answer.kind = PointAnswer::Gone;
        } else if (err == EAGAIN) {
          retryAt[i] = now + std::chrono::milliseconds(pause[i]);
          pause[i] = std::min(pause[i] * 2, LastRetryMillis);
          later.push_back(i);
        } else if ((err == EMFILE || err == ENFILE) && asked.size() + held > 0) {
          room = asked.size() + held;  // the rest wait for answers to free descriptors
          later.push_back(i);
        } else {
          answer.kind = PointAnswer::Unusable;
          answer.error = std::strerror(err);
        }
        continue;
      }
      answer.error = CheckPeer(fd, points[i]);
      if (!answer.error.empty()) {
        answer.kind = PointAnswer::Unusable;
        close(fd);
      } else if (!list) {
        answer.kind = PointAnswer::Answered;
        answer.fd = fd;
        ++held;
      } else if (points[i].temporary) {
        answer.kind = PointAnswer::Answered;  // a door about to rename it: nothing to ask
        close(fd);
      } else if (SendAttachMessage(fd, AttachMsg::List, "")) {
        answer.fd = fd;
        asked.push_back(i);
      } else {
        answer.kind = PointAnswer::Unusable;
        answer.error = "closed the connection";
        close(fd);
      }
    }
    waiting.swap(later);
    now = Clock::now();
    if ((waiting.empty() && asked.empty()) || now >= deadline) break;
    // Points still to connect and no descriptor for them, nothing to free one: no more.
    if (asked.empty() && held >= room) break;

    int wait = MillisUntil(deadline, now);
    if (asked.size() + held < room) {
      for (size_t i : waiting) wait = std::min(wait, MillisUntil(retryAt[i], now));
    }
    std::vector<pollfd> fds;
    fds.reserve(asked.size());
    for (size_t i : asked) fds.push_back({answers[i].fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) break;
    std::vector<size_t> still;
    for (size_t k = 0; k < asked.size(); ++k) {
      PointAnswer& answer = answers[asked[k]];
      if (fds[k].revents == 0) {
        still.push_back(asked[k]);
        continue;
      }
      AttachReceived got = ReceiveAttachMessage(answer.fd);
      if (got.state == AttachReceived::Nothing) {
        still.push_back(asked[k]);
        continue;
      }
      if (got.state == AttachReceived::Message) {
        answer.kind = PointAnswer::Answered;
        answer.reply = std::move(got);
      } else {
        answer.kind = PointAnswer::Unusable;
        answer.error = "closed the connection";
      }
      close(answer.fd);
      answer.fd = -1;
    }
    asked.swap(still);
  }
  // What is left has not answered in time.
  for (size_t i : asked) {
    close(answers[i].fd);
    answers[i].fd = -1;
  }
  return answers;
}
