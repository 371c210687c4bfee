// PCBoard: the binary PCBOARD.SYS record (128 bytes), the USERS.SYS record (258 bytes), the
// caller's 400-byte record of the BBS user file, and PCBOARD.DAT, whose line 29 names that
// user file.  The readers keep each record as a byte image in the caller record; the
// writers change only their named fields in those images and write them back in place.
//
// Every number is little-endian and is taken apart and put together byte by byte, never
// through a packed struct.  Offsets of the fields used here:
//
//   PCBOARD.SYS   0 display flag "-1"/" 0"   2 printer   4 page bell   6 caller alarm
//                 8 sysop next   9 error corrected flag   11 graphics letter   12 node chat
//                 18 connect speed (5)   23 user record (word)   25 first name (15)
//                 52 logon minute (word)   54 minutes used (word)   56 logon time hh:mm
//                 63 download allowance in K (word)   80 language (4)   84 full name (25)
//                 109 minutes left (word)   111 node number (byte)   125 port digit
//   user file     25 city (24)   61 data phone (13)   74 home phone (13)   87 last call
//                 yymmdd   98 expert   99 protocol   101 last scan yymmdd   107 level
//                 (byte)   108 calls (word)   110 page length (byte)   111 uploads (word)
//                 113 downloads (word)   123 comment (30)   185 expiration yymmdd
//   USERS.SYS     39 updated byte   40 name (26, zero-padded)   66 city (25, zero-padded)
//                 104 data phone (14)   118 home phone (14)   134 time of last call (6)
//                 140 expert byte   141 protocol   145 level (word)   147 calls (word)
//                 149 page length (byte)   150 uploads (word)   152 downloads (word)
//                 154 bytes today (dword)   158 comment (31, zero-padded)   220 minutes
//                 today (word)   222 expiration day number (word)   226 last conference
//                 (word)   228 bytes down (dword)   232 bytes up (dword)   236 flag byte
//                 250 messages read (dword)   254 messages posted (dword)
//
// A field the call did not change keeps the bytes the BBS wrote: its padding and the high
// half of a 32-bit counter the record holds only 16 bits of.  The flags, the graphics
// letter and the language of PCBOARD.SYS always go back in their written forms ("-1" or
// " 0", "Y" or "N", the language trimmed).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "dropfiles/reader_helpers.h"
#include "dropfiles/readers.h"
#include "dropfiles/text_fields.h"
#include "dropfiles/writers.h"
#include "output/errorreport.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/errors.h"

namespace {

constexpr int PcbSysLength = 128;
constexpr int UserFileLength = 400;
constexpr int UsersSysLength = 258;
constexpr int PcboardDatLines = 119;
constexpr int UsersFileLine = 29;

// Error numbers of the record checks.
constexpr int IllegalFunctionCall = 5, PastEnd = 62;

// ---- Byte images ----

template <size_t N>
int16_t Word(const std::array<uint8_t, N>& r, size_t off) {
  return static_cast<int16_t>(static_cast<uint16_t>(r[off] | (r[off + 1] << 8)));
}

template <size_t N>
int32_t Dword(const std::array<uint8_t, N>& r, size_t off) {
  uint32_t v = static_cast<uint32_t>(r[off]) | static_cast<uint32_t>(r[off + 1]) << 8 |
               static_cast<uint32_t>(r[off + 2]) << 16 | static_cast<uint32_t>(r[off + 3]) << 24;
  return static_cast<int32_t>(v);
}

template <size_t N>
std::string Bytes(const std::array<uint8_t, N>& r, size_t off, size_t len) {
  return std::string(reinterpret_cast<const char*>(r.data()) + off, len);
}

// The low 16 bits of a value.
template <size_t N>
void PutWord(std::array<uint8_t, N>& r, size_t off, int64_t value) {
  const auto v = static_cast<uint16_t>(value & 0xFFFF);
  r[off] = static_cast<uint8_t>(v & 0xFF);
  r[off + 1] = static_cast<uint8_t>(v >> 8);
}

template <size_t N>
void PutDword(std::array<uint8_t, N>& r, size_t off, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) r[off + i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

// One byte holding 0..255; a value outside that range is refused, as a value outside an
// operation's range (not an arithmetic overflow).
template <size_t N>
void PutByte(std::array<uint8_t, N>& r, size_t off, int32_t value) {
  if (value < 0 || value > 255) ThrowDosError(IllegalFunctionCall);
  r[off] = static_cast<uint8_t>(value);
}

template <size_t N>
void PutBytes(std::array<uint8_t, N>& r, size_t off, const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) r[off + i] = static_cast<uint8_t>(bytes[i]);
}

// A text cut to len or padded with blanks.
std::string Fixed(const std::string& value, size_t len) {
  std::string out = LeftText(value, len);
  out.resize(len, ' ');
  return out;
}

// ---- How a field's bytes read ----

int16_t FlagOf(const std::string& two) {
  return two == "-1" ? -1 : 0;
}

std::string GraphicsOf(const std::string& letter) {
  return letter == "Y" ? "Y" : "N";
}

// Zero-padded texts of USERS.SYS: zero bytes become blanks, then trimmed.
std::string ZeroPadded(std::string s) {
  for (char& c : s)
    if (c == '\0') c = ' ';
  return TrimBlanks(s);
}

// yymmdd becomes mm-dd-yy.  A blank date stays empty, so that it goes back blank.
std::string DateOfYymmdd(const std::string& text) {
  const std::string d = TrimBlanks(text);
  if (d.empty()) return "";
  auto mid = [&](size_t from) { return from < d.size() ? d.substr(from, 2) : std::string(); };
  std::string out = mid(2);
  out.append("-");
  out.append(mid(4));
  out.append("-");
  out.append(mid(0));
  return out;
}

// mm-dd-yy becomes yymmdd.
std::string YymmddOfDate(const std::string& d) {
  auto mid = [&](size_t from) { return from < d.size() ? d.substr(from, 2) : std::string(); };
  std::string out = mid(6);
  out.append(mid(0));
  out.append(mid(3));
  return out;
}

int16_t DigitValue(uint8_t c) {
  return c >= '0' && c <= '9' ? static_cast<int16_t>(c - '0') : 0;
}

// ---- Writing a field unless it already holds the value ----

template <size_t N>
void PutText(std::array<uint8_t, N>& r, size_t off, size_t len, const std::string& value) {
  if (TrimBlanks(Bytes(r, off, len)) == TrimBlanks(LeftText(value, len))) return;
  PutBytes(r, off, Fixed(value, len));
}

// A flag always goes back as "-1" or " 0", whatever form the BBS wrote it in.
template <size_t N>
void PutFlag(std::array<uint8_t, N>& r, size_t off, int16_t value) {
  PutBytes(r, off, Fixed(StrNumber(value), 2));
}

template <size_t N>
void PutDate(std::array<uint8_t, N>& r, size_t off, const std::string& mmddyy) {
  if (DateOfYymmdd(Bytes(r, off, 6)) == mmddyy) return;
  PutBytes(r, off, Fixed(YymmddOfDate(mmddyy), 6));
}

// A 32-bit counter of which the record keeps only the low 16 bits.
template <size_t N>
void PutCounter(std::array<uint8_t, N>& r, size_t off, int16_t value) {
  if (static_cast<int16_t>(Dword(r, off) & 0xFFFF) == value) return;
  PutDword(r, off, value);
}

// ---- Paths ----

bool IsDigitText(const std::string& s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A file beside the USERS.SYS drop file: its name replaces the last 9 characters.
std::string BesideUsersSys(const std::string& dropFilePath, const std::string& name) {
  const size_t keep = dropFilePath.size() >= 9 ? dropFilePath.size() - 9 : 0;
  std::string path = dropFilePath.substr(0, keep);
  path.append(name);
  return path;
}

// PCBOARD.DAT: named by PCBDAT, else the one beside the drop file.
std::string PcboardDatPath() {
  const CallerRecord& c = Caller;
  std::string path = ENVIRON("PCBDAT");
  if (path.empty()) {
    if (c.DropFileKind == KindUsersSys) {
      path = BesideUsersSys(c.DropFilePath, "PCBOARD.DAT");
    } else {
      path = TrimBlanks(c.DropFilePath);
      path = path.substr(0, path.size() >= 3 ? path.size() - 3 : 0);
      path.append("DAT");
    }
  }
  return ResolvePath(path);
}

// DOS ignores blanks at the end of a file name; PCBOARD.DAT lines may carry them.
std::string UserFileOnDisk() {
  std::string path = Caller.UsersFilePath;
  while (!path.empty() && path.back() == ' ') path.pop_back();
  return ResolvePath(path);
}

// Record recNo of a file, whole: a record cut short is a damaged file, not zero bytes,
// so that nothing invented is ever written back over it.
template <size_t N>
void ReadWholeRecord(const std::string& path, int recNo, std::array<uint8_t, N>& into) {
  const std::vector<uint8_t> bytes =
      ReadRecord(path, static_cast<int>(N), recNo, /*zeroFillShort=*/false);
  if (bytes.size() != N) ThrowDosError(PastEnd);
  for (size_t i = 0; i < N; ++i) into[i] = bytes[i];
}

template <size_t N>
void WriteImage(const std::string& path, int recNo, const std::array<uint8_t, N>& image) {
  WriteRecord(WritingTo(path), static_cast<int>(N), recNo,
              std::vector<uint8_t>(image.begin(), image.end()));
}

template <size_t N>
void WriteUserFileImage(const std::array<uint8_t, N>& image) {
  NamedBy byPcboardDat(PcboardDatPath());
  WriteImage(UserFileOnDisk(), Caller.UserRecord, image);
}

// ---- Readers ----

// The PCBOARD.SYS fields both kinds take; full also takes the full name, the minutes used
// and the language, which USERS.SYS gives better or not at all.
void TakePcbSys(bool full) {
  CallerRecord& c = Caller;
  const auto& r = c.PcbSysRecord;
  c.ConnectSpeed = UpperCase(TrimBlanks(Bytes(r, 18, 5)));
  // The BBS leaves the speed empty when no caller is on the node: nothing to do.
  if (c.ConnectSpeed.empty()) EndProgram(0);
  c.LocalDisplay = FlagOf(Bytes(r, 0, 2));
  c.PrinterOn = FlagOf(Bytes(r, 2, 2));
  c.PageBell = FlagOf(Bytes(r, 4, 2));
  c.CallerAlarm = FlagOf(Bytes(r, 6, 2));
  c.SysopNext = TrimBlanks(Bytes(r, 8, 1));
  c.ErrorCorrected = Bytes(r, 9, 2) == "-1" ? 1 : 0;
  c.GraphicsText = GraphicsOf(Bytes(r, 11, 1));
  c.GraphicsMode = c.GraphicsText == "Y" ? -1 : 0;
  c.NodeChatStatus = Bytes(r, 12, 1);
  c.UserRecord = Word(r, 23);
  c.UserFirstName = TrimBlanks(Bytes(r, 25, 15));
  c.LogonMinute = Word(r, 52);
  if (full) c.MinutesUsed = Word(r, 54);
  c.LogonTime = Bytes(r, 56, 5);
  c.DownloadByteLimit = static_cast<int32_t>(Word(r, 63)) * 1024;
  if (full) c.UserName = TrimBlanks(Bytes(r, 84, 25));
  c.MinutesLeft = Word(r, 109);
  c.NodeNumber = r[111];
  c.ComPort = DigitValue(r[125]);
  if (full) c.LanguageText = Bytes(r, 80, 4);
}

// The dates every kind takes from the user-file record.
void TakeUserFileDates() {
  CallerRecord& c = Caller;
  const auto& r = c.UserFileRecord;
  c.LastScanDate = Bytes(r, 101, 6);
  c.ExpirationDate = Bytes(r, 185, 6);
  c.LastDateOn = DateOfYymmdd(Bytes(r, 87, 6));
}

void TakeUserFile() {
  CallerRecord& c = Caller;
  const auto& r = c.UserFileRecord;
  c.UserCity = TrimBlanks(Bytes(r, 25, 24));
  c.DataPhone = TrimBlanks(Bytes(r, 61, 13));
  c.HomePhone = TrimBlanks(Bytes(r, 74, 13));
  c.ExpertMode = Bytes(r, 98, 1);
  c.Protocol = Bytes(r, 99, 1);
  c.SecurityLevel = r[107];
  c.TimesOn = Word(r, 108);
  c.PageLength = r[110];
  c.TotalUploads = Word(r, 111);
  c.TotalDownloads = Word(r, 113);
  c.UserComment = TrimBlanks(Bytes(r, 123, 30));
  TakeUserFileDates();
}

void TakeUsersSys() {
  CallerRecord& c = Caller;
  const auto& r = c.UsersSysRecord;
  c.UserName = ZeroPadded(Bytes(r, 40, 26));
  c.UserCity = ZeroPadded(Bytes(r, 66, 25));
  c.DataPhone = TrimBlanks(Bytes(r, 104, 14));
  c.HomePhone = TrimBlanks(Bytes(r, 118, 14));
  c.ExpertMode.assign(1, r[140] == 1 ? 'Y' : 'N');
  c.Protocol = Bytes(r, 141, 1);
  c.SecurityLevel = Word(r, 145);
  c.TimesOn = Word(r, 147);
  c.PageLength = r[149];
  c.TotalUploads = Word(r, 150);
  c.TotalDownloads = Word(r, 152);
  c.DailyDownloadBytes = Dword(r, 154);
  c.UserComment = ZeroPadded(Bytes(r, 158, 31));
  c.ElapsedTimeOn = Word(r, 220);
  c.LastConference = Word(r, 226);
  c.TotalDownloadBytes = Dword(r, 228);
  c.TotalUploadBytes = Dword(r, 232);
  c.UsersSysFlagByte = r[236];
  c.MessagesRead = static_cast<int16_t>(Dword(r, 250) & 0xFFFF);
  c.MessagesPosted = static_cast<int16_t>(Dword(r, 254) & 0xFFFF);
  c.PostCountRead = true;
}

// ---- Writers ----

// The caller's user-file record with the call's values in it.
std::array<uint8_t, UserFileLength> UserFileImage() {
  const CallerRecord& c = Caller;
  auto r = c.UserFileRecord;
  PutText(r, 25, 24, c.UserCity);
  PutText(r, 61, 13, c.DataPhone);
  PutText(r, 74, 13, c.HomePhone);
  PutDate(r, 87, c.LastDateOn);
  PutText(r, 98, 1, c.ExpertMode);
  PutText(r, 99, 1, c.Protocol);
  PutText(r, 101, 6, c.LastScanDate);
  PutByte(r, 107, c.SecurityLevel);
  PutWord(r, 108, c.TimesOn);
  PutByte(r, 110, c.PageLength);
  PutWord(r, 111, c.TotalUploads);
  PutWord(r, 113, c.TotalDownloads);
  PutText(r, 123, 30, c.UserComment);
  PutText(r, 185, 6, c.ExpirationDate);
  return r;
}

// PCBOARD.SYS with the call's values; withLanguage writes the language text back too.
std::array<uint8_t, PcbSysLength> PcbSysImage(bool withLanguage) {
  const CallerRecord& c = Caller;
  auto r = c.PcbSysRecord;
  PutFlag(r, 0, c.LocalDisplay);
  PutFlag(r, 2, c.PrinterOn);
  PutFlag(r, 4, c.PageBell);
  PutFlag(r, 6, c.CallerAlarm);
  PutText(r, 8, 1, c.SysopNext);
  PutBytes(r, 11, Fixed(c.GraphicsText, 1));  // "Y" or "N", as it was read
  PutText(r, 12, 1, c.NodeChatStatus);
  PutWord(r, 54, c.MinutesUsed);
  PutWord(r, 63, c.DownloadByteLimit / 1024);
  if (withLanguage) PutBytes(r, 80, Fixed(TrimBlanks(c.LanguageText), 4));
  PutWord(r, 109, Time.TimeLeft);
  return r;
}

// Six digits with a month 01..12: a date the day number can be taken of.
bool IsDayNumberDate(const std::string& yymmdd) {
  if (yymmdd.size() != 6 || !IsDigitText(yymmdd)) return false;
  const int month = (yymmdd[2] - '0') * 10 + (yymmdd[3] - '0');
  return month >= 1 && month <= 12;
}

std::array<uint8_t, UsersSysLength> UsersSysImage() {
  const CallerRecord& c = Caller;
  auto r = c.UsersSysRecord;
  r[39] = 1;  // tells the BBS to take the record over
  PutBytes(r, 134, Fixed(ClockHhMm(), 6));
  PutText(r, 141, 1, c.Protocol);
  PutWord(r, 145, c.SecurityLevel);
  PutByte(r, 149, c.PageLength);
  PutWord(r, 150, c.TotalUploads);
  PutWord(r, 152, c.TotalDownloads);
  PutDword(r, 154, c.DailyDownloadBytes);
  PutWord(r, 220, static_cast<int32_t>(c.ElapsedTimeOn) + Time.TimeAdjust);
  // No expiration ("000000", blanks): the BBS's own day number stays.
  if (IsDayNumberDate(c.ExpirationDate)) PutWord(r, 222, DayNumber(c.ExpirationDate));
  PutWord(r, 226, c.LastConference);
  PutDword(r, 228, c.TotalDownloadBytes);
  PutDword(r, 232, c.TotalUploadBytes);
  PutByte(r, 236, c.UsersSysFlagByte);
  PutCounter(r, 250, c.MessagesRead);
  PutCounter(r, 254, c.MessagesPosted);
  return r;
}

// Cumulative days to the first of each month, without leap days.
constexpr int DaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

}  // namespace

void ReadPcboardSys() {
  TRAP(ReaderLocation::PcboardSys, [] {
    CallerRecord& c = Caller;
    c.DropFileKind = KindPcboardSys;
    CheckDropFile(c.DropFilePath, ReaderLocation::PcboardSys);
    ReadWholeRecord(ResolvePath(c.DropFilePath), 1, c.PcbSysRecord);
    TakePcbSys(/*full=*/true);
    ReadPcboardDat();
    ReadUserFileRecord();
    TakeUserFile();
  });
}

void ReadUsersSys() {
  TRAP(ReaderLocation::UsersSys, [] {
    CallerRecord& c = Caller;
    c.DropFileKind = KindUsersSys;
    const std::string pcbSys = ResolvePath(BesideUsersSys(c.DropFilePath, "PCBOARD.SYS"));
    Err.ErrorLine = ReaderLocation::PcboardSys;
    if (FileLength(pcbSys) < PcbSysLength) {
      Console& con = TheConsole();
      con.Bell();
      con.Print("Error reading PCBOARD.SYS");
      TraceLocalNotice("Error reading PCBOARD.SYS " + pcbSys);
      WaitSecondsOrKey(4);
      EndProgram(0);
    }
    ReadWholeRecord(pcbSys, 1, c.PcbSysRecord);
    TakePcbSys(/*full=*/false);
    ReadPcboardDat();
    ReadUserFileRecord();
    TakeUserFileDates();
    Err.ErrorLine = ReaderLocation::UsersSys;
    ReadWholeRecord(ResolvePath(c.DropFilePath), 1, c.UsersSysRecord);
    TakeUsersSys();
  });
}

void ReadPcboardDat() {
  TRAP(ReaderLocation::PcboardDat, [] {
    CallerRecord& c = Caller;
    TextReader file(PcboardDatPath());
    // Read without end tests: a PCBOARD.DAT of fewer lines is a damaged one.
    for (int n = 1; n <= PcboardDatLines; ++n) {
      std::string line = file.ReadLine();
      if (n == UsersFileLine) c.UsersFilePath = std::move(line);
    }
  });
}

void ReadUserFileRecord() {
  TRAP(ReaderLocation::UserFile, [] {
    // The users file is PCBOARD.DAT's word: used with the rights of its owner.
    NamedBy byPcboardDat(PcboardDatPath());
    ReadWholeRecord(UserFileOnDisk(), Caller.UserRecord, Caller.UserFileRecord);
  });
}

long DayNumber(const std::string& yymmdd) {
  auto two = [&](size_t from) {
    return from < yymmdd.size() ? NumberInt16(yymmdd.substr(from, 2)) : int16_t{0};
  };
  const long year = 1900 + two(0);
  const int month = two(2);
  const long day = two(4);
  const long monthDays = month >= 1 && month <= 12 ? DaysBeforeMonth[month - 1] : 0;
  return (year * 36525 - 69397500) / 100 + day + monthDays;
}

void PUTPCBSYS() {
  TRAP(WriterLocation::PcboardSys, [] {
    CallerRecord& c = Caller;
    // Every image is made before any file is touched, so that a value that does not fit
    // leaves all of them as the BBS wrote them.
    Err.ErrorLine = WriterLocation::UserFile;
    const auto user = UserFileImage();
    Err.ErrorLine = WriterLocation::PcboardSys;
    const auto pcb = PcbSysImage(/*withLanguage=*/true);

    Err.ErrorLine = WriterLocation::UserFile;
    WriteUserFileImage(user);
    c.UserFileRecord = user;
    Err.ErrorLine = WriterLocation::PcboardSys;
    WriteImage(ResolvePath(c.DropFilePath), 1, pcb);
    c.PcbSysRecord = pcb;
  });
}

void PUTUSERSSYS() {
  TRAP(WriterLocation::UsersSys, [] {
    CallerRecord& c = Caller;
    Err.ErrorLine = WriterLocation::UserFile;
    const auto user = UserFileImage();
    Err.ErrorLine = WriterLocation::PcboardSys;
    const auto pcb = PcbSysImage(/*withLanguage=*/false);
    Err.ErrorLine = WriterLocation::UsersSys;
    const auto users = UsersSysImage();

    Err.ErrorLine = WriterLocation::UserFile;
    WriteUserFileImage(user);
    c.UserFileRecord = user;
    Err.ErrorLine = WriterLocation::PcboardSys;
    WriteImage(ResolvePath(BesideUsersSys(c.DropFilePath, "PCBOARD.SYS")), 1, pcb);
    c.PcbSysRecord = pcb;
    Err.ErrorLine = WriterLocation::UsersSys;
    WriteImage(ResolvePath(c.DropFilePath), 1, users);
    c.UsersSysRecord = users;
  });
}
