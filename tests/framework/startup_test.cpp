// Start-up of a call and the end of it, in-process: the command tail, the configuration
// file, the reader dispatch and its failures, the FOSSIL answer, the ANSI probe, the
// goodbye texts, the dropped carrier and the error screen of an unknown kind.
#include "framework/startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "framework/endcall.h"
#include "support/door_fixture.h"
#include "support/scratch_dir.h"
#include "support/syslog_sink.h"

namespace {

std::string DoorSys(int level = 50,
                    const std::string& port = "COM1:", const std::string& graphics = "GR") {
  std::vector<std::string> l(52);
  l[0] = port;
  l[1] = "38400";
  l[3] = "2";
  l[5] = "Y";
  l[9] = "Test Caller";
  l[14] = std::to_string(level);
  l[15] = "100";
  l[18] = "60";
  l[19] = graphics;
  l[43] = "10:00";
  l[51] = "5";
  std::string out;
  for (auto& s : l) out += s + "\r\n";
  return out;
}

const std::string Config = "DOOR.SYS\r\nTest BBS\r\nSam\r\nSysop\r\n";

class Startup : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Identity.ProductTitle = "Postmeter";
    Identity.VersionText = " v1.0\xe1";
    std::filesystem::remove(dir_.path() / "KELVAN.ERR");
    dir_.Write("door.cfg", Config);
    dir_.Write("DOOR.SYS", DoorSys());
  }
  ScratchDir dir_;
};

TEST_F(Startup, CommandTail) {
  setenv("IRQ", "7", 1);
  struct Case {
    std::string tail;
    int16_t fossil, irq;
    std::string configPath;
  } cases[] = {
      {"door.cfg FD", 1, 0, "door.cfg"},
      {"  door.cfg fd", 1, 0, "door.cfg"},
      {"door.cfg /5 FD", 1, 5, "door.cfg"},
      {"door.cfg *12", 0, 12, "door.cfg"},
      {"door.cfg /%IRQ%", 0, 7, "door.cfg"},
      {"door.cfg *4 /3", 0, 3, "door.cfg"},  // "/" wins over "*"
      {"door.cfg", 0, 0, "door.cfg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    SetUp();
    EXPECT_EQ(ExitCodeOf([&] { STARTUP(c.tail); }), -1);
    EXPECT_EQ(Start.UseFossil, c.fossil);
    EXPECT_EQ(Start.IrqSetting, c.irq);
    EXPECT_EQ(Start.ConfigPath, c.configPath);
    EXPECT_EQ(Caller.DropFileKind, 3);
    EXPECT_EQ(Caller.UserName, "Test Caller");
    EXPECT_EQ(Caller.BbsName, "Test BBS");
    EXPECT_EQ(Caller.SysopName, "Sam Sysop");
    EXPECT_EQ(Caller.UserFirstName, "Test");
    EXPECT_EQ(Caller.LocalMode, 0);
    EXPECT_EQ(line_->opens, 1);
    EXPECT_TRUE(CarrierEvent.Enabled);
    TearDown();
  }
  unsetenv("IRQ");
}

// A Linux configuration path is long and lower case: "local" or "fd" inside it is no option.
TEST_F(Startup, OptionsAreOnlyTheWordsAfterTheConfigurationPath) {
  using Charset = StartupState::CharsetChoice;
  struct Case {
    std::string tail;
    bool local;
    int16_t fossil;
    bool remote;
    Charset charset;
    bool wwiv = false;
  } cases[] = {
      {"usr/local/fd/door.cfg", false, 0, false, Charset::Probe},
      {"usr/local/fd/door.cfg FD", false, 1, false, Charset::Probe},
      {"usr/local/fd/door.cfg fd remote utf8", false, 1, true, Charset::Utf8},
      {"usr/local/fd/door.cfg FD Cp437 REMOTEX", false, 1, false, Charset::Cp437},
      {"usr/local/fd/door.cfg FD UTF8 CP437", false, 1, false, Charset::Cp437},
      {"usr/local/fd/door.cfg FD local", true, 1, false, Charset::Probe},
      {"local", true, 0, false, Charset::Probe},
      {"LOCAL FD", true, 1, false, Charset::Probe},
      // WWIV is a whole word after the path, like REMOTE.
      {"usr/local/fd/door.cfg FD REMOTE PAUSE wwiv", false, 1, true, Charset::Probe, true},
      {"usr/local/fd/door.cfg FD Wwiv5 XWWIV", false, 1, false, Charset::Probe, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    SetUp();
    dir_.Write("usr/local/fd/door.cfg", Config);
    EXPECT_EQ(ExitCodeOf([&] { STARTUP(c.tail); }), -1);
    EXPECT_EQ(Caller.LocalMode, c.local ? 1 : 0);
    EXPECT_EQ(Caller.DropFileKind, c.local ? 0 : 3);
    EXPECT_EQ(line_->opens, c.local ? 0 : 1);
    EXPECT_EQ(Start.UseFossil, c.fossil);
    EXPECT_EQ(Start.ForceRemote, c.remote);
    EXPECT_EQ(Start.Charset, c.charset);
    EXPECT_EQ(Start.WwivUserBase, c.wwiv);
    TearDown();
  }
}

// DOOR.SYS port texts that make the call local; with FD, REMOTE takes the caller all the same.
TEST_F(Startup, RemoteWithFdOpensTheLineForADropFileMarkedLocal) {
  struct Case {
    std::string port, tail;
    int16_t localMode;
  } cases[] = {
      {"COM0:", "door.cfg FD REMOTE", 0}, {"COM1", "door.cfg fd remote", 0},
      {"COM0:", "door.cfg FD", 1},        {"COM1", "door.cfg FD", 1},
      {"COM0:", "door.cfg REMOTE", 1},  // direct mode has no stdio connection to take
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port + " / " + c.tail);
    SetUp();
    dir_.Write("DOOR.SYS", DoorSys(50, c.port));
    EXPECT_EQ(ExitCodeOf([&] { STARTUP(c.tail); }), -1);
    EXPECT_EQ(Caller.LocalMode, c.localMode);
    EXPECT_EQ(LineIsOpen(), c.localMode == 0);
    // On for a local logon too: the BBS's SIGHUP or SIGTERM ends it as it ends a call.
    EXPECT_TRUE(CarrierEvent.Enabled);
    EXPECT_EQ(Caller.ComPortText, c.port);
    TearDown();
  }
}

TEST_F(Startup, DropFilePathTakesEnvironmentNamesAndKeepsItsSpelling) {
  setenv("PCBNODE", "3", 1);
  dir_.Write("door.cfg", "Node%pcbnode%/door.sys\r\nTest BBS\r\nSam\r\nSysop\r\n");
  dir_.Write("NODE3/DOOR.SYS", DoorSys(33));
  EXPECT_EQ(ExitCodeOf([] { STARTUP("door.cfg FD"); }), -1);
  unsetenv("PCBNODE");
  EXPECT_EQ(Caller.DropFilePath, "Node3/door.sys");
  EXPECT_EQ(Caller.SecurityLevel, 33);
}

TEST_F(Startup, FailuresEndWithoutWriteBack) {
  struct Case {
    const char* name;
    std::string config, tail;
    bool logged;
    std::string local;
    std::string trace;  // the system log's line, for a sysop without a screen
  } cases[] = {
      {"no configuration file named", Config, "  ", false,
       "No Configuration File Has Been Specified!", "No Configuration File Has Been Specified!"},
      {"configuration file missing", Config, "nothere.cfg FD", true, "Aborting",
       "Kelvan: ERROR #  53  in Line"},
      {"configuration file of three lines", "DOOR.SYS\r\nTest BBS\r\nSam\r\n", "door.cfg FD", true,
       "Aborting", "Kelvan: ERROR #  62  in Line"},
      {"unknown kind", "C:\\BBS\\EXITINFO.BBS\r\nB\r\nS\r\nS\r\n", "door.cfg FD", false,
       "Configuration ERROR!  You Must Specify The Path To One Of The Following:",
       "Configuration ERROR!  Drop file of no known kind: C:\\BBS\\EXITINFO.BBS"},
      {"drop file missing", "MISSING/DOOR.SYS\r\nB\r\nS\r\nS\r\n", "door.cfg FD", true,
       "File not found", "Error reading System File!! MISSING/DOOR.SYS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    dir_.Write("door.cfg", c.config);
    SyslogSink log;
    EXPECT_EQ(ExitCodeOf([&] { STARTUP(c.tail); }), 0);
    const auto traces = log.Messages();
    ASSERT_FALSE(traces.empty());
    EXPECT_NE(traces[0].find(c.trace), std::string::npos) << traces[0];
    EXPECT_EQ(dir_.Read("DOOR.SYS"), DoorSys());
    EXPECT_EQ(dir_.Exists("KELVAN.ERR"), c.logged);
    EXPECT_NE(LocalText().find(c.local), std::string::npos) << LocalText();
    // The line was never opened, so the caller saw nothing.
    EXPECT_EQ(line_->sent, "");
    TearDown();
  }
}

// A direct port that does not open is an error with a trace, not a call with nobody on it.
TEST_F(Startup, ASerialPortThatDoesNotOpenIsAnError) {
  const std::string missing = (dir_.path() / "no-such-tty").string();
  const std::string plain = (dir_.path() / "plain-file").string();
  struct Case {
    std::string device, reason;
  } cases[] = {
      {missing, "No such file or directory"},
      {plain, "not a serial port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    SetUp();
    dir_.Write("plain-file", "");
    SetLineOpener(nullptr);
    setenv("COM1", c.device.c_str(), 1);
    SyslogSink log;
    EXPECT_EQ(ExitCodeOf([] { STARTUP("door.cfg"); }), 0);
    unsetenv("COM1");
    EXPECT_EQ(dir_.Read("DOOR.SYS"), DoorSys());
    const std::string logged = dir_.Read("KELVAN.ERR");
    EXPECT_EQ(logged.find("Kelvan: ERROR #  68  in Line"), 0u) << logged;
    const auto lines = log.Messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(": node 2 in "), std::string::npos) << lines[0];
    EXPECT_NE(
        lines[0].find("The caller's serial port cannot be opened: " + c.device + ": " + c.reason),
        std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("Kelvan: ERROR #  68"), std::string::npos) << lines[1];
    std::filesystem::remove(dir_.path() / "KELVAN.ERR");
    TearDown();
  }
}

TEST_F(Startup, FossilWithoutAnswerSaysSoAndEndsTheCall) {
  line_->answerFossil = false;
  EXPECT_EQ(ExitCodeOf([] { STARTUP("door.cfg FD"); }), 0);
  EXPECT_NE(line_->sent.find("Fossil Driver Not Initialized!"), std::string::npos);
  EXPECT_NE(line_->sent.find("Thank You For Using "), std::string::npos);
  // ENDCALL wrote the drop file back.
  EXPECT_NE(dir_.Read("DOOR.SYS").find("\r\n50\r\n"), std::string::npos);
}

TEST_F(Startup, LocalRunReadsNothingAndWritesNothing) {
  dir_.Write("DOOR.SYS", "not a drop file");
  EXPECT_EQ(ExitCodeOf([] {
              STARTUP("LOCAL");
              EXPECT_EQ(Caller.UserName, "SysOp");
              EXPECT_EQ(Caller.LocalMode, 1);
              EXPECT_EQ(Caller.TimesOn, 1);
              EXPECT_FALSE(CarrierEvent.Enabled);  // no call for a signal to end
              ENDCALL("Y");
            }),
            0);
  EXPECT_EQ(dir_.Read("DOOR.SYS"), "not a drop file");
  EXPECT_EQ(line_->opens, 0);
  EXPECT_NE(LocalText().find("Returning you to DOS"), std::string::npos);
}

// The caller's terminal answers each cursor request in turn with the next reply.
TEST_F(Startup, AnsiProbe) {
  using Choice = StartupState::CharsetChoice;
  using Replies = std::vector<std::string>;
  const std::string probe = " \x1b[6n";
  const std::string test = probe + "\xC2\xA0\x1b[6n\b\b  \b\b";
  struct Case {
    const char* name;
    std::string graphics;
    Replies replies;
    int16_t preset, ansi;  // preset: what a reader (SFDOORS.DAT, TRIBBS.SYS) had set
    Choice charset;
    bool utf8;
    std::string sent;  // everything the probe sends
  } cases[] = {
      {"code page 437 terminal",
       "NG",
       {"\x1b[24;79R", "\x1b[24;81R"},
       0,
       -1,
       Choice::Probe,
       false,
       test},
      {"UTF-8 terminal", "NG", {"\x1b[3;2R", "\x1b[3;3R"}, 0, -1, Choice::Probe, true, test + " "},
      {"one answer only", "NG", {"\x1b[24;80R"}, 0, -1, Choice::Probe, false, test},
      {"answers on different rows",
       "NG",
       {"\x1b[3;80R", "\x1b[4;1R"},
       0,
       -1,
       Choice::Probe,
       false,
       test},
      {"typing around the answers",
       "NG",
       {"x\x1b[3;2R", "y\x1b[3;3Rz"},
       0,
       -1,
       Choice::Probe,
       true,
       test + " "},
      {"silent plain terminal", "NG", {}, 0, 0, Choice::Probe, false, probe},
      {"garbage is not an answer", "NG", {"xyz;1R", "x"}, 0, 0, Choice::Probe, false, probe},
      {"the drop file said ANSI", "GR", {}, -1, -1, Choice::Probe, false, probe},
      {"CP437 sends only the probe",
       "NG",
       {"\x1b[3;2R", "\x1b[3;3R"},
       0,
       -1,
       Choice::Cp437,
       false,
       probe},
      {"UTF8 without an answer", "NG", {}, 0, 0, Choice::Utf8, true, probe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    dir_.Write("DOOR.SYS", DoorSys(50, "COM1:", c.graphics));
    ASSERT_EQ(ExitCodeOf([] { STARTUP("door.cfg FD"); }), -1);
    Start.Charset = c.charset;
    auto next = std::make_shared<size_t>(0);
    line_->onSend = [this, replies = c.replies, next](std::string_view text) {
      if (text.find("\x1b[6n") == std::string_view::npos || *next >= replies.size()) return;
      for (char ch : replies[(*next)++]) line_->input.push_back(ch);
    };
    Caller.AnsiActive = c.preset;
    line_->sent.clear();
    ANSIPROBE();
    EXPECT_EQ(Caller.AnsiActive, c.ansi);
    EXPECT_EQ(CallerUtf8(), c.utf8);
    EXPECT_EQ(line_->sent, c.sent);
    EXPECT_EQ(clock().Elapsed(), 2);
    EXPECT_TRUE(line_->input.empty());
    TearDown();
  }
}

class EndCall : public Startup {
 protected:
  void Begin(int16_t ansi) {
    ASSERT_EQ(ExitCodeOf([] { STARTUP("door.cfg FD"); }), -1);
    Caller.AnsiActive = ansi;
    line_->sent.clear();
  }
};

TEST_F(EndCall, PlainGoodbyeIsCentredByBlanksHalvesToEven) {
  // "PLEASE WAIT WHILE " + trimmed name + " RELOADS." measured; (80 - n) / 2, halves to even.
  struct Row {
    std::string bbs, trimmed;
    size_t pad;
  } rows[] = {{"Test BBS", "Test BBS", 22},  // 35 long: 22.5 -> 22
              {"Lighthouses", "Lighthouses", 21},
              {"  Lighthouse ", "Lighthouse", 22}};  // 37 long: 21.5 -> 22
  for (const auto& r : rows) {
    SCOPED_TRACE(r.bbs);
    SetUp();
    dir_.Write("door.cfg", "DOOR.SYS\r\n" + r.bbs + "\r\nSam\r\nSysop\r\n");
    Begin(0);
    EXPECT_EQ(ExitCodeOf([] { ENDCALL("y"); }), 0);
    // "Thank YOU FOR USING Postmeter" is 29 long: 25.5 rounds to 26.
    EXPECT_NE(line_->sent.find(std::string(26, ' ') + "Thank You For Using Postmeter"),
              std::string::npos)
        << line_->sent;
    std::string second = "Please wait while " + r.trimmed + " reloads.";
    size_t at = line_->sent.find(second);
    ASSERT_NE(at, std::string::npos) << line_->sent;
    EXPECT_EQ(line_->sent.substr(at - r.pad - 1, r.pad + 1), "\n" + std::string(r.pad, ' '));
    EXPECT_EQ(line_->sent.find('\x1b'), std::string::npos);
    TearDown();
  }
}

TEST_F(EndCall, AnsiGoodbyeColoursTheMarkers) {
  Begin(-1);
  EXPECT_EQ(ExitCodeOf([] { ENDCALL("Y"); }), 0);
  EXPECT_NE(line_->sent.find("Thank You For Using "), std::string::npos);
  EXPECT_EQ(line_->sent.find('^'), std::string::npos);
  EXPECT_EQ(line_->sent.find('|'), std::string::npos);
  EXPECT_EQ(line_->closes, 1);
}

TEST_F(EndCall, NoGoodbyeForModeN) {
  Begin(-1);
  EXPECT_EQ(ExitCodeOf([] { ENDCALL("N"); }), 0);
  EXPECT_EQ(line_->sent.find("Thank You"), std::string::npos);
  EXPECT_NE(dir_.Read("DOOR.SYS"), "");
}

TEST_F(EndCall, UnknownKindShowsTheErrorScreenAndWritesNothing) {
  Begin(-1);
  Caller.DropFileKind = 0;
  const std::string before = dir_.Read("DOOR.SYS");
  EXPECT_EQ(ExitCodeOf([] { ENDCALL("N"); }), 0);
  EXPECT_NE(LocalText().find("Error writing System File!!"), std::string::npos);
  EXPECT_EQ(clock().Elapsed(), 4);
  EXPECT_EQ(dir_.Read("DOOR.SYS"), before);
}

TEST_F(EndCall, CarrierDropWritesBackWithoutGoodbye) {
  Begin(-1);
  Caller.SecurityLevel = 77;
  Caller.LocalDisplay = -1;
  line_->carrierLost = true;
  EXPECT_EQ(ExitCodeOf([] { CarrierSafePoint(); }), -1);  // nothing raised yet
  EXPECT_EQ(ExitCodeOf([] {
              SendText("x");  // finds the carrier gone
              CarrierSafePoint();
            }),
            0);
  EXPECT_NE(LocalText().find("Carrier Lost ... Loading Test BBS"), std::string::npos);
  EXPECT_NE(dir_.Read("DOOR.SYS").find("\r\n77\r\n"), std::string::npos);
  EXPECT_EQ(line_->sent, "");
}

TEST_F(EndCall, CarrierLostDuringGoodbyeStillWritesBackOnce) {
  Begin(-1);
  Caller.SecurityLevel = 12;
  line_->carrierLost = true;
  EXPECT_EQ(ExitCodeOf([] { ENDCALL("Y"); }), 0);
  EXPECT_NE(dir_.Read("DOOR.SYS").find("\r\n12\r\n"), std::string::npos);
  EXPECT_FALSE(dir_.Exists("KELVAN.ERR"));
}

}  // namespace
