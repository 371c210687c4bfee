// What the drop-file tests share: a scratch directory holding the drop file, the sample
// files of tests/dropfiles/fixtures, line-level edits of them, and a look at how a
// failing read or write ended the program.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "output/errorreport.h"
#include "support/door_fixture.h"
#include "support/scratch_dir.h"

// A sample drop file as the BBS wrote it.
inline std::string FixtureText(const std::string& name) {
  std::ifstream in(std::string(POSTMETER_SOURCE_DIR) + "/tests/dropfiles/fixtures/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> FixtureLines(const std::string& name) {
  return SplitCrLf(FixtureText(name));
}

// The lines with line n (1-based) replaced; the table grows when n lies past its end.
inline std::vector<std::string> WithLine(std::vector<std::string> lines, int n,
                                         const std::string& text) {
  if (lines.size() < static_cast<size_t>(n)) lines.resize(n);
  lines[n - 1] = text;
  return lines;
}

// The first n lines.
inline std::vector<std::string> FirstLines(std::vector<std::string> lines, size_t n) {
  if (lines.size() > n) lines.resize(n);
  return lines;
}

// The KELVAN.ERR text that names this error number and location.
inline std::string LoggedErrorText(int errorNumber, int location) {
  // The log line without its date and time.
  std::string line = ErrorLogLine(errorNumber, location, DateTime{});
  return line.substr(0, line.find(" ON "));
}

class DropFileTest : public DoorTest {
 protected:
  // Writes the drop file and names it as start-up would (upper case).
  void Place(const std::string& name, const std::string& bytes) {
    dir_.Write(name, bytes);
    Caller.DropFilePath = UpperName(name);
  }
  void Place(const std::string& name, const std::vector<std::string>& lines) {
    Place(name, JoinCrLf(lines));
  }
  std::string Written(const std::string& name) const { return dir_.Read(name); }
  std::string ErrorLog() const { return dir_.Read("KELVAN.ERR"); }
  // Runs f, which must end the program through the error report with this error and
  // location; nothing else may have been logged.
  template <class F>
  void ExpectErrorEnd(F&& f, int errorNumber, int location) {
    EXPECT_EQ(ExitCodeOf(std::forward<F>(f)), 0) << "the program did not end";
    std::string log = ErrorLog();
    EXPECT_NE(log.find(LoggedErrorText(errorNumber, location)), std::string::npos)
        << "KELVAN.ERR: " << log;
    EXPECT_EQ(SplitCrLf(log).size(), 1u) << log;
  }
  static std::string UpperName(std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  }
  ScratchDir dir_;
};
