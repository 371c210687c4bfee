// Lines for the system log: the header a syslog daemon expects, the node and the working
// directory, one line of printable bytes whatever the text holds, on a datagram or a
// stream log, never longer than 1 KiB; a log that takes nothing loses the line.
#include "platform/dos/syslog.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/syslog_sink.h"

namespace {

const std::regex Header(R"(^<11>[A-Z][a-z]{2} [ 1-3]\d \d\d:\d\d:\d\d postmeter\[(\d+)\]: )");

}  // namespace

TEST(SystemLog, OneLineWithIdentityNodeAndDirectory) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    int type, node;
    std::string text, expected;
  } cases[] = {
      {SOCK_DGRAM, 3, "Kelvan: ERROR #  53 ", "node 3 in " + cwd + ": Kelvan: ERROR #  53 "},
      {SOCK_DGRAM, 0, "two\r\nlines", "node ? in " + cwd + ": two\\x0d\\x0alines"},
      // C0 controls, DEL and C1 controls are escaped; the rest of code page 437 stays.
      {SOCK_DGRAM, 4, "\x1b[2J\x07 \x7f\x80\x85\x9f \xa0\xe9\xff",
       "node 4 in " + cwd + ": \\x1b[2J\\x07 \\x7f\\x80\\x85\\x9f \xa0\xe9\xff"},
      {SOCK_STREAM, 12, "over a stream", "node 12 in " + cwd + ": over a stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SyslogSink sink(c.type);
    SystemLog(c.node, c.text);
    const auto got = sink.Messages();
    ASSERT_EQ(got.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(got[0], m, Header)) << got[0];
    EXPECT_EQ(std::stol(m[1]), getpid());
    // A stream log ends each message at its NUL.
    EXPECT_EQ(got[0].substr(m.length()),
              c.expected + std::string(c.type == SOCK_STREAM ? 1 : 0, '\0'))
        << got[0];
    EXPECT_EQ(SystemLogMessage(c.node, c.text), c.expected);
  }
}

// A long text is cut at 1 KiB, header included, never inside an escape.
TEST(SystemLog, ALineIsCutAtOneKibibyte) {
  for (const std::string tail : {"", "a", "ab", "abc"}) {
    SCOPED_TRACE(tail.size());
    SyslogSink sink;
    SystemLog(1, tail + std::string(2000, '\n'));
    const auto got = sink.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_LE(got[0].size(), 1024u);
    EXPECT_GT(got[0].size(), 1020u);
    const std::string end = got[0].substr(got[0].size() - 4);
    EXPECT_EQ(end, "\\x0a") << got[0];
  }
}

// A stream log whose listener stopped accepting, and a datagram log whose queue is full:
// the line is lost, and SystemLog returns.
TEST(SystemLog, ALogThatTakesNothingLosesTheLine) {
  ScratchDir dir;
  for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
    SCOPED_TRACE(type == SOCK_STREAM ? "stream" : "datagram");
    const std::string path = dir.path().string() + (type == SOCK_STREAM ? "/stream" : "/dgram");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const int log = socket(AF_UNIX, type, 0);
    ASSERT_EQ(bind(log, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::vector<int> fillers;
    if (type == SOCK_STREAM) {
      ASSERT_EQ(listen(log, 0), 0);
      for (;;) {
        const int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        fillers.push_back(c);
        if (connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
      }
    } else {
      const int c = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
      fillers.push_back(c);
      const std::string junk(512, 'x');
      while (sendto(c, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&addr),
                    sizeof addr) > 0) {
      }
    }
    setenv("POSTMETER_SYSLOG_SOCKET", path.c_str(), 1);
    SystemLog(2, "lost");
    setenv("POSTMETER_SYSLOG_SOCKET", "/nonexistent/postmeter-test-log", 1);
    if (type == SOCK_DGRAM) {
      char buf[1024];
      std::string last;
      for (ssize_t n; (n = recv(log, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
        last.assign(buf, static_cast<size_t>(n));
      EXPECT_EQ(last, std::string(512, 'x'));  // only the junk: the line was dropped
    }
    for (const int c : fillers) close(c);
    close(log);
  }
}
