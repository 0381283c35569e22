#include "wall/session_log.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/os.h"
#include "wall/step.h"

namespace corvant::wall {

using json = nlohmann::ordered_json;

namespace {

// Local time to the millisecond with its offset from UTC, so records of
// runs on machines in several zones still sort: "2026-12-15T16:30:01.123+0100".
std::string TimeText(std::chrono::system_clock::time_point when) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(when);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  const std::tm local = LocalTime(secs);
  char date[32], zone[8];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);
  char text[48];
  std::snprintf(text, sizeof text, "%s.%03d%s", date, static_cast<int>(ms), zone);
  return text;
}

std::string RunId() {
  std::random_device random;
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(random()));
  return text;
}

// A traffic log line without its label and trailing blank: the bytes alone.
std::string Bytes(const std::string& line) {
  std::string text = line;
  if (const auto label = text.rfind('>'); label != std::string::npos) text.erase(0, label + 1);
  text.erase(0, text.find_first_not_of(' '));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Whether the file ends inside a line: a record torn by an earlier run (a
// full disk where the part written could not be taken back) or by hand.
bool EndsMidLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in || in.tellg() <= 0) return false;
  in.seekg(-1, std::ios::end);
  char last = '\n';
  return in.get(last) && last != '\n';
}

}  // namespace

std::unique_ptr<SessionLog> SessionLog::Open(const std::string& path,
                                             std::function<void(const std::string&)> say) {
  std::string why;
  auto file = AppendOnlyFile::Open(path, &why);
  std::unique_ptr<SessionLog> log(new SessionLog(std::move(file), std::move(say)));
  log->path_ = path;
  if (!log->file_) log->Failed(why);
  // The first record starts on a line of its own, not glued to a torn one.
  log->freshLine_ = log->file_ && EndsMidLine(path);
  return log;
}

SessionLog::SessionLog(std::unique_ptr<AppendOnlyFile> file,
                       std::function<void(const std::string&)> say)
    : file_(std::move(file)), say_(std::move(say)), run_(RunId()) {}

void SessionLog::Write(std::string record) {
  if (failed_) return;  // said once; the work goes on without the log
  record += '\n';
  if (freshLine_.exchange(false)) record.insert(0, 1, '\n');
  std::string why;
  if (!file_->Append(record, &why)) Failed(why);
}

void SessionLog::Failed(const std::string& why) {
  if (failed_.exchange(true)) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  problem_ = why;
  (sayInstead_ ? sayInstead_ : say_)("session log: " + why + "; the run goes on without it");
}

void SessionLog::SetSay(std::function<void(const std::string&)> say) {
  const std::lock_guard<std::mutex> lock(mutex_);
  sayInstead_ = std::move(say);
}

bool SessionLog::IsFile(const std::string& path) const {
  std::error_code ec;  // either one missing: not the same file
  return std::filesystem::equivalent(path_, path, ec) && !ec;
}

std::string SessionLog::Problem() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return problem_;
}

void SessionLog::Start(const std::vector<std::string>& args) {
  json j = {{"time", TimeText(std::chrono::system_clock::now())},
            {"run", run_},
            {"event", "start"}};
  json argv = json::array({"corvant"});
  for (const std::string& a : args) argv.push_back(a);
  j["args"] = argv;
  Write(j.dump(-1, ' ', false, json::error_handler_t::replace));
}

void SessionLog::Exchanges(const std::string& port, const Step& step) {
  for (std::size_t i = 0; i < step.exchanges.size(); ++i) {
    const Exchange& x = step.exchanges[i];
    // The step's outcome belongs to its last exchange; one before it ended
    // with a reply or without.
    const bool last = i + 1 == step.exchanges.size();
    const std::string outcome =
        last ? step.FailureName() : (x.rx.empty() ? "no reply" : "answered");
    json j = {{"time", TimeText(x.sentAt)},
              {"run", run_},
              {"event", "exchange"},
              {"port", port},
              {"id", step.id},
              {"request", CommandName(step.command)},
              {"tx", Bytes(x.tx)},
              {"rx", Bytes(x.rx)},
              {"latencyMs", std::round(x.latencyMs * 1000) / 1000},
              {"outcome", outcome}};
    if (!x.discarded.empty()) {
      json aside = json::array();
      for (const std::string& d : x.discarded) aside.push_back(Bytes(d));
      j["setAside"] = aside;
    }
    Write(j.dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

void SessionLog::End(int code, const std::string& name) {
  const json j = {{"time", TimeText(std::chrono::system_clock::now())},
                  {"run", run_},
                  {"event", "end"},
                  {"exit", code},
                  {"exitName", name}};
  Write(j.dump());
}

}  // namespace corvant::wall
