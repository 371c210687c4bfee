// Lines for the system log: the header a syslog daemon expects, the node and the working
// directory, one line whatever the text holds, on a datagram or a stream log.
#include "platform/dos/syslog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/syslog_sink.h"

TEST(SystemLog, OneLineWithIdentityNodeAndDirectory) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    int type, node;
    std::string text, expected;
  } cases[] = {
      {SOCK_DGRAM, 3, "Kelvan: ERROR #  53 ", "node 3 in " + cwd + ": Kelvan: ERROR #  53 "},
      {SOCK_DGRAM, 0, "two\r\nlines", "node ? in " + cwd + ": two  lines"},
      {SOCK_STREAM, 12, "over a stream", "node 12 in " + cwd + ": over a stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SyslogSink sink(c.type);
    SystemLog(c.node, c.text);
    const auto got = sink.Messages();
    ASSERT_EQ(got.size(), 1u);
    std::smatch m;
    const std::regex header(R"(^<11>[A-Z][a-z]{2} [ 1-3]\d \d\d:\d\d:\d\d postmeter\[(\d+)\]: )");
    ASSERT_TRUE(std::regex_search(got[0], m, header)) << got[0];
    EXPECT_EQ(std::stol(m[1]), getpid());
    // A stream log ends each message at its NUL.
    EXPECT_EQ(got[0].substr(m.length()),
              c.expected + std::string(c.type == SOCK_STREAM ? 1 : 0, '\0'))
        << got[0];
  }
}
