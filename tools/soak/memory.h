// What a long run watches to tell a leak from a steady state: the bytes the
// heap has handed out and not taken back (all threads), open descriptors,
// and resident memory.
#pragma once

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define CORVANT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANT_ASAN 1
#endif
#endif
#ifdef CORVANT_ASAN
// From the sanitizer runtime (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace corvant::soak {

// Live heap bytes. Under AddressSanitizer the sanitizer's allocator has the
// count (freed blocks sit in its quarantine, so resident memory would
// mislead); otherwise glibc's, summed over every arena.
inline std::size_t LiveHeapBytes() {
#ifdef CORVANT_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

inline int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
    --n;  // the directory's own
  }
  return n;
}

// Resident set now and at its peak, in KiB.
inline long ResidentKiB() {
  long kib = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "VmRSS:", 6) == 0) std::sscanf(line + 6, "%ld", &kib);
    std::fclose(f);
  }
  return kib;
}
inline long PeakResidentKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace corvant::soak
