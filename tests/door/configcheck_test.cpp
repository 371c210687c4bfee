// The configuration check in-process: the environment of the drop-file path, GTUSER.BBS's
// two extra lines, the 80 columns, and text from the file that must not reach the
// sysop's terminal as commands.
#include "door/configcheck.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

const char* const Settings = "10\r\n10\r\n20\r\n20\r\n10\r\n100\r\n1\r\n";

std::vector<std::string> Lines(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool HasLine(const std::string& report, const std::string& line) {
  for (const std::string& l : Lines(report))
    if (l == line) return true;
  return false;
}

ConfigCheck Check(const std::string& config, const std::map<std::string, std::string>& env = {}) {
  return CheckConfiguration(config, [&](const std::string& name) {
    const auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  });
}

TEST(ConfigCheck, TheDropFilePathAsTheEnvironmentExpandsIt) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string path;
    std::vector<std::string> notes;
  } cases[] = {
      {"all set",
       {{"PCBDIR", "bbs"}, {"PCBNODE", "3"}, {"WCNODEID", "7"}},
       "bbs/n3/w7/DOOR.SYS",
       {}},
      {"none set: node 1, and an empty directory part",
       {},
       "/n1/w1/DOOR.SYS",
       {"door.cfg line 1: note: PCBDIR is not set here: checked as empty, as a call without "
        "it reads it",
        "door.cfg line 1: note: PCBNODE is not set here: node 1 is checked",
        "door.cfg line 1: note: WCNODEID is not set here: node 1 is checked"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.Write("bbs/n3/w7/DOOR.SYS", "COM1:\r\n");
    dir.Write("door.cfg", "%PCBDIR%/n%PCBNODE%/w%WCNODEID%/DOOR.SYS\r\nB\r\nS\r\nO\r\n" +
                              std::string(Settings));
    const ConfigCheck check = Check("door.cfg", c.env);
    EXPECT_TRUE(HasLine(check.report, "Drop file (line 1): " + c.path)) << check.report;
    std::vector<std::string> notes;
    for (const std::string& l : Lines(check.report))
      if (l.find(": note: ") != std::string::npos) notes.push_back(l);
    // The notes may take two lines; their first lines are compared.
    ASSERT_EQ(notes.size(), c.notes.size()) << check.report;
    for (size_t i = 0; i < notes.size(); ++i)
      EXPECT_EQ(c.notes[i].rfind(notes[i], 0), 0u) << notes[i];
  }
}

TEST(ConfigCheck, GtUserBbsSettingsFollowThePortAndNode) {
  ScratchDir dir;
  dir.Write("door.cfg",
            "GTUSER.BBS\r\nB\r\nS\r\nO\r\nCOM2\r\n4\r\n1O\r\n10\r\n20\r\n20\r\n10\r\n100\r\n1\r\n");
  const ConfigCheck check = Check("door.cfg");
  EXPECT_EQ(check.exitCode, 1);
  // "COM2" has no leading number: port 1, as a call reads it.
  EXPECT_TRUE(HasLine(check.report, "Serial port (line 5): 1")) << check.report;
  EXPECT_TRUE(HasLine(check.report, "Node number (line 6): 4")) << check.report;
  EXPECT_TRUE(HasLine(check.report, "Settings (lines 7 to 13):")) << check.report;
  EXPECT_TRUE(HasLine(check.report,
                      "door.cfg line 7: error: setting 1 \"1O\" is no plain number; read as 1"))
      << check.report;
}

TEST(ConfigCheck, LongPathsStayIn80ColumnsAndControlBytesAreEscaped) {
  ScratchDir dir;
  const std::string deep(70, 'd');
  dir.Write(deep + "/door.cfg", "/nonexistent/" + deep + "/" + deep + "/DOOR.SYS\r\n" +
                                    "Evil\x1b]0;owned\x07\x9b" + "2J BBS\r\nS\r\nO\r\n" +
                                    "1\x1b[2J\r\n" + Settings);
  const ConfigCheck check = Check(deep + "/door.cfg");
  EXPECT_EQ(check.exitCode, 1);
  for (const std::string& l : Lines(check.report)) EXPECT_LE(l.size(), 80u) << l;
  for (const char c : check.report) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_FALSE(b < 32 && b != '\n') << static_cast<int>(b);
    EXPECT_FALSE(b == 127 || (b >= 128 && b < 160)) << static_cast<int>(b);
  }
  EXPECT_TRUE(HasLine(check.report, "BBS name (line 2): Evil\\x1b]0;owned\\x07\\x9b2J BBS"))
      << check.report;
  EXPECT_NE(check.report.find("\"1\\x1b[2J\" is no plain number"), std::string::npos)
      << check.report;
}

}  // namespace
