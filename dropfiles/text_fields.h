// Small pieces the line-oriented readers and writers share: BASIC-style slices of a text,
// the range checks of values stored in 16- and 32-bit fields, the clock time hh:mm, and
// the replacement of a drop file by its new lines.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The value stored in an int16 / int32 field: rounded half to even; outside the field's
// range (or not a number) it is an overflow, DosError{6}.
int16_t RoundInt16(double value);
int32_t RoundInt32(double value);
// An integer result stored in an int16 field; outside the range DosError{6}.
int16_t StoreInt16(int64_t value);

// LEFT$ and RIGHT$: at most n characters from the start or the end.
std::string LeftText(const std::string& s, size_t n);
std::string RightText(const std::string& s, size_t n);
bool Contains(std::string_view s, std::string_view part);

// The clock time of day as hh:mm.
std::string ClockHhMm();

// The drop file's contents: every line followed by CR LF.
std::string DropFileText(const std::vector<std::string>& lines);
// Replaces the drop file named by Caller.DropFilePath with these lines in one step, so a
// failure midway never leaves the BBS a half-written file.
void ReplaceDropFile(const std::vector<std::string>& lines);
