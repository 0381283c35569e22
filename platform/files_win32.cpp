#include <windows.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/files.h"
#include "platform/os.h"

namespace corvant {
namespace {

std::string Folder(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

std::string LastErrorText() { return OsErrorText(static_cast<int>(GetLastError())); }

}  // namespace

bool CheckOutputTarget(const std::string& path, std::string* error) {
  const auto fail = [&](const std::string& why) {
    *error = "cannot write " + path + ": " + why;
    return false;
  };
  if (path.empty()) return fail("no file name");
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
      return fail("it is a symbolic link; name the file itself");
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fail("it is a folder");
    // Device names (NUL, CON, COM1) have attributes too; only a disk file
    // is a regular file.
    const HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD type = h == INVALID_HANDLE_VALUE ? FILE_TYPE_UNKNOWN : GetFileType(h);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (type != FILE_TYPE_DISK)
      return fail("it is a device, not a regular file (use - for standard output)");
    return true;
  }
  const DWORD err = GetLastError();
  if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
    return fail(OsErrorText(static_cast<int>(err)));
  const std::string folder = Folder(path);
  const DWORD dir = GetFileAttributesA(folder.c_str());
  if (dir == INVALID_FILE_ATTRIBUTES || !(dir & FILE_ATTRIBUTE_DIRECTORY))
    return fail("no folder " + folder);
  return true;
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
    temp = Folder(path) + "\\." + std::filesystem::path(path).filename().string() + suffix;
    h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) return fail(LastErrorText());
  bool ok = true;
  std::string why;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
    ok = WriteFile(h, text.data() + done, chunk, &n, nullptr) && n > 0;
    done += n;
  }
  if (ok) ok = FlushFileBuffers(h) != 0;
  if (!ok) why = LastErrorText();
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

}  // namespace corvant
