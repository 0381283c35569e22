#include <sys/random.h>

#include <cerrno>

#include "platform/random.h"

namespace corvant {

bool SecureRandomBytes(void* out, std::size_t size) {
  auto* at = static_cast<unsigned char*>(out);
  while (size > 0) {
    // Blocks only until the pool is first seeded at boot; a signal may cut
    // a large request short, so the rest is asked again.
    const ssize_t got = getrandom(at, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace corvant
