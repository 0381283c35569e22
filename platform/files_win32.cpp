/*
 * Writes output in two ways: whole texts that replace a file in one step, and records added at the
 * end of a file kept open. Both first check the path by name, refusing links, folders and devices
 * before anything is created. A whole text goes into a temporary file beside the target, is
 * flushed, and then takes the target's name, so a failed write leaves the old file as it was. On
 * failure the reason goes into `error`; on success `error` is left untouched.
 */
#include <windows.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/files.h"
#include "platform/os.h"

namespace corvant {
namespace {

std::string Folder(const std::string& path) {
  // A bare name has no parent: "a.txt" gives ".", while "logs\a.txt" gives "logs".
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// Reads the thread's last error, which the next system call may overwrite, so call it before any
// cleanup.
std::string LastErrorText() { return OsErrorText(static_cast<int>(GetLastError())); }

// `dash`: the output could go to standard output instead, and is told so.
bool CheckTarget(const std::string& path, std::string* error, bool dash) {
  const std::string instead = dash ? " (use - for standard output)" : "";
  const auto fail = [&](const std::string& why) {
    *error = "cannot write " + path + ": " + why;
    return false;
  };
  if (path.empty()) return fail("no file name");
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // Tested before the folder bit, because a link to a folder carries both attributes.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
      return fail("it is a symbolic link; name the file itself");
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fail("it is a folder");
    // Device names (NUL, CON, COM1) have attributes too; only a disk file
    // is a regular file.
    const HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The handle was opened with access 0, which is enough to ask for its type without reading or
    // writing the file.
    const DWORD type = h == INVALID_HANDLE_VALUE ? FILE_TYPE_UNKNOWN : GetFileType(h);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (type != FILE_TYPE_DISK)
      return fail("it is a device, not a regular file" + instead);
    return true;
  }
  const DWORD err = GetLastError();
  // Only a missing file or path goes on to the folder check; a refusal such as access denied is
  // reported as it stands.
  if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
    return fail(OsErrorText(static_cast<int>(err)));
  const std::string folder = Folder(path);
  const DWORD dir = GetFileAttributesA(folder.c_str());
  if (dir == INVALID_FILE_ATTRIBUTES || !(dir & FILE_ATTRIBUTE_DIRECTORY))
    return fail("no folder " + folder);
  return true;
}

}  // namespace

bool CheckOutputTarget(const std::string& path, std::string* error) {
  return CheckTarget(path, error, true);
}

bool WriteFileAtomically(const std::string& path, std::string_view text, std::string* error) {
  if (!CheckOutputTarget(path, error)) return false;
  const auto fail = [&](const std::string& why) {
    *error = "cannot write " + path + ": " + why;
    return false;
  };
  // A new file with a name no one can guess, created exclusively.
  std::random_device random;
  std::string temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08x%08x", random(), random());
    // The temporary file sits in the target's own folder, so the later move is a rename on one
    // volume. "out\a.txt" becomes "out\.a.txt." plus 16 hex digits.
    temp = Folder(path) + "\\." + std::filesystem::path(path).filename().string() + suffix;
    h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    // Only a name already taken is worth another try; any other error would come back with each
    // new name.
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) return fail(LastErrorText());
  bool ok = true;
  std::string why;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    DWORD n = 0;
    // WriteFile counts in a DWORD, so the text goes out in pieces of at most 1 MiB: 2.5 MiB takes
    // writes of 1, 1 and 0.5. An empty text skips the loop and yields an empty file.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
    // A write that succeeds but moves nothing counts as a failure, or the loop would not end.
    ok = WriteFile(h, text.data() + done, chunk, &n, nullptr) && n > 0;
    done += n;
  }
  // Flushed before the move, so the target's name does not come to stand for data still in the
  // cache.
  if (ok) ok = FlushFileBuffers(h) != 0;
  if (!ok) why = LastErrorText();
  // Closed before the move: the handle shares nothing, so the rename would fail while it is open.
  // The error text was taken above, before this call could change it.
  CloseHandle(h);
  if (ok && !MoveFileExA(temp.c_str(), path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    why = LastErrorText();
  }
  if (!ok) {
    DeleteFileA(temp.c_str());
    return fail(why);
  }
  return true;
}

namespace {

// Owns the handle from construction and closes it when destroyed; the path is kept only to word
// errors.
class Win32AppendFile final : public AppendOnlyFile {
 public:
  Win32AppendFile(std::string path, HANDLE h) : path_(std::move(path)), h_(h) {}
  ~Win32AppendFile() override { CloseHandle(h_); }

  bool Append(std::string_view record, std::string* error) override {
    // A handle with append access only: each write goes to the end of the
    // file as one piece, whoever else appends.
    DWORD n = 0;
    // A short write is not continued, since the rest could land after a record someone else
    // appended in between.
    if (WriteFile(h_, record.data(), static_cast<DWORD>(record.size()), &n, nullptr) &&
        n == record.size())
      return true;
    *error = "cannot write " + path_ + ": " + LastErrorText();
    return false;
  }

 private:
  std::string path_;
  HANDLE h_;
};

}  // namespace

std::unique_ptr<AppendOnlyFile> AppendOnlyFile::Open(const std::string& path, std::string* error) {
  if (!CheckTarget(path, error, false)) return nullptr;
  const HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = "cannot write " + path + ": " + LastErrorText();
    return nullptr;
  }
  // The first check went by name; this one asks the handle that will actually be written. No
  // object owns the handle yet, so it is closed here.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    *error = "cannot write " + path + ": it is a device, not a regular file";
    return nullptr;
  }
  return std::make_unique<Win32AppendFile>(path, h);
}

}  // namespace corvant
