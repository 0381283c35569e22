#include "tools/sim/map_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/device_map.h"

namespace corvant::sim {
namespace {

std::string Reason(const std::string& file, int err) { return file + ": " + std::strerror(err); }

// The file the map name reaches: a link is followed, so that the rename
// replaces the file it points to and the link stays.
std::string RealPath(const std::string& file) {
  char* real = ::realpath(file.c_str(), nullptr);
  if (!real) return file;  // not there yet: made where it is named
  std::string path = real;
  std::free(real);
  return path;
}

// The map, open and locked against other simulators. The lock lives on the
// file's inode, and a rename puts a new inode in its place: after waiting
// for the lock, make sure the name still reaches the file we locked, else
// lock the one there now.
class LockedMap {
 public:
  LockedMap(const std::string& path, bool create) : path_(path) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      // Non-blocking, so that a FIFO named as the map cannot hang the open.
      fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0), 0644);
      if (fd_ < 0) {
        error_ = Reason(path, errno);
        return;
      }
      if (::fstat(fd_, &st_) != 0 || !S_ISREG(st_.st_mode)) {
        error_ = path + ": not a regular file";
        Close();
        return;
      }
      while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
          error_ = Reason(path, errno);
          Close();
          return;
        }
      }
      struct stat now{};
      if (::stat(path.c_str(), &now) == 0 && now.st_dev == st_.st_dev && now.st_ino == st_.st_ino)
        return;
      Close();  // replaced or removed while we waited
      if (!create && ::access(path.c_str(), F_OK) != 0) {
        error_ = Reason(path, ENOENT);
        return;
      }
    }
    error_ = path + ": changed too often to lock";
  }
  ~LockedMap() { Close(); }  // closing releases the lock
  LockedMap(const LockedMap&) = delete;
  LockedMap& operator=(const LockedMap&) = delete;

  bool Ok() const { return fd_ >= 0; }
  const std::string& Error() const { return error_; }

  bool Read(std::string* text) {
    text->clear();
    char buf[4096];
    for (off_t off = 0;;) {
      const ssize_t n = ::pread(fd_, buf, sizeof buf, off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = Reason(path_, errno);
        return false;
      }
      if (n == 0) return true;
      text->append(buf, static_cast<std::size_t>(n));
      off += n;
    }
  }

  // The new text in a file made exclusively beside the map (an unpredictable
  // name no one else can have planted or share), flushed to the disk, then
  // renamed over the map: readers see the old text or the new, whole.
  bool Write(const std::string& text) {
    const auto slash = path_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    std::string temp = (slash == std::string::npos ? "" : dir) + "." + base + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
      error_ = Reason(temp, errno);
      return false;
    }
    // The map keeps its permissions and, where we may, its owner.
    bool ok = ::fchmod(fd, st_.st_mode & 07777) == 0;
    if (ok && (st_.st_uid != ::geteuid() || st_.st_gid != ::getegid()))
      (void)!::fchown(fd, st_.st_uid, st_.st_gid);
    for (std::size_t done = 0; ok && done < text.size();) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    int err = ok ? 0 : errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path_.c_str()) != 0) {
      ok = false;
      err = errno;
    }
    if (!ok) {
      ::unlink(temp.c_str());
      error_ = Reason(path_, err ? err : EIO);
      return false;
    }
    // The rename itself lasts once the folder is on the disk too.
    if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
      ::fsync(d);
      ::close(d);
    }
    return true;
  }

  bool Remove() {
    if (::unlink(path_.c_str()) == 0) return true;
    error_ = Reason(path_, errno);
    return false;
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string path_;
  int fd_ = -1;
  struct stat st_{};
  std::string error_;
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

bool Names(const std::string& line, const std::string& name) {
  const auto entry = EntryOf(line);
  return !entry.empty() && entry.front().name == name;
}

bool IsLine(const std::string& line, const std::string& name, const std::string& device) {
  const auto entry = EntryOf(line);
  return !entry.empty() && entry.front().name == name && entry.front().device == device;
}

}  // namespace

bool AddMapLine(const std::string& file, const std::string& name, const std::string& device,
                bool replace, std::vector<std::string>* replaced, bool* created,
                std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const std::string path = RealPath(file);
  const bool existed = ::access(path.c_str(), F_OK) == 0;
  LockedMap map(path, true);
  std::string text;
  if (!map.Ok() || !map.Read(&text)) return fail(map.Error());
  std::vector<std::string> kept, taken;
  for (auto& line : Lines(text)) {
    if (Names(line, name)) {
      taken.push_back(EntryOf(line).front().device);
      continue;
    }
    kept.push_back(std::move(line));
  }
  if (!taken.empty() && !replace) {
    const std::string& holder = taken.front();
    const bool gone = holder.empty() || ::access(holder.c_str(), F_OK) != 0;
    return fail(file + ": " + name + " is already there, for " + holder +
                (gone ? " (no such device now: left by a simulator that was killed?)"
                      : " (another simulator, or a real port)") +
                "; not replaced without --replace");
  }
  kept.push_back(name + " " + device);
  if (!map.Write(Join(kept))) return fail(map.Error());
  if (replaced) replaced->insert(replaced->end(), taken.begin(), taken.end());
  if (created) *created = !existed;
  return true;
}

bool MoveMapLine(const std::string& file, const std::string& name, const std::string& oldDevice,
                 const std::string& newDevice, std::string* error) {
  LockedMap map(RealPath(file), false);
  std::string text;
  if (!map.Ok() || !map.Read(&text)) {
    if (error) *error = map.Error();
    return false;
  }
  auto lines = Lines(text);
  for (auto& line : lines) {
    if (IsLine(line, name, oldDevice)) {
      line = name + " " + newDevice;
      if (map.Write(Join(lines))) return true;
      if (error) *error = map.Error();
      return false;
    }
  }
  if (error) *error = file + ": " + name + " " + oldDevice + " is no longer there";
  return false;
}

bool RemoveMapLine(const std::string& file, const std::string& name, const std::string& device,
                   bool removeIfEmpty) {
  LockedMap map(RealPath(file), false);
  std::string text;
  if (!map.Ok() || !map.Read(&text)) return false;
  std::vector<std::string> kept;
  bool found = false;
  bool others = false;
  for (auto& line : Lines(text)) {
    if (!found && IsLine(line, name, device)) {
      found = true;
      continue;
    }
    if (line.find_first_not_of(" \t\r") != std::string::npos) others = true;
    kept.push_back(std::move(line));
  }
  if (!found) return false;
  if (removeIfEmpty && !others) return map.Remove();
  return map.Write(Join(kept));
}

}  // namespace corvant::sim
