// The error notice, the KELVAN.ERR line and the end of the program.
#include "output/errorreport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "output/colorprint.h"
#include "platform/dos/clock.h"
#include "support/door_fixture.h"
#include "support/scratch_dir.h"
#include "support/syslog_sink.h"

namespace {

class ErrorReportTest : public DoorTest {
 protected:
  std::string Text(int row, int col, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
      s += static_cast<char>(TheConsole().Screen.At(row, col + static_cast<int>(i)).ch);
    return s;
  }
  ScratchDir dir_;
};

TEST_F(ErrorReportTest, NoticeTexts) {
  const std::map<int, std::string> texts = {
      {1, "NEXT without FOR"},    {2, "Syntax Error"},           {3, "RETURN without GOSUB"},
      {4, "Out of DATA"},         {5, "Illegal Function Call"},  {6, "Overflow"},
      {7, "Out of Memory"},       {9, "Subscript out of range"}, {10, "Duplicate Definition"},
      {11, "Division by Zero"},   {13, "Type Mismatch"},         {14, "Out of String Space"},
      {24, "Device Timeout"},     {26, "FOR without NEXT"},      {29, "WHILE without WEND"},
      {30, "WEND without WHILE"}, {50, "FIELD overflow"},        {52, "Bad File Number"},
      {53, "File not found"},     {54, "Bad File Mode"},         {55, "File already OPEN"},
      {57, "Device I/O Error"},   {58, "File Already Exists"},   {61, "Disk Full"},
      {62, "Input Past End"},     {63, "Bad record number"},     {64, "Bad file name"},
      {68, "Device unavailable"}, {70, "Permission denied"},     {75, "Path/File access error"},
      {76, "Path not found"},
  };
  for (int n = -2; n <= 80; ++n) {
    auto it = texts.find(n);
    EXPECT_STREQ(ErrorText(n), it == texts.end() ? "Undefined error" : it->second.c_str()) << n;
  }
  EXPECT_STREQ(ErrorText(32767), "Undefined error");
}

TEST_F(ErrorReportTest, LogLineFormat) {
  const DateTime march{1994, 3, 15, 10, 20, 30, 0};
  const DateTime early{2027, 1, 2, 3, 4, 5, 0};
  EXPECT_EQ(ErrorLogLine(53, 0, march),
            "Kelvan: ERROR #  53  in Line 0  ON 03-15-1994 AT 10:20:30");
  EXPECT_EQ(ErrorLogLine(5, 9920, early),
            "Kelvan: ERROR #  5  in Line 9920  ON 01-02-2027 AT 03:04:05");
  EXPECT_EQ(ErrorLogLine(-3, -12, march),
            "Kelvan: ERROR # -3  in Line-12  ON 03-15-1994 AT 10:20:30");
  EXPECT_EQ(ErrorLogLine(32767, -32768, march),
            "Kelvan: ERROR #  32767  in Line-32768  ON 03-15-1994 AT 10:20:30");
}

TEST_F(ErrorReportTest, ShowsTheNoticeLogsAndEnds) {
  OpenRemote();
  Caller.LocalDisplay = 0;  // the notice shows all the same
  EXPECT_EQ(ExitCodeOf([] { ERRORREPORT(53, 0); }), 0);

  EXPECT_EQ(dir_.Read("KELVAN.ERR"),
            "Kelvan: ERROR #  53  in Line 0  ON 03-15-1994 AT 10:20:32\r\n");
  EXPECT_EQ(line_->sent, "");

  const PcScreen& screen = TheConsole().Screen;
  EXPECT_GT(screen.BellCount, 0);
  EXPECT_EQ(Text(20, 20, 31), "File not found  Aborting.......");
  for (int col = 20; col < 34; ++col) EXPECT_EQ(screen.At(20, col).attr, 0x8C) << col;
  for (int col = 34; col < 51; ++col) EXPECT_EQ(screen.At(20, col).attr, 0x0F) << col;
  EXPECT_EQ(screen.CursorRow, 21);  // the line was ended
  EXPECT_EQ(screen.CursorCol, 1);

  // The banner: "#" in blinking bright white on red, only inside rows 8-15, columns 20-67.
  int inside = 0, outside = 0;
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      const Cell& c = screen.At(row, col);
      if (c.ch != '#') continue;
      const bool in = row >= 8 && row <= 15 && col >= 20 && col <= 67;
      (in ? inside : outside)++;
      if (in) {
        EXPECT_EQ(c.attr, 207) << row << "," << col;
      }
    }
  EXPECT_GT(inside, 48);  // six letters of several pixels each
  EXPECT_EQ(outside, 0);

  // The two-second wait passed on the door's clock before the line was written.
  EXPECT_GE(clock().Elapsed(), 2.0);
}

TEST_F(ErrorReportTest, AKeyCutsTheWaitShort) {
  TheConsole().PushKey("x");
  EXPECT_EQ(ExitCodeOf([] { ERRORREPORT(57, 9923); }), 0);
  EXPECT_LT(clock().Elapsed(), 2.0);
  EXPECT_EQ(dir_.Read("KELVAN.ERR"),
            "Kelvan: ERROR #  57  in Line 9923  ON 03-15-1994 AT 10:20:30\r\n");
}

TEST_F(ErrorReportTest, AppendsToAnExistingLogUnderItsOwnSpelling) {
  dir_.Write("kelvan.err", "earlier line\r\n");
  EXPECT_EQ(ExitCodeOf([] { ERRORREPORT(99, 7); }), 0);
  EXPECT_EQ(dir_.Read("kelvan.err"),
            "earlier line\r\nKelvan: ERROR #  99  in Line 7  ON 03-15-1994 AT 10:20:32\r\n");
  EXPECT_FALSE(dir_.Exists("KELVAN.ERR"));
  EXPECT_EQ(Text(20, 20, 15), "Undefined error");
}

// The system log has each KELVAN.ERR line, and is the trace when KELVAN.ERR is not there.
TEST_F(ErrorReportTest, TheSystemLogHasTheLineAndTellsWhenTheLogFails) {
  const std::string at = "node 4 in " + std::filesystem::current_path().string() + ": ";
  const std::string line = "Kelvan: ERROR #  61  in Line 0  ON 03-15-1994 AT 10:20:32";
  for (bool writable : {true, false}) {
    SCOPED_TRACE(writable);
    std::filesystem::remove_all(dir_.path() / "KELVAN.ERR");
    if (!writable) std::filesystem::create_directory(dir_.path() / "KELVAN.ERR");
    SetUp();
    Caller.NodeNumber = 4;
    SyslogSink log;
    EXPECT_EQ(ExitCodeOf([] { ERRORREPORT(61, 0); }), 0);
    std::vector<std::string> got;
    for (const auto& m : log.Messages()) got.push_back(m.substr(m.find(": ") + 2));
    std::vector<std::string> expected = {at + line};
    if (!writable) expected.push_back(at + "KELVAN.ERR cannot be written: Path/File access error");
    EXPECT_EQ(got, expected);
    if (writable) {
      EXPECT_EQ(dir_.Read("KELVAN.ERR"), line + "\r\n");
    }
  }
}

TEST_F(ErrorReportTest, TrappedFailuresReportTheirLocation) {
  EXPECT_EQ(ExitCodeOf([] {
              TRAP(9922, [] {
                Err.ErrorLine = 9924;  // a step names itself
                ThrowDosError(76);
              });
            }),
            0);
  EXPECT_EQ(Err.ErrorNumber, 76);
  EXPECT_EQ(dir_.Read("KELVAN.ERR"),
            "Kelvan: ERROR #  76  in Line 9924  ON 03-15-1994 AT 10:20:32\r\n");
}

TEST_F(ErrorReportTest, ConcurrentDoorsWriteWholeLines) {
  constexpr int Doors = 4, Reports = 150;
  std::vector<pid_t> children;
  for (int d = 0; d < Doors; ++d) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < Reports; ++i) ExitCodeOf([&] { ERRORREPORT(50 + d, i); });
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::regex Whole(
      R"(Kelvan: ERROR #  (5[0-3])  in Line (\d+)  ON 03-15-1994 AT 10:[2-3]\d:[0-5]\d)");
  std::istringstream log(dir_.Read("KELVAN.ERR"));
  std::map<int, int> next;  // each door's lines arrive whole and in its own order
  std::string line;
  int lines = 0;
  while (std::getline(log, line)) {
    ++lines;
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    // Each report waits two seconds on its door's own clock, so the time moves on.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, Whole)) << line;
    EXPECT_EQ(std::stoi(m[2]), next[std::stoi(m[1])]++);
  }
  EXPECT_EQ(lines, Doors * Reports);
  for (int d = 0; d < Doors; ++d) EXPECT_EQ(next[50 + d], Reports);
}

// Output routines gather what they send and send it when the outermost one ends: bytes
// gathered before a failure, or before the end of the program in the middle of one, still
// reach the caller, and before the notice waits.
TEST_F(ErrorReportTest, OutputGatheredBeforeAnEndReachesTheCaller) {
  struct Case {
    const char* name;
    void (*end)();
    const char* sentAtWait;  // nullptr: the end does not wait
  };
  const Case cases[] = {
      {"a failure midway", [] { ThrowDosError(61); }, "\r\n\r\n"},
      {"the end of the program", [] { EndProgram(3); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    OpenRemote();
    std::optional<std::string> atWait;
    clock().InputWaiting = [&] {
      if (!atWait) atWait = line_->sent;
      return false;
    };
    ExitCodeOf([&] {
      OutputRoutine(9922, [&] {
        NEWLINE(2);
        c.end();
      });
    });
    EXPECT_EQ(line_->sent, "\r\n\r\n");
    if (c.sentAtWait != nullptr) {
      ASSERT_TRUE(atWait.has_value());
      EXPECT_EQ(*atWait, c.sentAtWait);
    }
    TearDown();
  }
}

}  // namespace
