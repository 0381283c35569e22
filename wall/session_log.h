// The session log: the record a technician keeps of what was sent to which
// display. Every run appends to the file its command line, each exchange as
// it ends, and its exit status, one JSON object a line; the file only ever
// grows. It tells the operator nothing itself: a failure goes to `say`.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"

namespace corvant::wall {

struct Step;

class SessionLog {
 public:
  // A log on `path`. `say` tells the operator, at once, that the log
  // cannot be written: a target that is refused or fails to open, or a
  // write that fails later (from any line's worker). Either way the run
  // goes on, without the log.
  static std::unique_ptr<SessionLog> Open(const std::string& path,
                                          std::function<void(const std::string&)> say);

  // The records of one run: its start, each exchange of a step on `port`,
  // and its end. Safe to call from every line's worker at once.
  void Start(const std::vector<std::string>& args);
  void Exchanges(const std::string& port, const Step& step);
  // `code` is the run's exit status and `name` its short name, as the
  // front-end that ran it numbers and names them.
  void End(int code, const std::string& name);

  // Where the failure is told from now on (nullptr: as given at Open), for
  // a terminal that shows live progress.
  void SetSay(std::function<void(const std::string&)> say);

  // The first failure to write, "" while every record went in.
  std::string Problem() const;

  // Whether `path` is this log's file, however spelt (a hard link, another
  // route through the folders): compared by identity, not by name.
  bool IsFile(const std::string& path) const;

 private:
  SessionLog(std::unique_ptr<AppendOnlyFile> file, std::function<void(const std::string&)> say);
  void Write(std::string record);
  void Failed(const std::string& why);

  std::unique_ptr<AppendOnlyFile> file_;  // null when it would not open
  std::string path_;
  std::function<void(const std::string&)> say_;
  std::string run_;  // tells this run's records from those of runs beside it
  std::atomic<bool> failed_{false};
  std::atomic<bool> freshLine_{false};  // the file ends inside a line
  std::function<void(const std::string&)> sayInstead_;
  mutable std::mutex mutex_;  // guards problem_ and sayInstead_
  std::string problem_;
};

}  // namespace corvant::wall
