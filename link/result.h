// Outcome of one exchange with the module.
#pragma once

#include <cstdint>

#include "link/frames.h"

namespace corvant {

using ResultCode = std::uint8_t;
inline constexpr ResultCode rcOk = 1;
inline constexpr ResultCode rcReadError = 2;
inline constexpr ResultCode rcTimeout = 4;
inline constexpr ResultCode rcNak = kNakCode;  // the reply code itself
inline constexpr ResultCode rcChecksumError = kCheckErrorCode;

const char* ResultName(ResultCode code);  // "rcOk", ... for logs and tools

}  // namespace corvant
