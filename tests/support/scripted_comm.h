// A scripted CommDriver for what a real line cannot do on demand: a framing
// error, a failing close, settings refused, a tick that wraps.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/comm.h"

namespace corvant::test {

class ScriptedComm : public CommDriver {
 public:
  ScriptedComm();   // installs itself as the active driver
  ~ScriptedComm() override;  // restores the platform's driver

  // Script.
  bool openOk = true;
  CommFailure openFailure;  // what LastOpenFailure tells when the open fails
  bool settingsReadable = true;
  bool settingsAccepted = true;
  bool closeOk = true;
  bool writeOk = true;
  std::deque<std::uint8_t> input;   // bytes queued on the line
  std::uint32_t pendingErrors = 0;  // reported (and cleared) by the next status query
  std::uint32_t* tick = nullptr;    // if set, waiting advances this tick

  // Record.
  std::vector<std::string> opened;
  std::vector<std::vector<std::uint8_t>> written;
  std::vector<CommSettings> applied;
  int purges = 0;
  int closes = 0;

  CommHandle Open(const std::string& name) override;
  bool ReadSettings(CommHandle h, CommSettings* out) override;
  bool ApplySettings(CommHandle h, const CommSettings& s) override;
  bool SetQueueSizes(CommHandle h, std::uint32_t in, std::uint32_t out) override;
  bool Purge(CommHandle h) override;
  bool QueryStatus(CommHandle h, std::uint32_t* errors, std::uint32_t* queued) override;
  bool Read(CommHandle h, std::uint8_t* buf, std::uint32_t count, std::uint32_t* got) override;
  bool Write(CommHandle h, const std::uint8_t* buf, std::uint32_t count,
             std::uint32_t* written) override;
  bool Close(CommHandle h) override;
  void WaitReadable(CommHandle h, std::uint32_t ms) override;
  CommFailure LastOpenFailure() const override { return openOk ? CommFailure{} : openFailure; }

 private:
  CommHandle open_ = 0;
  CommHandle next_ = 7;
};

}  // namespace corvant::test
