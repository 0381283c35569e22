// Output files that lose nothing and harm nothing: a whole-file write that a
// reader sees complete or not at all, and that never replaces what is not a
// regular file (a device node, a FIFO, a link into /proc), which matters
// most when the tool runs as root.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace corvant {

// Checks that `path` can take a file: its folder exists, and the path is
// absent or a regular file (not a link, a folder, a FIFO or a device).
// False with the reason in `error`.
bool CheckOutputTarget(const std::string& path, std::string* error);

// Writes `text` to a temporary file created exclusively, with a name no one
// can guess, in the target's folder, flushes it to disk and renames it over
// `path`. The target's checks are those of CheckOutputTarget. A replaced
// file keeps its permission bits (less setuid, setgid and sticky) and, where
// the process may give them, its owner and group.
bool WriteFileAtomically(const std::string& path, std::string_view text, std::string* error);

// A file that only ever grows: created when absent, never truncated or
// replaced. Each Append is one write at the end of the file, so records
// from several threads or processes sharing it never interleave. A record
// the disk took only part of is taken back out where the system allows
// (POSIX); a Windows append-only handle cannot shorten the file.
class AppendOnlyFile {
 public:
  virtual ~AppendOnlyFile() = default;
  // False with the reason in `error` ("cannot write PATH: ...").
  virtual bool Append(std::string_view record, std::string* error) = 0;

  // Opens `path` for appending; the target's checks are those of
  // CheckOutputTarget, made again on what was opened. nullptr with the
  // reason in `error`.
  static std::unique_ptr<AppendOnlyFile> Open(const std::string& path, std::string* error);
};

}  // namespace corvant
