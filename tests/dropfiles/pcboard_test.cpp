// PCBoard drop files: PCBOARD.SYS, USERS.SYS, PCBOARD.DAT and the caller's record of the
// BBS user file, read into the caller record and written back in place.  The binary
// records are built here byte by byte; bytes no field owns carry a pattern, so that a
// stray write anywhere shows in the byte comparison.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "dropfiles/readers.h"
#include "dropfiles/writers.h"
#include "output/errorreport.h"
#include "platform/console/console.h"
#include "platform/dos/clock.h"
#include "platform/dos/errors.h"
#include "support/door_fixture.h"
#include "support/scratch_dir.h"
#include "support/syslog_sink.h"

namespace {

// A binary record under construction.
struct Record {
  // The record as it goes to disk. Offsets in the setters count from 0.
  std::string bytes;
  // Neighbouring bytes differ by 37 (mod 256), so seed 11 starts 11, 48, 85. As 37 is odd, no
  // value repeats within 256 bytes, and a write at a shifted offset shows up.
  Record(size_t size, int seed) : bytes(size, '\0') {
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 37 + seed) & 0xFF);
  }
  // Overwrites as many bytes as s has, so the record keeps its size as long as the text ends
  // inside it; text running past the end would lengthen it. The setters return the record so that
  // calls can be chained.
  Record& Text(size_t off, const std::string& s) {
    bytes.replace(off, s.size(), s);
    return *this;
  }
  // Fills exactly len bytes: a short text is padded and a long one cut. "JOHN" in a field of 15 is
  // followed by 11 pad characters.
  Record& Padded(size_t off, size_t len, const std::string& s, char pad = ' ') {
    std::string field = s;
    field.resize(len, pad);
    return Text(off, field);
  }
  // Keeps the low 8 bits only. The offset must lie inside the record, as nothing checks it.
  Record& Byte(size_t off, int v) {
    bytes[off] = static_cast<char>(v & 0xFF);
    return *this;
  }
  // Low byte first: 600 is 0x0258 and is stored as 58 02. A negative value comes out in two's
  // complement, so -3 becomes FD FF.
  Record& Word(size_t off, int v) { return Byte(off, v).Byte(off + 1, v >> 8); }
  // The 64-bit parameter takes both signed and unsigned 32-bit values: -2 and 0xFFFFFFFE give the
  // same four bytes.
  Record& Dword(size_t off, int64_t v) {
    for (int i = 0; i < 4; ++i) Byte(off + i, static_cast<int>(v >> (8 * i)));
    return *this;
  }
};

// Both bytes are overwritten, so the seed does not matter.
std::string WordBytes(int v) {
  return Record(2, 0).Word(0, v).bytes;
}
std::string DwordBytes(int64_t v) {
  return Record(4, 0).Dword(0, v).bytes;
}

// The values are picked to show conversions: the language has a blank at each end to prove
// trimming, the allowance 500 is in units of 1024 bytes, and the speeds at 13 and 18 differ so
// that reading the wrong one is noticed.
Record PcbSys() {
  Record r(128, 11);
  r.Text(0, "-1").Text(2, " 0").Text(4, " 0").Text(6, "-1").Text(8, " ").Text(9, "-1");
  r.Text(11, "Y").Text(12, "U").Text(13, "38400").Text(18, "14400").Word(23, 2);
  r.Padded(25, 15, "JOHN").Padded(40, 12, "SECRET").Word(52, 600).Word(54, 20);
  r.Text(56, "10:00").Word(63, 500).Text(80, " SP ").Padded(84, 25, "JOHN SMITH");
  r.Word(109, 55).Byte(111, 3).Text(125, "1");
  return r;
}

// The caller's record (record 2) of the user file; the same data as UsersSys().
Record UserRecord() {
  // The download count 33000 lies above 32767, so it reads back as 33000 - 65536 = -32536. The
  // dates are in year, month, day order.
  Record r(400, 23);
  r.Padded(25, 24, "SPRINGFIELD, IL").Padded(61, 13, "217-555-0101");
  r.Padded(74, 13, "217-555-0199").Text(87, "930715").Text(98, "Y").Text(99, "Z");
  r.Text(101, "930710").Byte(107, 10).Word(108, 120).Byte(110, 23).Word(111, 7);
  r.Word(113, 33000).Padded(123, 30, "LIKES CHESS").Text(185, "940301");
  return r;
}

// The updated byte at 39, the time at 134 and the day number at 222 start out different from what
// a write-back puts there, so each stamp shows as a change. The counters at 250 and 254 do not fit
// a signed 16-bit word, which shows how the reader narrows them.
Record UsersSys() {
  Record r(258, 41);
  r.Byte(39, 0).Padded(40, 26, "JOHN SMITH", '\0').Padded(66, 25, "SPRINGFIELD, IL", '\0');
  r.Padded(91, 13, "SECRET", '\0').Padded(104, 14, "217-555-0101");
  r.Padded(118, 14, "217-555-0199").Text(134, "09:58 ").Byte(140, 1).Text(141, "Z");
  r.Word(145, 10).Word(147, 120).Byte(149, 23).Word(150, 7).Word(152, 33000);
  r.Dword(154, 123456).Padded(158, 31, "LIKES CHESS", '\0').Word(220, 30).Word(222, 11111);
  r.Word(226, 4).Dword(228, 5000000).Dword(232, 70000).Byte(236, 0x81);
  r.Dword(250, 70000).Dword(254, 40000);
  return r;
}

std::vector<std::string> PcboardDat(const std::string& usersPath) {
  std::vector<std::string> lines(119);
  // Numbered filler makes a read of the wrong line yield a path that does not exist.
  for (size_t i = 0; i < lines.size(); ++i) lines[i] = "setting " + std::to_string(i + 1);
  lines[28] = usersPath;
  return lines;
}

// The last line gets its line end too, and an empty list gives an empty file.
std::string CrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

// The files of one node as the BBS left them, before they are put on disk.
struct NodeFiles {
  std::string pcbSys = PcbSys().bytes;
  std::string usersSys = UsersSys().bytes;
  // The caller is record 2, as the word at 23 of PCBOARD.SYS says, so his bytes are 400 to 799;
  // this is why offsets into the whole file are written as 400 plus the field offset. The
  // neighbours have other seeds, so reading or writing the wrong record is noticed.
  std::string userFile = Record(400, 5).bytes + UserRecord().bytes + Record(400, 7).bytes;
  std::vector<std::string> dat = PcboardDat("node1/users");
};

// The KELVAN.ERR text naming this error and location, without the date and time.
std::string LoggedError(int errorNumber, int location) {
  std::string line = ErrorLogLine(errorNumber, location, DateTime{});
  return line.substr(0, line.find(" ON "));
}

// The text of a screen row.
std::string RowText(int row) {
  // Columns count from 1 but the string from 0, so screen column 10 is index 9 of the result.
  std::string text;
  for (int col = 1; col <= PcScreen::Cols; ++col)
    text.push_back(static_cast<char>(TheConsole().Screen.At(row, col).ch));
  return text;
}

// Place lays out a node directory, Read runs the reader for the same kind of drop file, and the
// test then looks at Caller or at the files after WRITEBACK. Both calls must be given the same
// kind, since Place also sets the path the reader starts from.
class PcboardTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // A PCBDAT inherited from the shell would win over the pcboard.dat that the tests write.
    unsetenv("PCBDAT");
    // The door started at 10:20, twenty minutes after the caller logged on.
    Time.DoorStartMinute = 620;
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a PCBDAT set by one test would reach the
    // next.
    unsetenv("PCBDAT");
    DoorTest::TearDown();
  }
  // Puts the files on disk in lower case, as a Linux BBS writes them; the door names the
  // drop file in upper case.
  void Place(const NodeFiles& f, int16_t kind) {
    // All four files are written for either kind, because reading USERS.SYS draws on PCBOARD.SYS,
    // PCBOARD.DAT and the user file as well.
    dir_.Write("node1/pcboard.sys", f.pcbSys);
    dir_.Write("node1/users.sys", f.usersSys);
    dir_.Write("node1/users", f.userFile);
    dir_.Write("node1/pcboard.dat", CrLf(f.dat));
    Caller.DropFilePath = kind == KindUsersSys ? "NODE1/USERS.SYS" : "NODE1/PCBOARD.SYS";
  }
  void Read(int16_t kind) { kind == KindUsersSys ? ReadUsersSys() : ReadPcboardSys(); }
  // Runs f, which must end the program through the error report with this error and
  // location, and nothing else logged.
  void ExpectErrorEnd(const std::function<void()>& f, int errorNumber, int location) {
    EXPECT_EQ(ExitCodeOf(f), 0) << "the program did not end";
    const std::string log = dir_.Read("KELVAN.ERR");
    // Position 0 means that no other text stands before the report.
    EXPECT_EQ(log.find(LoggedError(errorNumber, location)), 0u) << "KELVAN.ERR: " << log;
    // The first line end must be the last two bytes, so the log holds exactly one line. An empty
    // log fails too: find gives npos, while size() - 2 wraps around to npos - 1.
    EXPECT_EQ(log.find("\r\n"), log.size() - 2) << log;
  }
  ScratchDir dir_;
};

TEST_F(PcboardTest, ReadPcboardSysTakesEveryField) {
  Place(NodeFiles{}, KindPcboardSys);
  ReadPcboardSys();
  const CallerRecord& c = Caller;
  EXPECT_EQ(c.DropFileKind, KindPcboardSys);
  EXPECT_EQ(c.LocalDisplay, -1);
  // The two-character texts \"-1\" and \" 0\" become the numbers -1 and 0.
  EXPECT_EQ(c.PrinterOn, 0);
  EXPECT_EQ(c.PageBell, 0);
  EXPECT_EQ(c.CallerAlarm, -1);
  // The single blank at offset 8 is trimmed to an empty string.
  EXPECT_EQ(c.SysopNext, "");
  EXPECT_EQ(c.ErrorCorrected, 1);
  EXPECT_EQ(c.GraphicsText, "Y");
  EXPECT_EQ(c.GraphicsMode, -1);
  EXPECT_EQ(c.NodeChatStatus, "U");
  EXPECT_EQ(c.ConnectSpeed, "14400");
  EXPECT_EQ(c.UserRecord, 2);
  EXPECT_EQ(c.UserFirstName, "JOHN");
  // The logon time is stored twice, as the word 600 at 52 and as the text 10:00 at 56, and each
  // has its own field in the record.
  EXPECT_EQ(c.LogonMinute, 600);
  EXPECT_EQ(c.MinutesUsed, 20);
  EXPECT_EQ(c.LogonTime, "10:00");
  EXPECT_EQ(c.DownloadByteLimit, 500 * 1024);
  EXPECT_EQ(c.LanguageText, " SP ");
  EXPECT_EQ(c.UserName, "JOHN SMITH");
  EXPECT_EQ(c.MinutesLeft, 55);
  EXPECT_EQ(c.NodeNumber, 3);
  EXPECT_EQ(c.ComPort, 1);
  EXPECT_EQ(c.UsersFilePath, "node1/users");
  // From the caller's record of the user file.
  EXPECT_EQ(c.UserCity, "SPRINGFIELD, IL");
  EXPECT_EQ(c.DataPhone, "217-555-0101");
  EXPECT_EQ(c.HomePhone, "217-555-0199");
  // Only this date is turned into month-day-year; the scan and expiration dates below stay in the
  // six-digit form of the file.
  EXPECT_EQ(c.LastDateOn, "07-15-93");
  EXPECT_EQ(c.ExpertMode, "Y");
  EXPECT_EQ(c.Protocol, "Z");
  EXPECT_EQ(c.LastScanDate, "930710");
  EXPECT_EQ(c.SecurityLevel, 10);
  EXPECT_EQ(c.TimesOn, 120);
  EXPECT_EQ(c.PageLength, 23);
  EXPECT_EQ(c.TotalUploads, 7);
  EXPECT_EQ(c.TotalDownloads, 33000 - 65536);  // a word taken as signed
  EXPECT_EQ(c.UserComment, "LIKES CHESS");
  EXPECT_EQ(c.ExpirationDate, "940301");
  EXPECT_EQ(c.MessagesPosted, 0);  // PCBOARD.SYS does not carry it
}

TEST_F(PcboardTest, ReadUsersSysTakesTheCallerFromUsersSys) {
  NodeFiles f;
  // The user file is stale; USERS.SYS has the caller as the BBS holds him now.
  f.userFile.replace(400 + 107, 1, 1, '\x05');
  // Level 5 and the other city must not turn up in Caller; the checks below want 10 and
  // SPRINGFIELD.
  f.userFile.replace(400 + 25, 6, "OLDTOW");
  Place(f, KindUsersSys);
  ReadUsersSys();
  const CallerRecord& c = Caller;
  EXPECT_EQ(c.DropFileKind, KindUsersSys);
  EXPECT_EQ(c.ConnectSpeed, "14400");
  EXPECT_EQ(c.UserFirstName, "JOHN");
  EXPECT_EQ(c.MinutesLeft, 55);
  EXPECT_EQ(c.NodeNumber, 3);
  // Not taken from PCBOARD.SYS under USERS.SYS.
  EXPECT_EQ(c.MinutesUsed, 0);
  // PCBOARD.SYS does hold 20 minutes used and \" SP \", so a zero and an empty text prove that the
  // reader passed them over.
  EXPECT_EQ(c.LanguageText, "");
  // From USERS.SYS.
  EXPECT_EQ(c.UserName, "JOHN SMITH");
  EXPECT_EQ(c.UserCity, "SPRINGFIELD, IL");
  EXPECT_EQ(c.DataPhone, "217-555-0101");
  EXPECT_EQ(c.HomePhone, "217-555-0199");
  EXPECT_EQ(c.ExpertMode, "Y");
  EXPECT_EQ(c.Protocol, "Z");
  EXPECT_EQ(c.SecurityLevel, 10);
  EXPECT_EQ(c.TimesOn, 120);
  EXPECT_EQ(c.PageLength, 23);
  EXPECT_EQ(c.TotalUploads, 7);
  EXPECT_EQ(c.TotalDownloads, 33000 - 65536);
  EXPECT_EQ(c.DailyDownloadBytes, 123456);
  EXPECT_EQ(c.UserComment, "LIKES CHESS");
  EXPECT_EQ(c.ElapsedTimeOn, 30);
  EXPECT_EQ(c.LastConference, 4);
  EXPECT_EQ(c.TotalDownloadBytes, 5000000);
  EXPECT_EQ(c.TotalUploadBytes, 70000);
  // 0x81 is 129; a byte read as signed would give -127.
  EXPECT_EQ(c.UsersSysFlagByte, 0x81);
  EXPECT_EQ(c.MessagesRead, 70000 - 65536);  // the low 16 bits: 4464
  EXPECT_EQ(c.MessagesPosted, 40000 - 65536);
  // Only the dates come from the user file.
  EXPECT_EQ(c.LastDateOn, "07-15-93");
  EXPECT_EQ(c.LastScanDate, "930710");
  EXPECT_EQ(c.ExpirationDate, "940301");
}

// One byte run placed in a record, and what the reader must make of it.
struct FieldCase {
  const char* name;
  int16_t kind;
  char file;  // 'p' PCBOARD.SYS, 'u' user record, 's' USERS.SYS
  // Counted from the start of the record; for the user file the loop adds the 400 bytes of record
  // 1.
  size_t offset;
  std::string bytes;
  std::function<void(const CallerRecord&)> check;
};

// Single bytes are taken as unsigned (0xC8 is node 200, 0xFF is level 255) and words as signed.
// The allowance word 0xFFFF is therefore -1, times 1024 gives -1024. Of a message count only the
// low 16 bits remain: 70000 - 65536 = 4464. Zero bytes at the end of a text are dropped, but one
// between letters becomes a blank.
TEST_F(PcboardTest, FieldForms) {
  const std::vector<FieldCase> cases = {
      {"connect speed Local is upper-cased", KindPcboardSys, 'p', 18, "Local",
       [](const CallerRecord& c) { EXPECT_EQ(c.ConnectSpeed, "LOCAL"); }},
      {"connect speed trimmed", KindUsersSys, 'p', 18, " 2400",
       [](const CallerRecord& c) { EXPECT_EQ(c.ConnectSpeed, "2400"); }},
      {"display flag blank zero", KindPcboardSys, 'p', 0, " 0",
       [](const CallerRecord& c) { EXPECT_EQ(c.LocalDisplay, 0); }},
      {"display flag other text", KindPcboardSys, 'p', 0, "-2",
       [](const CallerRecord& c) { EXPECT_EQ(c.LocalDisplay, 0); }},
      {"error corrected other text", KindPcboardSys, 'p', 9, "1 ",
       [](const CallerRecord& c) { EXPECT_EQ(c.ErrorCorrected, 0); }},
      {"graphics lower case y is no", KindPcboardSys, 'p', 11, "y",
       [](const CallerRecord& c) {
         EXPECT_EQ(c.GraphicsText, "N");
         EXPECT_EQ(c.GraphicsMode, 0);
       }},
      {"sysop next letter", KindPcboardSys, 'p', 8, "X",
       [](const CallerRecord& c) { EXPECT_EQ(c.SysopNext, "X"); }},
      {"node number is the byte value", KindPcboardSys, 'p', 111, "\xC8",
       [](const CallerRecord& c) { EXPECT_EQ(c.NodeNumber, 200); }},
      {"node byte 3 is not a digit", KindUsersSys, 'p', 111, "\x03",
       [](const CallerRecord& c) { EXPECT_EQ(c.NodeNumber, 3); }},
      {"port non-digit", KindPcboardSys, 'p', 125, "C",
       [](const CallerRecord& c) { EXPECT_EQ(c.ComPort, 0); }},
      {"negative minutes left word", KindPcboardSys, 'p', 109, WordBytes(-3),
       [](const CallerRecord& c) { EXPECT_EQ(c.MinutesLeft, -3); }},
      {"high download allowance", KindPcboardSys, 'p', 63, WordBytes(0xFFFF),
       [](const CallerRecord& c) { EXPECT_EQ(c.DownloadByteLimit, -1024); }},
      {"level byte above 127", KindPcboardSys, 'u', 107, "\xFF",
       [](const CallerRecord& c) { EXPECT_EQ(c.SecurityLevel, 255); }},
      {"blank last-call date stays empty", KindPcboardSys, 'u', 87, "      ",
       [](const CallerRecord& c) { EXPECT_EQ(c.LastDateOn, ""); }},
      {"last-call date 15 March 1994", KindUsersSys, 'u', 87, "940315",
       [](const CallerRecord& c) { EXPECT_EQ(c.LastDateOn, "03-15-94"); }},
      {"expert byte other than 1", KindUsersSys, 's', 140, "Y",
       [](const CallerRecord& c) { EXPECT_EQ(c.ExpertMode, "N"); }},
      {"name of eight letters and zero bytes", KindUsersSys, 's', 40,
       std::string("JONATHAN") + std::string(18, '\0'),
       [](const CallerRecord& c) { EXPECT_EQ(c.UserName, "JONATHAN"); }},
      {"zero bytes inside a city", KindUsersSys, 's', 66,
       std::string("EL\0PASO", 7) + std::string(18, '\0'),
       [](const CallerRecord& c) { EXPECT_EQ(c.UserCity, "EL PASO"); }},
      {"messages posted 70000", KindUsersSys, 's', 254, DwordBytes(70000),
       [](const CallerRecord& c) { EXPECT_EQ(c.MessagesPosted, 4464); }},
      {"negative level word", KindUsersSys, 's', 145, WordBytes(-2),
       [](const CallerRecord& c) { EXPECT_EQ(c.SecurityLevel, -2); }},
      {"dword of bytes today above 2^31", KindUsersSys, 's', 154, DwordBytes(0xFFFFFFFE),
       [](const CallerRecord& c) { EXPECT_EQ(c.DailyDownloadBytes, -2); }},
  };
  for (const auto& fc : cases) {
    SCOPED_TRACE(fc.name);
    // Without the reset, a field that the reader failed to set could pass with the value of the
    // case before.
    ResetAllState();
    NodeFiles f;
    std::string& target = fc.file == 'p' ? f.pcbSys : fc.file == 's' ? f.usersSys : f.userFile;
    // Replaces as many bytes as it inserts, so the file keeps its length and later fields stay in
    // place.
    target.replace((fc.file == 'u' ? 400 : 0) + fc.offset, fc.bytes.size(), fc.bytes);
    Place(f, fc.kind);
    Read(fc.kind);
    fc.check(Caller);
  }
}

TEST_F(PcboardTest, PcbdatFromTheEnvironmentWins) {
  NodeFiles f;
  // The PCBOARD.DAT beside the drop file names a user file that does not exist, so reading it by
  // mistake would end in an error.
  f.dat = PcboardDat("node1/no-such-file");
  Place(f, KindPcboardSys);
  dir_.Write("main/PCBOARD.DAT", CrLf(PcboardDat("node1/users")));
  setenv("PCBDAT", (dir_.path() / "main/PCBOARD.DAT").c_str(), 1);
  ReadPcboardSys();
  EXPECT_EQ(Caller.UsersFilePath, "node1/users");
  EXPECT_EQ(Caller.SecurityLevel, 10);
}

TEST_F(PcboardTest, UserFileNamedTheDosWay) {
  NodeFiles f;
  // Drive letter, backslashes, another letter case and a blank DOS would ignore.
  f.dat = PcboardDat("C:node1\\USERS ");
  Place(f, KindUsersSys);
  ReadUsersSys();
  // The record keeps the path exactly as PCBOARD.DAT gives it; the translation to a real file
  // happens only on opening.
  EXPECT_EQ(Caller.UsersFilePath, "C:node1\\USERS ");
  // Under USERS.SYS the scan date comes from the user file alone, so this value proves the file
  // was found.
  EXPECT_EQ(Caller.LastScanDate, "930710");
}

TEST_F(PcboardTest, EmptyConnectSpeedEndsSilently) {
  for (int16_t kind : {KindPcboardSys, KindUsersSys}) {
    SCOPED_TRACE(kind);
    ResetAllState();
    TheConsole().Reset();
    // A copy taken before the read, to show that the reader draws nothing, not even a message.
    const PcScreen before = TheConsole().Screen;
    NodeFiles f;
    f.pcbSys.replace(18, 5, "     ");
    f.dat.clear();  // would be an error, were it read
    Place(f, kind);
    // The error report ends with exit code 0 as well, so only the absent log and the untouched
    // screen tell this quiet end from a failure.
    EXPECT_EQ(ExitCodeOf([&] { Read(kind); }), 0);
    EXPECT_FALSE(dir_.Exists("KELVAN.ERR"));
    EXPECT_TRUE(TheConsole().Screen == before);
    // An empty path shows that the program ended before PCBOARD.DAT was used.
    EXPECT_EQ(Caller.UsersFilePath, "");
  }
}

TEST_F(PcboardTest, ShortPcboardSysBesideUsersSys) {
  NodeFiles f;
  // One byte short of the 128 that the record needs. Under USERS.SYS this gives a message and a
  // pause; when PCBOARD.SYS is itself the drop file, a short one goes to the error report with 62.
  f.pcbSys.resize(127);
  Place(f, KindUsersSys);
  // The message appears at the cursor, so column 10 here is index 9 in the row text checked below,
  // and the message is 25 characters long.
  TheConsole().Screen.Locate(5, 10);
  const double start = clock().Elapsed();
  // The sink has to exist before the reader runs in order to collect its message.
  SyslogSink log;
  EXPECT_EQ(ExitCodeOf([] { ReadUsersSys(); }), 0);
  EXPECT_EQ(RowText(5).substr(9, 25), "Error reading PCBOARD.SYS");
  EXPECT_EQ(TheConsole().Screen.BellCount, 1);
  // The message stays up for at least four seconds of the test clock.
  EXPECT_GE(clock().Elapsed() - start, 4.0);
  EXPECT_FALSE(dir_.Exists("KELVAN.ERR"));
  // No sysop's screen here: the system log is the trace.
  const auto traces = log.Messages();
  // An ASSERT, since the next lines index the first message and must not run on an empty list.
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_NE(traces[0].find(": Error reading PCBOARD.SYS "), std::string::npos) << traces[0];
  EXPECT_NE(traces[0].find("node1/pcboard.sys"), std::string::npos) << traces[0];
}

TEST_F(PcboardTest, ShortPcboardSysWaitEndsOnAKey) {
  NodeFiles f;
  // An empty file counts as short and not as missing, so it takes the same path with message and
  // wait.
  f.pcbSys.clear();
  Place(f, KindUsersSys);
  // The key is already waiting when the pause begins, so the pause ends well before the four
  // seconds.
  TheConsole().PushKey("x");
  const double start = clock().Elapsed();
  EXPECT_EQ(ExitCodeOf([] { ReadUsersSys(); }), 0);
  EXPECT_LT(clock().Elapsed() - start, 1.0);
}

// A damaged or missing file, and the error and location it must be reported with.
struct ErrorCase {
  const char* name;
  int16_t kind;
  std::function<void(NodeFiles&, ScratchDir&)> damage;  // runs after the files are placed
  // In these cases 53 is a missing file, 62 a file that ends too early and 63 a record number of
  // 0.
  int error;
  // Tells which file failed: 50 PCBOARD.SYS, 51 PCBOARD.DAT, 52 the user file, 55 USERS.SYS.
  int location;
};

TEST_F(PcboardTest, DamagedFilesEndThroughTheErrorReport) {
  // Returns the damage step for a table row. The inner function keeps just the pointer to the
  // name, which works because string literals live as long as the program.
  auto removeFile = [](const char* name) {
    return [name](NodeFiles&, ScratchDir& d) { std::filesystem::remove(d.path() / name); };
  };
  // The new content is worked out only when the step runs, from the files that were placed for
  // that case.
  auto writeFile = [](const char* name, std::function<std::string(const NodeFiles&)> bytes) {
    return [name, bytes](NodeFiles& f, ScratchDir& d) { d.Write(name, bytes(f)); };
  };
  const std::vector<ErrorCase> cases = {
      {"PCBOARD.SYS missing", KindPcboardSys, removeFile("node1/pcboard.sys"), 53, 50},
      {"PCBOARD.SYS cut short", KindPcboardSys,
       writeFile("node1/pcboard.sys", [](const NodeFiles& f) { return f.pcbSys.substr(0, 100); }),
       62, 50},
      {"PCBOARD.SYS missing beside USERS.SYS", KindUsersSys, removeFile("node1/pcboard.sys"), 53,
       50},
      {"PCBOARD.DAT missing", KindPcboardSys, removeFile("node1/pcboard.dat"), 53, 51},
      {"PCBOARD.DAT of 118 lines", KindUsersSys,
       writeFile("node1/pcboard.dat",
                 [](const NodeFiles& f) {
                   auto lines = f.dat;
                   lines.pop_back();
                   return CrLf(lines);
                 }),
       62, 51},
      {"user file missing", KindPcboardSys, removeFile("node1/users"), 53, 52},
      {"user record past the end", KindPcboardSys,
       writeFile("node1/pcboard.sys",
                 [](const NodeFiles& f) {
                   // An empty record that takes over the existing bytes, so that Word can patch
                   // them.
                   Record r(0, 0);
                   r.bytes = f.pcbSys;
                   // Record 4 would begin at byte 3 * 400 = 1200, exactly where the user file
                   // ends, so the read finds nothing.
                   return r.Word(23, 4).bytes;
                 }),
       62, 52},
      {"user record cut short", KindUsersSys,
       writeFile("node1/users", [](const NodeFiles& f) { return f.userFile.substr(0, 799); }), 62,
       52},
      {"user record number 0", KindPcboardSys,
       writeFile("node1/pcboard.sys",
                 [](const NodeFiles& f) {
                   Record r(0, 0);
                   r.bytes = f.pcbSys;
                   // Records count from 1, so 0 is refused as a number and not reported as the end
                   // of the file.
                   return r.Word(23, 0).bytes;
                 }),
       63, 52},
      {"USERS.SYS cut short", KindUsersSys,
       writeFile("node1/users.sys", [](const NodeFiles& f) { return f.usersSys.substr(0, 200); }),
       62, 55},
  };
  for (const auto& ec : cases) {
    SCOPED_TRACE(ec.name);
    ResetAllState();
    std::filesystem::remove(dir_.path() / "KELVAN.ERR");
    NodeFiles f;
    Place(f, ec.kind);
    // Must follow Place, which would otherwise write the damaged file whole again.
    ec.damage(f, dir_);
    ExpectErrorEnd([&] { Read(ec.kind); }, ec.error, ec.location);
  }
}

TEST_F(PcboardTest, UsersSysMissing) {
  Place(NodeFiles{}, KindUsersSys);
  std::filesystem::remove(dir_.path() / "node1/users.sys");
  // The same location as a USERS.SYS that is cut short; only the error number differs.
  ExpectErrorEnd([] { ReadUsersSys(); }, 53, 55);
}

// A call: what it changes in the caller record, and the bytes that must then differ in
// each file after the write-back (everything else stays byte for byte).
struct Patch {
  char file;  // 'p' PCBOARD.SYS, 'u' user file (whole file offsets), 's' USERS.SYS
  size_t offset;
  std::string bytes;
};
struct RoundTrip {
  const char* name;
  int16_t kind;
  // Changes what the BBS left, before the files are placed; those changes are part of the expected
  // result as well.
  std::function<void(NodeFiles&)> setup;
  // Runs between the read and the write-back and stands for what happens during the call: edits to
  // Caller or Time, or time passing on the clock.
  std::function<void(ManualClock&)> call;
  std::vector<Patch> expected;
};

// What every write-back under USERS.SYS changes: the updated byte, the time of the call
// (10:20) and the day number of the expiration date (1 March 1994 is 34393).
std::vector<Patch> UsersSysStamp(std::vector<Patch> more = {}) {
  // 34393 is above 32767 but still fits the two bytes, as 59 86. Case-specific patches are added
  // after these and applied in order.
  std::vector<Patch> p = {{'s', 39, "\x01"}, {'s', 134, "10:20 "}, {'s', 222, WordBytes(34393)}};
  p.insert(p.end(), more.begin(), more.end());
  return p;
}

// What every write-back under PCBOARD.SYS changes: the language " SP " goes back trimmed.
std::vector<Patch> PcbSysStamp(std::vector<Patch> more = {}) {
  // The field is four characters wide, so the trimmed text gets its blanks at the end.
  std::vector<Patch> p = {{'p', 80, "SP  "}};
  p.insert(p.end(), more.begin(), more.end());
  return p;
}

// Each case reads the files, makes its changes, writes back and compares all three files whole.
// Fields whose value did not change keep their bytes even where the reader trimmed them, but flags
// and the graphics letter go back in one fixed form.
TEST_F(PcboardTest, WriteBackChangesOnlyTheNamedFields) {
  auto none = [](NodeFiles&) {};
  const std::vector<RoundTrip> cases = {
      {"PCBOARD.SYS, nothing changed but the language trimmed", KindPcboardSys, none,
       [](ManualClock&) {}, PcbSysStamp()},
      {"PCBOARD.SYS, letter forms of the BBS go back in the written form",
       KindPcboardSys,
       [](NodeFiles& f) {
         f.pcbSys.replace(2, 2, "0 ");
         f.pcbSys.replace(4, 2, "00");
         f.pcbSys.replace(11, 1, "y");
         // A small y is read as no, so it goes back as N and not as Y.
         f.pcbSys.replace(80, 4, " EN ");
       },
       [](ManualClock&) {},
       {{'p', 2, " 0"}, {'p', 4, " 0"}, {'p', 11, "N"}, {'p', 80, "EN  "}}},
      {"USERS.SYS, letter forms go back written, the language as read", KindUsersSys,
       [](NodeFiles& f) {
         f.pcbSys.replace(6, 2, "0 ");
         f.pcbSys.replace(11, 1, "n");
         // Under USERS.SYS the blanks around the language stay, so this case expects no patch at
         // offset 80.
         f.pcbSys.replace(80, 4, " EN ");
       },
       [](ManualClock&) {}, UsersSysStamp({{'p', 6, " 0"}, {'p', 11, "N"}})},
      {"PCBOARD.SYS, demoted after three minutes, display off", KindPcboardSys, none,
       [](ManualClock& clock) {
         // Three minutes move the minutes used from 20 to 23 and the minutes left from 55 to 52.
         clock.Advance(180);
         Caller.SecurityLevel = 5;
         Caller.LocalDisplay = 0;
       },
       PcbSysStamp({{'u', 400 + 107, "\x05"},
                    {'p', 0, " 0"},
                    {'p', 54, WordBytes(23)},
                    {'p', 109, WordBytes(52)}})},
      {"PCBOARD.SYS, every other field",
       KindPcboardSys,
       none,
       [](ManualClock&) {
         CallerRecord& c = Caller;
         // Cut to the 24 characters of the field, which leaves a blank as the last one.
         c.UserCity = "A CITY FAR TOO LONG FOR THE FIELD";
         c.DataPhone = "555";
         c.HomePhone = "";
         // Goes back to the file in its six-digit form, 940315.
         c.LastDateOn = "03-15-94";
         c.ExpertMode = "N";
         c.Protocol = "X";
         c.LastScanDate = "940314";
         c.TimesOn = 121;
         c.PageLength = 0;
         c.TotalUploads = 70000;  // only the low 16 bits fit
         c.TotalDownloads = -1;
         c.UserComment = "NEW";
         c.ExpirationDate = "951231";
         c.PrinterOn = -1;
         c.PageBell = -1;
         c.CallerAlarm = 0;
         c.SysopNext = "N";
         c.GraphicsText = "N";
         c.NodeChatStatus = "A";
         // The file holds whole units of 1024 bytes, so the extra 1023 are dropped and 600 is
         // written.
         c.DownloadByteLimit = 600 * 1024 + 1023;
         c.LanguageText = "  FR ";
       },
       {{'u', 400 + 25, "A CITY FAR TOO LONG FOR "},
        {'u', 400 + 61, "555          "},
        {'u', 400 + 74, std::string(13, ' ')},
        {'u', 400 + 87, "940315"},
        {'u', 400 + 98, "N"},
        {'u', 400 + 99, "X"},
        {'u', 400 + 101, "940314"},
        {'u', 400 + 108, WordBytes(121)},
        {'u', 400 + 110, std::string(1, '\0')},
        {'u', 400 + 111, WordBytes(70000 - 65536)},
        {'u', 400 + 113, WordBytes(-1)},
        {'u', 400 + 123, "NEW" + std::string(27, ' ')},
        {'u', 400 + 185, "951231"},
        {'p', 2, "-1"},
        {'p', 4, "-1"},
        {'p', 6, " 0"},
        {'p', 8, "N"},
        {'p', 11, "N"},
        {'p', 12, "A"},
        {'p', 63, WordBytes(600)},
        {'p', 80, "FR  "}}},
      {"PCBOARD.SYS padded with zero bytes keeps them", KindPcboardSys,
       [](NodeFiles& f) { f.userFile.replace(400 + 123, 30, std::string(30, '\0')); },
       [](ManualClock&) { Caller.SecurityLevel = 11; }, PcbSysStamp({{'u', 400 + 107, "\x0B"}})},
      // Read trimmed, these would come back blank-padded if written again unchanged.
      {"PCBOARD.SYS, text fields the BBS did not pad with blanks keep their bytes", KindPcboardSys,
       [](NodeFiles& f) {
         f.userFile.replace(400 + 25, 24, "  OLD TOWN" + std::string(14, '\0'));
         // The length 13 is needed because the text holds zero bytes; without it the string would
         // stop at the first one and the field would come out short.
         f.userFile.replace(400 + 61, 13, std::string(" 555-0199\0\0\0\0", 13));
         f.userFile.replace(400 + 123, 30, " SEE NOTES" + std::string(20, '\0'));
       },
       [](ManualClock&) { Caller.SecurityLevel = 11; }, PcbSysStamp({{'u', 400 + 107, "\x0B"}})},
      {"USERS.SYS, nothing changed", KindUsersSys, none, [](ManualClock&) {}, UsersSysStamp()},
      {"USERS.SYS, promoted, sysop gave five minutes", KindUsersSys, none,
       [](ManualClock&) {
         Caller.SecurityLevel = 20;
         // A negative adjustment gives time: the minutes left rise from 55 to 60 and the elapsed
         // time drops from 30 to 25.
         Time.TimeAdjust = -5;
       },
       UsersSysStamp({{'u', 400 + 107, "\x14"},
                      {'s', 145, WordBytes(20)},
                      {'s', 220, WordBytes(25)},
                      {'p', 109, WordBytes(60)}})},
      {"USERS.SYS, language kept, counters written", KindUsersSys, none,
       [](ManualClock&) {
         CallerRecord& c = Caller;
         c.LanguageText = "FR";
         c.MessagesPosted = 5;
         // Read as 16 bits but written as a full four-byte number, so -1 fills all four bytes with
         // FF.
         c.MessagesRead = -1;
         c.DailyDownloadBytes = 1;
         c.TotalUploadBytes = -2;
         c.TotalDownloadBytes = 7;
         c.UsersSysFlagByte = 2;
         c.LastConference = 9;
         c.PageLength = 24;
         c.Protocol = "G";
       },
       UsersSysStamp({{'u', 400 + 110, "\x18"},
                      {'u', 400 + 99, "G"},
                      {'s', 141, "G"},
                      {'s', 149, "\x18"},
                      {'s', 154, DwordBytes(1)},
                      {'s', 226, WordBytes(9)},
                      {'s', 228, DwordBytes(7)},
                      {'s', 232, DwordBytes(-2)},
                      {'s', 236, "\x02"},
                      {'s', 250, DwordBytes(-1)},
                      {'s', 254, DwordBytes(5)}})},
      {"USERS.SYS without an expiration date keeps the day number",
       KindUsersSys,
       [](NodeFiles& f) { f.userFile.replace(400 + 185, 6, "000000"); },
       [](ManualClock&) {},
       {{'s', 39, "\x01"}, {'s', 134, "10:20 "}}},
  };
  for (const auto& rt : cases) {
    SCOPED_TRACE(rt.name);
    ResetAllState();
    // Set anew for each case because one of them moves the clock. The 30 seconds do not show in
    // the stamp, which stays 10:20.
    clock().Set(DateTime{1994, 3, 15, 10, 20, 30, 0});
    Time.DoorStartMinute = 620;
    NodeFiles f;
    rt.setup(f);
    Place(f, rt.kind);
    Read(rt.kind);
    rt.call(clock());
    WRITEBACK();

    // Starts from the files as placed, so any byte without a patch must come back unchanged, the
    // pattern bytes included.
    NodeFiles want = f;
    for (const auto& p : rt.expected) {
      std::string& target = p.file == 'p'   ? want.pcbSys
                            : p.file == 's' ? want.usersSys
                                            : want.userFile;
      target.replace(p.offset, p.bytes.size(), p.bytes);
    }
    EXPECT_EQ(dir_.Read("node1/pcboard.sys"), want.pcbSys);
    EXPECT_EQ(dir_.Read("node1/users"), want.userFile);
    EXPECT_EQ(dir_.Read("node1/users.sys"), want.usersSys);
    EXPECT_FALSE(dir_.Exists("KELVAN.ERR"));
  }
}

// A value that does not fit its field stops the write-back before any file is touched.
TEST_F(PcboardTest, ValueThatDoesNotFitLeavesEveryFileAsItWas) {
  struct Case {
    const char* name;
    int16_t kind;
    std::function<void()> change;
    // 9931 is reported for the user file and 9933 for USERS.SYS. A level of -1 gives 9931 even
    // under USERS.SYS, whose own level word can hold negative numbers, because the user file keeps
    // the level in a single byte.
    int location;
  };
  const std::vector<Case> cases = {
      {"level 256 in the user file's byte", KindPcboardSys, [] { Caller.SecurityLevel = 256; },
       9931},
      {"negative level", KindUsersSys, [] { Caller.SecurityLevel = -1; }, 9931},
      {"flag byte of USERS.SYS", KindUsersSys,
       [] {
         Caller.SecurityLevel = 20;  // would land in the user file, were it written first
         Caller.UsersSysFlagByte = 300;
       },
       9933},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ResetAllState();
    std::filesystem::remove(dir_.path() / "KELVAN.ERR");
    NodeFiles f;
    Place(f, tc.kind);
    Read(tc.kind);
    // The value is spoiled only after a good read, so the failure can come from the write-back
    // alone.
    tc.change();
    // Outside the byte's range: "Illegal Function Call", not an arithmetic overflow.
    ExpectErrorEnd([] { WRITEBACK(); }, 5, tc.location);
    EXPECT_EQ(dir_.Read("node1/pcboard.sys"), f.pcbSys);
    EXPECT_EQ(dir_.Read("node1/users"), f.userFile);
    EXPECT_EQ(dir_.Read("node1/users.sys"), f.usersSys);
  }
}

TEST_F(PcboardTest, UserFileGoneBeforeTheWriteBack) {
  NodeFiles f;
  Place(f, KindPcboardSys);
  ReadPcboardSys();
  // The level is kept in the user file, so this change gives the write-back something to put
  // there.
  Caller.SecurityLevel = 5;
  std::filesystem::remove(dir_.path() / "node1/users");
  ExpectErrorEnd([] { WRITEBACK(); }, 53, 9931);
  EXPECT_FALSE(dir_.Exists("node1/users"));  // not created anew
  // The trimmed language would have changed this file, so equal bytes show that the write-back
  // stopped before reaching it.
  EXPECT_EQ(dir_.Read("node1/pcboard.sys"), f.pcbSys);
}

// Day 1 is 1 January 1900 and two-digit years belong to the 1900s. For 1 March 1994: 94 * 365 =
// 34310, plus 23 leap days from 1904 to 1992, plus 31 + 28 + 1 = 60, gives 34393. 1900 has no leap
// day, so its last day is 365.
TEST(DayNumber, KnownDates) {
  struct Case {
    const char* yymmdd;
    long day;
  };
  const Case cases[] = {
      {"940301", 34393},  // 1 March 1994
      {"000101", 1},      // 1 January 1900
      {"001231", 365},   {"010101", 366},   {"930715", 34164},
      {"991231", 36524}, {"920301", 33663},  // a leap year from March on
  };
  for (const auto& c : cases) EXPECT_EQ(DayNumber(c.yymmdd), c.day) << c.yymmdd;
}

}  // namespace
