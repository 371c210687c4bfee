// An ANSI.SYS-compatible interpreter: bytes written to the local console ("CONS:") become
// edits of the screen model.  Handles cursor position (H, f), the four moves (A B C D),
// save and restore (s u), erase display (J) and line (K), and SGR (m) with bright and
// blink.  Other bytes go to the teletype.
#pragma once
#include <string>
#include <string_view>

#include "platform/pcscreen.h"

class AnsiSys {
 public:
  explicit AnsiSys(PcScreen& screen) : screen_(screen) {}
  void Write(std::string_view bytes);
  void Reset();  // drop a half-read sequence

 private:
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
  std::string params_;
  int savedRow_ = 1, savedCol_ = 1;
};
