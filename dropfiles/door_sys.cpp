// DOOR.SYS (52 lines) and USERINFO.DAT (19 lines): the readers and the writers.  Both
// formats are read trimmed; the writers put back the same lines from the same fields, so
// a file read and written unchanged differs only in the level and the minutes left.
#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "dropfiles/reader_helpers.h"
#include "dropfiles/readers.h"
#include "dropfiles/writers.h"
#include "output/errorreport.h"
#include "platform/dos/clock.h"
#include "platform/dos/dos.h"

namespace {

constexpr int DoorSysLines = 52;
constexpr int UserInfoLines = 19;

// "COM1:" .. "COM4:" exactly; anything else is no port.
int16_t PortOfName(const std::string& name) {
  if (name.size() == 5 && name.compare(0, 3, "COM") == 0 && name[3] >= '1' && name[3] <= '4' &&
      name[4] == ':')
    return static_cast<int16_t>(name[3] - '0');
  return 0;
}

// DOOR.SYS writes its date of last call as mm/dd/yy, mm-dd-yy or mm-dd-yyyy; the record
// keeps mm-dd-yy.  An empty line stays empty, so that it is written back empty.
std::string DoorSysDate(const std::string& line) {
  if (line.empty()) return "";
  std::string month = line.substr(0, 2);
  std::string day = line.size() > 3 ? line.substr(3, 2) : "";
  std::string year = line.size() > 2 ? line.substr(line.size() - 2) : line;
  return month + "-" + day + "-" + year;
}

int16_t FlagYes(const std::string& line) {
  return line == "Y" ? -1 : 0;
}
int16_t CorrectedYes(const std::string& line) {
  return line == "Y" ? 1 : 0;
}
const char* YesNo(bool condition) {
  return condition ? "Y" : "N";
}

std::string LeftTrimBlanks(const std::string& s) {
  size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? "" : s.substr(first);
}

// Whether the record holds anything from lines 35 to 52.  The logon time does not count:
// the reader fills it from the clock when the file has none.
bool HoldsLongFormData(const CallerRecord& c) {
  for (const std::string* text :
       {&c.DoorSysSysopName, &c.UserAlias, &c.EventTime, &c.DoorSysLine39, &c.RecordLockingText,
        &c.LastScanDate, &c.LastCallTime, &c.UserComment})
    if (!text->empty()) return true;
  return c.ErrorCorrected == 1 || c.DefaultColor != 0 || c.TimeCredits != 0 ||
         c.DailyFileLimit != 0 || c.FilesToday != 0 || c.TotalKUploaded != 0 ||
         c.TotalKDownloaded != 0 || c.DoorsOpened != 0 || c.MessagesPosted != 0;
}

// A whole file of CR LF lines.
class LineBuilder {
 public:
  template <class T>
  LineBuilder& operator<<(const T& value) {
    if constexpr (std::is_arithmetic_v<T>) {
      text_.append(std::to_string(value));
    } else {
      text_.append(value);
    }
    text_.append("\r\n");
    return *this;
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// A text split where the readers end its lines (CR LF, CR, LF), each line with its own
// ending, so that it can be put together again byte for byte.
struct RawLine {
  std::string text, ending;
};

std::vector<RawLine> SplitKeepingEndings(const std::string& text) {
  std::vector<RawLine> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back({text.substr(pos), ""});
      break;
    }
    const size_t next = text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
    lines.push_back({text.substr(pos, end - pos), text.substr(end, next - end)});
    pos = next;
  }
  return lines;
}

// Line n (1-based) set to value, unless it already reads as that; a file too short for it
// grows by empty lines.
void SetLine(std::vector<RawLine>& lines, size_t n, const std::string& value) {
  if (lines.size() < n) {
    if (!lines.empty() && lines.back().ending.empty()) lines.back().ending = "\r\n";
    lines.resize(n, RawLine{"", "\r\n"});
  }
  if (TrimBlanks(lines[n - 1].text) != value) lines[n - 1].text = value;
}

}  // namespace

void ReadDoorSys() {
  TRAP(ReaderLocation::DoorSys, [] {
    CallerRecord& c = Caller;
    c.DropFileKind = KindDoorSys;
    CheckDropFile(c.DropFilePath, ReaderLocation::DoorSys);
    const std::vector<std::string> lines =
        ReadDropFileLines(c.DropFilePath, DoorSysLines, /*trim=*/true);
    auto L = [&](int n) -> const std::string& { return LineOf(lines, n); };

    c.ComPortText = L(1);
    c.BaudText = L(2);
    c.ConnectSpeed = L(2);
    c.ComPort = PortOfName(c.ComPortText);
    if (c.ComPort == 0) c.ConnectSpeed = "LOCAL";

    c.DataBits = NumberInt16(L(3));
    c.NodeNumber = NumberInt16(L(4));
    c.PortSpeed = L(5);
    c.LocalDisplay = FlagYes(L(6));
    c.PrinterOn = FlagYes(L(7));
    c.PageBell = FlagYes(L(8));
    c.CallerAlarm = FlagYes(L(9));
    c.UserName = L(10);
    c.UserCity = L(11);
    c.HomePhone = L(12);
    c.DataPhone = L(13);
    c.Password = L(14);
    c.SecurityLevel = NumberInt32(L(15));
    c.TimesOn = NumberInt16(L(16));
    c.LastDateOn = DoorSysDate(L(17));
    c.SecondsLeftText = L(18);
    c.MinutesLeft = NumberInt16(L(19));
    c.GraphicsText = L(20);
    c.GraphicsMode = L(20) == "GR" ? -1 : 0;
    c.PageLength = NumberInt16(L(21));
    c.ExpertMode = L(22);
    c.ConferencesText = L(23);
    c.ConferenceText = L(24);
    c.ExpirationDate = L(25);
    c.UserRecord = NumberInt16(L(26));
    c.Protocol = L(27);
    c.TotalUploads = NumberInt32(L(28));
    c.TotalDownloads = NumberInt32(L(29));
    c.DailyKDownloaded = NumberInt32(L(30));
    c.DailyKLimit = NumberInt32(L(31));
    c.BirthDate = L(32);
    c.MainDirectory = L(33);
    c.GenDirectory = L(34);
    c.DoorSysSysopName = L(35);
    c.UserAlias = L(36);
    c.EventTime = L(37);
    c.ErrorCorrected = CorrectedYes(L(38));
    c.DoorSysLine39 = L(39);
    c.RecordLockingText = L(40);
    c.DefaultColor = NumberInt16(L(41));
    c.TimeCredits = NumberInt16(L(42));
    c.LastScanDate = L(43);
    c.LogonTime = L(44);
    c.LogonMinute = MinutesOfDay(c.LogonTime);
    c.LastCallTime = L(45);
    c.DailyFileLimit = NumberInt32(L(46));
    c.FilesToday = NumberInt32(L(47));
    c.TotalKUploaded = NumberInt32(L(48));
    c.TotalKDownloaded = NumberInt32(L(49));
    c.UserComment = L(50);
    c.DoorsOpened = NumberInt16(L(51));
    c.MessagesPosted = NumberInt16(L(52));
    c.PostCountRead = !L(52).empty();

    // A short file without a logon time: the call started now, as far as the door knows.
    if (c.LogonTime.empty()) {
      c.LogonTime = ClockText(TheClock().Now()).substr(0, 5);
      c.LogonMinute = MinutesOfDay(c.LogonTime);
    }
  });
}

std::string DoorSysBesideUserInfo(const std::string& userInfoPath) {
  const std::string name = "USERINFO.DAT";
  const size_t dir = userInfoPath.size() >= name.size() ? userInfoPath.size() - name.size() : 0;
  return userInfoPath.substr(0, dir) + "DOOR.SYS";
}

void ReadUserInfoDat() {
  TRAP(ReaderLocation::UserInfoDat, [] {
    CallerRecord& c = Caller;
    c.DropFileKind = KindUserInfoDat;
    CheckDropFile(c.DropFilePath, ReaderLocation::UserInfoDat);
    const std::vector<std::string> lines =
        ReadDropFileLines(c.DropFilePath, UserInfoLines, /*trim=*/true);
    auto L = [&](int n) -> const std::string& { return LineOf(lines, n); };

    c.UserName = L(1);
    c.ConnectSpeed = L(2);
    c.CallInfoLine27 = L(3);
    c.DoorSysLine39 = L(4);
    c.ErrorCorrected = CorrectedYes(L(5));
    c.LogonTimeText = L(6);
    // An empty logon time would make the whole day count as used: keep the one DOOR.SYS
    // gave (or the clock time it fell back to).
    std::string logon = TrimBlanks(L(6).substr(0, 5));
    if (!logon.empty()) {
      c.LogonTime = logon;
      c.LogonMinute = MinutesOfDay(c.LogonTime);
    }
    c.CallInfoLine10 = L(7);
    c.MinutesLeft = NumberInt16(L(8));
    c.UserInfoLine9 = L(9);
    c.LastConference = NumberInt16(L(10));
    c.UserInfoLine11 = NumberInt16(L(11));
    c.UserInfoLine12 = L(12);
    c.UserInfoLine13 = NumberInt16(L(13));
    c.CallInfoLine36 = L(14);
    c.UserAlias = L(15);
    c.UserInfoLine16 = L(16);
    c.UserInfoLine17 = NumberInt32(L(17));
    c.UserInfoLine18 = NumberInt32(L(18));
    c.LastScanDate = L(19);
  });
}

void PUTDOORSYS() {
  TRAP(WriterLocation::DoorSys, [] {
    const CallerRecord& c = Caller;
    LineBuilder out;
    out << c.ComPortText << c.BaudText << c.DataBits << c.NodeNumber << c.PortSpeed;
    out << YesNo(c.LocalDisplay == -1) << YesNo(c.PrinterOn == -1) << YesNo(c.PageBell == -1)
        << YesNo(c.CallerAlarm == -1);
    out << c.UserName << c.UserCity << c.HomePhone << c.DataPhone << c.Password;
    out << c.SecurityLevel << c.TimesOn << c.LastDateOn << c.SecondsLeftText << Time.TimeLeft;
    out << c.GraphicsText << c.PageLength << c.ExpertMode << c.ConferencesText
        << LeftTrimBlanks(c.ConferenceText) << c.ExpirationDate << c.UserRecord << c.Protocol;
    out << c.TotalUploads << c.TotalDownloads << c.DailyKDownloaded << c.DailyKLimit << c.BirthDate;
    // The short forms end at the first empty directory line, as the BBS wrote them.  A
    // file with anything after an empty directory line is still written whole: cutting it
    // there would throw away the lines after it, messages posted among them.
    const bool later = HoldsLongFormData(c);
    const bool rest = !c.GenDirectory.empty() || later;
    if (!c.MainDirectory.empty() || rest) out << c.MainDirectory;
    if (rest) {
      out << c.GenDirectory;
      out << c.DoorSysSysopName << c.UserAlias << c.EventTime << YesNo(c.ErrorCorrected == 1)
          << c.DoorSysLine39 << c.RecordLockingText << c.DefaultColor << c.TimeCredits
          << c.LastScanDate << c.LogonTime << c.LastCallTime << c.DailyFileLimit << c.FilesToday
          << c.TotalKUploaded << c.TotalKDownloaded << c.UserComment << c.DoorsOpened
          << c.MessagesPosted;
    }
    ReplaceFile(WritingTo(ResolvePath(c.DropFilePath)), out.Text());
  });
}

void PUTUSERINFO() {
  TRAP(WriterLocation::UserInfo, [] {
    const CallerRecord& c = Caller;
    LineBuilder out;
    out << c.UserName << c.ConnectSpeed << c.CallInfoLine27 << c.DoorSysLine39
        << YesNo(c.ErrorCorrected == 1) << c.LogonTimeText << c.CallInfoLine10 << Time.TimeLeft
        << c.UserInfoLine9 << c.LastConference << c.UserInfoLine11 << c.UserInfoLine12
        << c.UserInfoLine13 << c.CallInfoLine36 << c.UserAlias << c.UserInfoLine16
        << c.UserInfoLine17 << c.UserInfoLine18 << TrimBlanks(c.LastScanDate);
    ReplaceFile(WritingTo(ResolvePath(c.DropFilePath)), out.Text());
  });
}

void PutDoorSysLevelAndTime() {
  TRAP(WriterLocation::DoorSys, [] {
    const CallerRecord& c = Caller;
    const std::string path = WritingTo(ResolvePath(c.DropFilePath));
    const std::string bytes = ReadWholeFile(path);
    // A DOS end-of-file mark ends the text the readers see; it and whatever follows stay.
    const size_t textEnd = std::min(bytes.find('\x1a'), bytes.size());
    std::vector<RawLine> lines = SplitKeepingEndings(bytes.substr(0, textEnd));
    SetLine(lines, 15, std::to_string(c.SecurityLevel));
    SetLine(lines, 19, std::to_string(Time.TimeLeft));
    std::string out;
    for (const RawLine& line : lines) out.append(line.text).append(line.ending);
    out.append(bytes, textEnd, std::string::npos);
    ReplaceFile(path, out);
  });
}
