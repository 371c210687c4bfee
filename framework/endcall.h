// The end of every call the door controls, and the dropped-carrier route to it.
#pragma once
#include <string>

[[noreturn]] void ENDCALL(const std::string& mode);
[[noreturn]] void CARRIERDROP();
// The carrier event's handler (runs CARRIERDROP).
void CarrierHandler();
