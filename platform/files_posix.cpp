#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/files.h"

namespace corvant {
namespace {

std::string Folder(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// The creation mask, read without changing it (umask() would, for a moment,
// for every thread of the process).
mode_t CreationMask() {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  mode_t mask = 022;
  if (!f) return mask;
  char line[256];
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "Umask:", 6) == 0) {
      mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
      break;
    }
  std::fclose(f);
  return mask;
}

// `dash`: the output could go to standard output instead, and is told so.
bool CheckTarget(const std::string& path, std::string* error, bool dash) {
  const std::string instead = dash ? " (use - for standard output)" : "";
  const auto fail = [&](const std::string& why) {
    *error = "cannot write " + path + ": " + why;
    return false;
  };
  if (path.empty()) return fail("no file name");
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return true;
    if (S_ISLNK(st.st_mode)) return fail("it is a symbolic link; name the file itself");
    if (S_ISDIR(st.st_mode)) return fail("it is a folder");
    if (S_ISFIFO(st.st_mode)) return fail("it is a FIFO, not a regular file" + instead);
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
      return fail("it is a device, not a regular file" + instead);
    return fail("it is not a regular file");
  }
  if (errno != ENOENT) return fail(std::strerror(errno));
  struct stat dir {};
  const std::string folder = Folder(path);
  if (stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
    return fail("no folder " + folder);
  return true;
}

}  // namespace

bool CheckOutputTarget(const std::string& path, std::string* error) {
  return CheckTarget(path, error, true);
}

bool WriteFileAtomically(const std::string& path, std::string_view text, std::string* error) {
  if (!CheckOutputTarget(path, error)) return false;
  const auto fail = [&](int err) {
    *error = "cannot write " + path + ": " + std::strerror(err);
    return false;
  };
  // A replaced file keeps its permissions and, where this process may set
  // them (root, or the owner's own group), its owner and group; never a
  // setuid, setgid or sticky bit, which a data file has no use for. A new
  // one gets what the user's creation mask allows.
  mode_t mode = 0666 & ~CreationMask();
  struct stat st {};
  const bool replacing = stat(path.c_str(), &st) == 0;
  if (replacing) mode = st.st_mode & 0777;

  std::string temp =
      Folder(path) + "/." + std::filesystem::path(path).filename().string() + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);  // O_EXCL: never a planted file or link
  if (fd < 0) return fail(errno);
  std::size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (err == 0 && replacing) {
    // Refused for an owner or group this process cannot give: the file is
    // then its own, as a new one would be.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
      [[maybe_unused]] const int groupOnly = fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    }
  }
  if (err == 0 && fchmod(fd, mode) != 0) err = errno;
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && std::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return fail(err);
  }
  return true;
}

namespace {

class PosixAppendFile final : public AppendOnlyFile {
 public:
  PosixAppendFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixAppendFile() override { ::close(fd_); }

  bool Append(std::string_view record, std::string* error) override {
    ssize_t n;
    do n = ::write(fd_, record.data(), record.size());
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(record.size())) return true;
    // A short write is a full disk or a quota: the rest would land apart
    // from its record, so none of it is tried again, and the part that went
    // in is taken back, leaving no torn record for the next one to join.
    // Our write ended where the offset now stands.
    if (n > 0)
      if (const off_t end = ::lseek(fd_, 0, SEEK_CUR); end >= n) (void)!::ftruncate(fd_, end - n);
    *error = "cannot write " + path_ + ": " + std::strerror(n < 0 ? errno : ENOSPC);
    return false;
  }

 private:
  std::string path_;
  int fd_;
};

}  // namespace

std::unique_ptr<AppendOnlyFile> AppendOnlyFile::Open(const std::string& path, std::string* error) {
  if (!CheckTarget(path, error, false)) return nullptr;
  // O_NOFOLLOW and O_NONBLOCK: a link or a FIFO put there since the check
  // is refused, not followed or waited on.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = "cannot write " + path + ": it is not a regular file";
    return nullptr;
  }
  return std::make_unique<PosixAppendFile>(path, fd);
}

}  // namespace corvant
