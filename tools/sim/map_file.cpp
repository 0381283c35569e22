#include "tools/sim/map_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/device_map.h"

namespace corvant::sim {
namespace {

// The lock serialises two simulators editing one file; readers that do
// not lock see either the old or the new text, short of a crash midway.
class LockedFile {
 public:
  LockedFile(const std::string& path, int flags) {
    fd_ = ::open(path.c_str(), flags | O_RDWR | O_CLOEXEC, 0644);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~LockedFile() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  int fd() const { return fd_; }

  bool Read(std::string* text) const {
    text->clear();
    char buf[4096];
    off_t off = 0;
    for (;;) {
      const ssize_t n = pread(fd_, buf, sizeof buf, off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      text->append(buf, static_cast<std::size_t>(n));
      off += n;
    }
  }
  bool Write(const std::string& text) const {
    if (ftruncate(fd_, 0) != 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = pwrite(fd_, text.data() + done, text.size() - done,
                               static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
};

// Splits into lines, each without its line break.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = text.find('\n', pos);
    lines.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// The entry a line holds, read as the core reads it; none for blanks and
// comments.
std::vector<DeviceMapEntry> EntryOf(const std::string& line) { return ParseDeviceMap(line); }

}  // namespace

bool AddMapLine(const std::string& file, const std::string& name, const std::string& device,
                std::vector<std::string>* replaced, bool* created, std::string* error) {
  const bool existed = ::access(file.c_str(), F_OK) == 0;
  LockedFile f(file, O_CREAT);
  std::string text;
  if (f.fd() < 0 || !f.Read(&text)) {
    if (error) *error = file + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> kept;
  for (auto& line : Lines(text)) {
    const auto entry = EntryOf(line);
    if (!entry.empty() && entry.front().name == name) {
      if (replaced) replaced->push_back(entry.front().device);
      continue;
    }
    kept.push_back(std::move(line));
  }
  kept.push_back(name + " " + device);
  if (!f.Write(Join(kept))) {
    if (error) *error = file + ": " + std::strerror(errno);
    return false;
  }
  if (created) *created = !existed;
  return true;
}

bool RemoveMapLine(const std::string& file, const std::string& name, const std::string& device,
                   bool removeIfEmpty) {
  LockedFile f(file, 0);
  std::string text;
  if (f.fd() < 0 || !f.Read(&text)) return false;
  std::vector<std::string> kept;
  bool found = false;
  bool others = false;
  for (auto& line : Lines(text)) {
    const auto entry = EntryOf(line);
    if (!found && !entry.empty() && entry.front().name == name && entry.front().device == device) {
      found = true;
      continue;
    }
    if (line.find_first_not_of(" \t\r") != std::string::npos) others = true;
    kept.push_back(std::move(line));
  }
  if (!found) return false;
  if (removeIfEmpty && !others) return ::unlink(file.c_str()) == 0;
  return f.Write(Join(kept));
}

}  // namespace corvant::sim
