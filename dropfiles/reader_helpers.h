// What every drop-file reader shares: the drop-file check, the line reader, numbers from
// text, clock times in minutes, and the location numbers of the readers' trap.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Location numbers of the readers (also used for their trap).
namespace ReaderLocation {
constexpr int CallInfoBbs = 20, DoorSys = 30, DorinfoDef = 40, GtUserBbs = 45, PcboardSys = 50,
              PcboardDat = 51, UserFile = 52, UsersSys = 55, TriBbsSys = 73, UserInfoDat = 75,
              SfDoorsDat = 120, ChainTxt = 130;
}

// Returns when the file exists; otherwise shows "Error reading System File!!", waits 4
// seconds (a local key ends it) and reports error 53 at the given location.
void CheckDropFile(const std::string& path, int location);
// path as an absolute path (the working directory in front of a relative one), for the
// lines that tell the sysop which file.
std::string FullPathOf(const std::string& path);

// Lines 1..maxLine of a file (index 0 is line 1); lines not in the file are empty.
// trim removes leading and trailing blanks (the blank only, not tabs).
std::vector<std::string> ReadDropFileLines(const std::string& path, int maxLine, bool trim);
// Line n (1-based) of such a table, "" past its end.
const std::string& LineOf(const std::vector<std::string>& lines, int n);

// The leading number of a text (sign, digits, fraction; blanks ignored), 0 when none,
// rounded half to even.  Out of range for the field: DosError{6}.
int16_t NumberInt16(const std::string& text);
int32_t NumberInt32(const std::string& text);
// The unrounded leading value (for rules that divide before rounding).
double NumberValue(const std::string& text);

// Minutes after midnight of "hh:mm": first two characters * 60 + last two.
int16_t MinutesOfDay(const std::string& clockText);

std::string TrimBlanks(const std::string& s);
std::string UpperCase(std::string s);
// A number as BASIC's STR$ writes it: a leading blank when not negative.
std::string StrNumber(long value);
