// The one record of the caller and the call, filled by one drop-file reader at start-up
// and written back at the end of the call.  Numbers start at 0, texts empty, the byte
// images all zero bytes.  Flags: -1/0 for display, printer, page bell, alarm, graphics,
// ANSI; 1/0 for LocalMode.
#pragma once
#include <array>
#include <cstdint>
#include <string>

struct CallerRecord {
  // Caller identity.
  std::string UserName, UserFirstName, UserLastName, UserAlias, UserCity;
  std::string HomePhone, DataPhone, BirthDate, Password;
  int16_t UserRecord = 0;
  std::string UserComment;

  // Access, counters and preferences.
  int32_t SecurityLevel = 0;
  int16_t TimesOn = 0, MessagesPosted = 0, MessagesRead = 0;
  // Whether the drop file held a count of messages posted at all (a short DOOR.SYS and
  // most formats hold none, and MessagesPosted is then 0 for every caller).
  bool PostCountRead = false;
  int32_t TotalUploads = 0, TotalDownloads = 0, TotalKUploaded = 0, TotalKDownloaded = 0;
  // DailyFileLimit is 32 bits like its neighbours: Mystic writes 32768 there for everyone.
  int32_t DailyKDownloaded = 0, DailyKLimit = 0, FilesToday = 0, DailyFileLimit = 0;
  int32_t DownloadByteLimit = 0, DailyDownloadBytes = 0, TotalDownloadBytes = 0,
          TotalUploadBytes = 0;
  int16_t UsersSysFlagByte = 0;
  std::string ExpertMode, Protocol;
  int16_t PageLength = 0, DefaultColor = 0, DoorsOpened = 0, TimeCredits = 0, LastConference = 0;
  std::string ExpirationDate, LastDateOn, LastScanDate;

  // Time of the call.
  int16_t MinutesLeft = 0, MinutesUsed = 0, ElapsedTimeOn = 0, TimeAllowed = 0;
  int32_t ExtraTimeSeconds = 0;
  std::string LogonTime;
  int16_t LogonMinute = 0;
  int32_t LogonSecond = 0;
  std::string EventTime;

  // Line, terminal and node.
  int16_t ComPort = 0;
  std::string ComPortText, ConnectSpeed, PortSpeed, RawSpeedText, BaudText;
  int16_t DataBits = 0;
  int16_t LocalMode = 0;
  int16_t ErrorCorrected = 0;
  int16_t GraphicsMode = 0;
  std::string GraphicsText;
  int16_t AnsiActive = 0, LocalDisplay = 0, PrinterOn = 0, PageBell = 0, CallerAlarm = 0;
  std::string SysopNext, NodeChatStatus;
  int16_t NodeNumber = 0;

  // System and files.
  std::string DropFilePath;
  int16_t DropFileKind = 0;
  std::string BbsName, DropFileBbsName, SysopFirstName, SysopLastName, SysopName;
  std::string SavedDropFilePath, DorinfoSysopFirstName, DorinfoSysopLastName;
  std::string DoorSysSysopName, UsersFilePath, MainDirectory, GenDirectory;

  // Kept only so that the write-back returns them unchanged.
  std::string AnsiFlagText, FossilText, ConferencesText, ConferenceText, LanguageText;
  std::string RecordLockingText, DoorSysLine39, SecondsLeftText, LastCallTime;
  std::string CallInfoLine10, CallInfoLine24, CallInfoLine27, CallInfoLine28;
  std::string CallInfoLine32, CallInfoLine33, CallInfoLine34, CallInfoLine36;
  int32_t CallInfoLine16 = 0;
  std::string CallInfoDateText, LogonTimeText;
  int32_t SfDoorsLine8 = 0;
  std::string SfDoorsLine9, SfDoorsLine17, SfDoorsLine18, SfDoorsLine19, SfDoorsLine20;
  std::string SfDoorsLine22, SfDoorsLine23;
  int32_t SfDoorsLine25 = 0;
  // SFDOORS.DAT line 16 exactly as read, written back unchanged.
  std::string SfDoorsLine16;
  std::string TriBbsLine15;
  std::string UserInfoLine9, UserInfoLine12, UserInfoLine16;
  int16_t UserInfoLine11 = 0, UserInfoLine13 = 0;
  int32_t UserInfoLine17 = 0, UserInfoLine18 = 0;

  // Byte images of the PCBoard records.
  std::array<uint8_t, 128> PcbSysRecord{};
  std::array<uint8_t, 400> UserFileRecord{};
  std::array<uint8_t, 258> UsersSysRecord{};
};

extern CallerRecord Caller;

// DropFileKind values.
enum DropKind : int16_t {
  KindNone = 0,
  KindPcboardSys = 1,
  KindUsersSys = 2,
  KindDoorSys = 3,
  KindCallInfoBbs = 4,
  KindChainTxt = 5,
  KindDorinfoDef = 6,
  KindSfDoorsDat = 7,
  KindUserInfoDat = 8,
  KindGtUserBbs = 9,
  KindTriBbsSys = 10,
};
