// Test entry.  The tests run in a session of their own, without a controlling terminal, so
// that a start-up under test never takes the developer's terminal as the sysop's screen
// (tests that need a terminal make their own pseudo-terminal).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  setsid();  // fails harmlessly when already a session leader
  // The door's system-log lines go nowhere unless a test sets up a sink of its own.
  setenv("POSTMETER_SYSLOG_SOCKET", "/nonexistent/postmeter-test-log", 1);
  // A start-up under test opens its attach point in a runtime directory of this program's
  // own (0700, made fresh), never among other programs' doors in /tmp/postmeter-<uid>.
  std::string runtime = (std::filesystem::temp_directory_path() / "pmunit.XXXXXX").string();
  const bool own = mkdtemp(runtime.data()) != nullptr;
  if (own) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  testing::InitGoogleTest(&argc, argv);
  const int code = RUN_ALL_TESTS();
  std::error_code ec;
  if (own) std::filesystem::remove_all(runtime, ec);
  return code;
}
