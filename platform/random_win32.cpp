#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "platform/random.h"

namespace corvant {

bool SecureRandomBytes(void* out, std::size_t size) {
  auto* at = static_cast<unsigned char*>(out);
  while (size > 0) {
    // The call takes a ULONG count: larger requests go in pieces.
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 20));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, at, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    at += piece;
    size -= piece;
  }
  return true;
}

}  // namespace corvant
