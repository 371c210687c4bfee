// A stand-in for the syslog daemon: a datagram socket in a scratch directory that the door
// is pointed at through POSTMETER_SYSLOG_SOCKET for as long as the sink lives.
#pragma once
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

class SyslogSink {
 public:
  explicit SyslogSink(int type = SOCK_DGRAM) : type_(type) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pmlog.XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    path_ = dir_ + "/log";
    fd_ = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (type == SOCK_STREAM) listen(fd_, 4);
    const char* old = getenv("POSTMETER_SYSLOG_SOCKET");
    if (old != nullptr) old_ = old;
    setenv("POSTMETER_SYSLOG_SOCKET", path_.c_str(), 1);
  }
  ~SyslogSink() {
    if (old_.empty()) {
      unsetenv("POSTMETER_SYSLOG_SOCKET");
    } else {
      setenv("POSTMETER_SYSLOG_SOCKET", old_.c_str(), 1);
    }
    close(fd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Every message sent so far, each as it arrived (the door sends before it returns).
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (;;) {
      int from = fd_;
      if (type_ == SOCK_STREAM) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 0) != 1) break;
        from = accept(fd_, nullptr, nullptr);
      }
      char buf[4096];
      const ssize_t n = recv(from, buf, sizeof buf, MSG_DONTWAIT);
      if (from != fd_) close(from);
      if (n <= 0) break;
      out.emplace_back(buf, static_cast<size_t>(n));
    }
    return out;
  }
  SyslogSink(const SyslogSink&) = delete;
  SyslogSink& operator=(const SyslogSink&) = delete;

 private:
  int type_;
  std::string dir_, path_, old_;
  int fd_ = -1;
};
