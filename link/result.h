// Outcome of one exchange with the module.
#pragma once

#include <cstdint>

namespace corvant {

using ResultCode = std::uint8_t;
inline constexpr ResultCode rcOk = 1;
inline constexpr ResultCode rcReadError = 2;
inline constexpr ResultCode rcTimeout = 4;
inline constexpr ResultCode rcNak = 0x15;
inline constexpr ResultCode rcChecksumError = 0x82;

const char* ResultName(ResultCode code);  // "rcOk", ... for logs and tools

}  // namespace corvant
