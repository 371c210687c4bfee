#include "platform/line/charset.h"

#include <algorithm>
#include <cstring>

#include "platform/console/cp437.h"

std::string_view Utf8Encoder::Encode(std::string_view cp437) {
  const auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  const auto first = std::find_if(cp437.begin(), cp437.end(), high);
  if (first == cp437.end()) return cp437;
  const size_t plain = static_cast<size_t>(first - cp437.begin());
  // Room for three bytes each and one more: every glyph is copied as four bytes.
  buffer_.resize(plain + (cp437.size() - plain) * 3 + 1);
  char* out = buffer_.data();
  std::memcpy(out, cp437.data(), plain);
  out += plain;
  for (auto it = first; it != cp437.end(); ++it) {
    const auto b = static_cast<unsigned char>(*it);
    if (b < 0x80) {
      *out++ = *it;
    } else {
      const std::string_view u = Cp437ToUtf8(b);
      std::memcpy(out, u.data(), 4);
      out += u.size();
    }
  }
  buffer_.resize(static_cast<size_t>(out - buffer_.data()));
  return buffer_;
}

int Utf8Decoder::Feed(uint8_t b) {
  if (need_ > 0) {
    if ((b & 0xC0) == 0x80) {
      code_ = (code_ << 6) | (b & 0x3F);
      if (--need_ > 0) return -1;
      if (code_ < least_) return -1;  // an overlong form
      return UnicodeToCp437(code_);
    }
    need_ = 0;  // cut short: the new byte starts afresh
  }
  if (b < 0x80) return b;
  if (b >= 0xC2 && b <= 0xDF) {
    code_ = b & 0x1F;
    need_ = 1;
    least_ = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    code_ = b & 0x0F;
    need_ = 2;
    least_ = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    code_ = b & 0x07;
    need_ = 3;
    least_ = 0x10000;
  }
  return -1;  // a lead byte waits for the rest; a stray continuation byte is dropped
}
