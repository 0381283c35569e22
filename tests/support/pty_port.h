// A pseudo-terminal pair for tests: the code under test opens the slave side
// as COM<n> through a device map file; the test plays the module on the
// master side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvant::test {

class PtyPort {
 public:
  explicit PtyPort(int comNumber = 1);
  ~PtyPort();
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  const std::string& SlavePath() const { return slave_path_; }
  const std::string& MapPath() const { return map_path_; }
  int Master() const { return master_; }

  void Send(const std::vector<std::uint8_t>& bytes);
  // Reads what the code under test wrote, waiting up to `waitMs` for the
  // first byte and then until the line is quiet for `quietMs`.
  std::vector<std::uint8_t> Receive(int waitMs = 1000, int quietMs = 20);
  // Closes the master side, as an unplugged adapter would.
  void HangUp();

 private:
  int master_ = -1;
  int slave_keep_ = -1;  // keeps the line up between the tested opens
  std::string slave_path_;
  std::string map_path_;
};

// Writes a map file and points CORVANT_SERIAL_MAP at it for the scope.
class ScopedDeviceMap {
 public:
  explicit ScopedDeviceMap(const std::string& text);
  ~ScopedDeviceMap();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::vector<std::uint8_t> Bytes(const std::string& hex);  // "02 30 01" -> bytes
// The head of a frame, in hex, with its sum check and ETX appended.
std::vector<std::uint8_t> Sealed(const std::string& head);

}  // namespace corvant::test
