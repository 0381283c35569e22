/*
 * Turns spaced hex text into bytes, and completes a frame head with a checksum taken over the head
 * from its first byte, followed by the end byte.
 */
#include <sstream>

#include "link/frames.h"
#include "support/pty_port.h"

namespace corvant::test {

std::vector<std::uint8_t> Bytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  std::istringstream in(hex);
  std::string word;
  while (in >> word) out.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
  return out;
}

std::vector<std::uint8_t> Sealed(const std::string& head) {
  std::vector<std::uint8_t> f = Bytes(head);
  f.push_back(CalcChecksum(f.data(), static_cast<std::uint8_t>(f.size())));
  f.push_back(kEtx);
  return f;
}

}  // namespace corvant::test
