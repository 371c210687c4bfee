#include "dropfiles/text_fields.h"

#include <cmath>

#include "dropfiles/caller_record.h"
#include "dropfiles/writers.h"
#include "platform/dos/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/errors.h"

namespace {

// Rounds to the nearest integer, a half to the even neighbour, within [low, high].
double RoundedInRange(double value, double low, double high) {
  double r = std::nearbyint(value);  // the default rounding mode is to nearest, ties even
  if (!(r >= low && r <= high)) ThrowDosError(6);  // also catches NaN
  return r;
}

}  // namespace

int16_t RoundInt16(double value) {
  return static_cast<int16_t>(RoundedInRange(value, INT16_MIN, INT16_MAX));
}

int32_t RoundInt32(double value) {
  return static_cast<int32_t>(RoundedInRange(value, INT32_MIN, INT32_MAX));
}

int16_t StoreInt16(int64_t value) {
  if (value < INT16_MIN || value > INT16_MAX) ThrowDosError(6);
  return static_cast<int16_t>(value);
}

std::string LeftText(const std::string& s, size_t n) {
  return s.substr(0, n);
}

std::string RightText(const std::string& s, size_t n) {
  return s.size() <= n ? s : s.substr(s.size() - n);
}

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

std::string ClockHhMm() {
  return ClockText(TheClock().Now()).substr(0, 5);
}

std::string DropFileText(const std::vector<std::string>& lines) {
  size_t size = 0;
  for (const auto& line : lines) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const auto& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void ReplaceDropFile(const std::vector<std::string>& lines) {
  ReplaceFile(WritingTo(ResolvePath(Caller.DropFilePath)), DropFileText(lines));
}
