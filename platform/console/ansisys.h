// An ANSI.SYS-compatible interpreter: bytes written to the local console ("CONS:") become
// edits of the screen model.  Handles cursor position (H, f), the four moves (A B C D),
// save and restore (s u), erase display (J, kept to the text window; 2J also homes) and
// line (K), and SGR (m) with bright and blink.  Other bytes go to the teletype (a tab as
// blanks to the next tab stop, as DOS writes it to the console).  Sequences may be split
// across writes.
#pragma once
#include <string>
#include <string_view>

#include "platform/console/pcscreen.h"

class AnsiSys {
 public:
  explicit AnsiSys(PcScreen& screen) : screen_(screen) {}
  void Write(std::string_view bytes);
  void Reset();  // drop a half-read sequence and the reverse and concealed modes

 private:
  void StartParams();
  void ParamByte(uint8_t ch);
  void EndParams();
  void Dispatch(char final);
  void CSI_CUP();
  void CSI_CUU();
  void CSI_CUD();
  void CSI_CUF();
  void CSI_CUB();
  void CSI_SCP();
  void CSI_RCP();
  void CSI_ED();
  void CSI_EL();
  void CSI_SGR();
  int Param(size_t i, int dflt) const;

  PcScreen& screen_;
  enum class State { Ground, Escape, Csi } state_ = State::Ground;
  // The parameters of the sequence being read, as numbers (-1: left empty).
  static constexpr size_t MaxNumbers = 17;  // as many as fit in the longest sequence kept
  int numbers_[MaxNumbers] = {};
  size_t count_ = 0;
  size_t paramBytes_ = 0;
  int value_ = -1;
  bool plain_ = true;      // digits and semicolons only
  bool overlong_ = false;  // the sequence outgrew the parameter bytes kept; swallowed whole
  int savedRow_ = 1, savedCol_ = 1;
  // The interpreter's own colour (attrShown_, used for its text and erasing) and the SGR
  // state behind it: reverse and conceal are not visible in the attribute itself.
  uint8_t attrLogical_ = 7, attrShown_ = 7;
  bool reverse_ = false, conceal_ = false;
};
