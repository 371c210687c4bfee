// Test entry.  The tests run in a session of their own, without a controlling terminal, so
// that a start-up under test never takes the developer's terminal as the sysop's screen
// (tests that need a terminal make their own pseudo-terminal).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  setsid();  // fails harmlessly when already a session leader
  // The door's system-log lines go nowhere unless a test sets up a sink of its own.
  setenv("POSTMETER_SYSLOG_SOCKET", "/nonexistent/postmeter-test-log", 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
