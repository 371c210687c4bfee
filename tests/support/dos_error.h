// The DOS error number a piece of test code throws.
#pragma once
#include <functional>

#include "platform/dos/errors.h"

// The DosError f throws; number 0 when it returns.
inline DosError ThrownDosError(const std::function<void()>& f) {
  try {
    f();
  } catch (const DosError& e) {
    return e;
  }
  return DosError{0};
}

// The DosError number f throws, 0 when it returns.
inline int ErrorOf(const std::function<void()>& f) {
  return ThrownDosError(f).number;
}
