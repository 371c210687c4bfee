#include "output/errorreport.h"

#include <exception>
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/door_state.h"
#include "dropfiles/reader_helpers.h"
#include "output/colorprint.h"
#include "output/localscreen.h"
#include "platform/console/console.h"
#include "platform/dos/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/errors.h"
#include "platform/dos/spare_descriptors.h"
#include "platform/dos/syslog.h"
#include "platform/line/carrier.h"

namespace {

struct ErrorName {
  int number;
  const char* text;
};

const ErrorName ErrorNames[] = {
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

// A number as the log writes it: a blank (or "-") before, a blank after.
std::string LogNumber(int n) {
  std::string text = n < 0 ? "" : " ";
  text += std::to_string(n);
  text += ' ';
  return text;
}

// The full-screen notice.  It is shown whatever the local display switch says.
void ShowNotice(int errorNumber) {
  Console& con = TheConsole();
  con.SetColor(7, 0);
  con.Cls();
  con.Bell();
  BIGTEXT("ERROR!", "#", 8, 20, 207);
  con.Locate(20, 20);
  con.SetColor(28, 0);
  con.Print(ErrorText(errorNumber));
  con.SetColor(15, 0);
  con.Print("  Aborting.......");
  con.Print("\r\n");
}

}  // namespace

void MakeRoomForLastSteps() {
  // A spare given back leaves its place free: no need to try one.
  if (ReleaseSpareDescriptors() || DescriptorFree()) return;
  SetSleepWake(-1);
  CloseCarrierWakePipe();
}

void TraceLocalNotice(const std::string& text) {
  if (TheConsole().Headless()) SystemLog(Caller.NodeNumber, text);
}

const char* ErrorText(int errorNumber) {
  for (const ErrorName& e : ErrorNames)
    if (e.number == errorNumber) return e.text;
  return "Undefined error";
}

std::string ErrorLogLine(int errorNumber, int locationNumber, const DateTime& when) {
  std::string line = "Kelvan: ERROR # ";
  line += LogNumber(errorNumber);
  line += " in Line";
  line += LogNumber(locationNumber);
  line += " ON ";
  line += DateTextLong(when);
  line += " AT ";
  line += ClockText(when);
  return line;
}

namespace {

// The failure in words: the system's reason when the host gave one, else the notice text.
std::string Reason(int errorNumber) {
  const std::string system = SystemErrorText(Err.SystemErrno);
  return system.empty() ? ErrorText(errorNumber) : system;
}

// A write-back that failed, in words: the file in full, why, and the level the BBS
// will not get.
void LogFailedWriteBack(int errorNumber) {
  if (Writing.File.empty()) return;
  SystemLog(Caller.NodeNumber, "Drop file not written back: " + FullPathOf(Writing.File) + ": " +
                                   Reason(errorNumber) + "; security level " +
                                   std::to_string(Caller.SecurityLevel) + " was not written");
}

}  // namespace

void ERRORREPORT(int errorNumber, int locationNumber) {
  // What an output routine sent before the failure reaches the caller before the wait.
  try {
    SendGatheredOutput();
  } catch (const std::exception&) {
  }
  // A door at its descriptor limit still logs.
  MakeRoomForLastSteps();
  // The program is ending: a second failure while showing or logging must not hide the
  // first one or stop the end.
  try {
    ShowNotice(errorNumber);
    WaitSecondsOrKey(2);
  } catch (const DosError&) {
  } catch (const std::exception&) {
  }
  try {
    const std::string line = ErrorLogLine(errorNumber, locationNumber, TheClock().Now());
    // The system log has it too: under a BBS nobody watches the node's directory.
    SystemLog(Caller.NodeNumber, line);
    LogFailedWriteBack(errorNumber);
    try {
      // One append of the whole line, so that doors on other nodes never split it.
      AppendToFile("KELVAN.ERR", line + "\r\n");
    } catch (const DosError& e) {
      std::string text = std::string("KELVAN.ERR cannot be written: ") + ErrorText(e.number);
      const std::string why = SystemErrorText(e.sysErrno);
      if (!why.empty()) text += " (" + FullPathOf("KELVAN.ERR") + ": " + why + ")";
      SystemLog(Caller.NodeNumber, text);
    }
  } catch (const DosError&) {
  } catch (const std::exception&) {
  }
  EndProgram(0);
}
