/*
 * Drives a simulator running in another process, writing commands to its control input and reading
 * what it did from its log. Start opens the input and must succeed before the other calls. Control
 * waits for the log to show an answer, which is what lets Taken and Requests read a log that is up
 * to date.
 */
#include "tools/sim/simulator.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/pty_port.h"

namespace corvant::sim {
namespace {

std::string DosPath(const char* unixPath) {
  // Wine shows the Unix root as drive Z:, so "/tmp/log" becomes "Z:\tmp\log".
  std::string path = std::string("Z:") + unixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string ReadAll(const std::string& path) {
  // The sharing flags let the open succeed while the simulator still has the log open for writing.
  // A log that cannot be opened reads as empty.
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return "";
  std::string text;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  CloseHandle(f);
  return text;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
  return n;
}

}  // namespace

Simulator::Simulator(Options options) : options_(std::move(options)) {}

Simulator::~Simulator() {
  if (control_) CloseHandle(static_cast<HANDLE>(control_));
}

bool Simulator::Start() {
  const char* control = std::getenv("SCENARIO_SIM_CONTROL");
  const char* log = std::getenv("SCENARIO_SIM_LOG");
  if (!control || !log) {
    error_ = "run through tests/windows/with-sim.sh";
    return false;
  }
  log_ = DosPath(log);
  HANDLE h = CreateFileA(DosPath(control).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  // control_ stays null on failure, so the destructor does not close an invalid handle.
  if (h == INVALID_HANDLE_VALUE) {
    error_ = "cannot open the simulator's control input";
    return false;
  }
  control_ = h;
  // Needs log_ and control_ set. Faults left from an earlier user go first, then the frames
  // already logged are marked as old.
  Control("clear");
  ClearRecord();
  return true;
}

// Everything the simulator did before a control command is in its log once
// it has answered the status command given after it.
void Simulator::Control(const std::string& line) const {
  const std::string text = line + "\nstatus\n";
  // Counted before the write, or a quick answer would be included and the loop would wait for
  // another. The wait ends after about 5 s at most.
  const std::size_t before = Count(ReadAll(log_), "frames taken");
  DWORD written = 0;
  WriteFile(static_cast<HANDLE>(control_), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  for (int i = 0; i < 500 && Count(ReadAll(log_), "frames taken") == before; ++i) Sleep(10);
}

void Simulator::Inject(const Fault& fault, std::uint32_t count, std::uint32_t after) {
  // A count of 1 sends "next"; a count of 3 after 2 ends in "3 after 2".
  Control("fault " + FaultText(fault) + " " + (count == 1 ? std::string("next") : std::to_string(count)) +
          (after ? " after " + std::to_string(after) : ""));
}

void Simulator::Clear() { Control("clear"); }

void Simulator::Update(std::size_t, const std::function<void(DisplaySet&)>&) {
  ADD_FAILURE() << "a simulated set cannot be rewritten under Wine";
}

std::vector<Frame> Simulator::Taken() const {
  // An empty command still carries the status request, so this only waits for the log to catch up.
  const_cast<Simulator*>(this)->Control("");
  std::vector<Frame> frames;
  const std::string log = ReadAll(log_);
  const std::string mark = "] taken  ";
  for (std::size_t at = 0; (at = log.find(mark, at)) != std::string::npos;) {
    at += mark.size();
    frames.push_back(test::Bytes(log.substr(at, log.find('\n', at) - at)));
  }
  return frames;
}

std::vector<Frame> Simulator::Requests() const {
  std::vector<Frame> frames = Taken();
  // With 4 frames cleared out of 6, the last 2 remain.
  frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(std::min(cleared_, frames.size())));
  return frames;
}

// The log itself is left whole; only the number of frames to skip is kept.
void Simulator::ClearRecord() { cleared_ = Taken().size(); }

}  // namespace corvant::sim
