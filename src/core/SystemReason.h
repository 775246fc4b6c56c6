#pragma once
// A short German reason for an operating-system error number, for texts the person reads; the
// system's own text (English) only where no German one is known.

#include <string>

namespace fildor {

std::string systemReason(int code);

}  // namespace fildor
