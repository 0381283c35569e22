// Secrets come from the system's cryptographic generator: getrandom(2) on
// Linux, BCryptGenRandom on Windows. std::random_device does not promise
// that (mingw's has been a fixed sequence).
#pragma once

#include <cstddef>

namespace corvant {

// Fills `out` with `size` unpredictable bytes; false when the system would
// not give them (the caller must then refuse to go on, never fall back).
bool SecureRandomBytes(void* out, std::size_t size);

}  // namespace corvant
