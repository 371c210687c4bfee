// The caller's character set at the line's edge.  The door speaks code page 437; a
// caller whose terminal decodes UTF-8 gets the same text in UTF-8, and what such a
// caller types comes back as code page 437.  Bytes below 128 (text, control bytes and
// escape sequences) pass unchanged both ways.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Code page 437 to UTF-8.  The result stays valid until the next call.
class Utf8Encoder {
 public:
  std::string_view Encode(std::string_view cp437);

 private:
  std::string buffer_;
};

// UTF-8 to code page 437, one received byte at a time.  A character that code page 437
// has comes out as its byte; one it lacks, and malformed input, are dropped, so that a
// multi-byte character never reaches the door as several characters.
class Utf8Decoder {
 public:
  // The code page 437 byte that completes with b, or -1 when none does (yet).
  int Feed(uint8_t b);
  void Reset() { need_ = 0; }

 private:
  char32_t code_ = 0;
  char32_t least_ = 0;  // the smallest character a sequence of this length may carry
  int need_ = 0;
};
