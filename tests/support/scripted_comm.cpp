/*
 * Acts as the serial driver out of plain fields that a test sets and reads. Bytes put in input
 * come back through QueryStatus and Read, while opens, writes and applied settings are recorded. A
 * call given a handle other than the current one fails, except WaitReadable, which ignores it.
 */
#include "support/scripted_comm.h"

namespace corvant::test {

ScriptedComm::ScriptedComm() { SetCommDriver(this); }
ScriptedComm::~ScriptedComm() { SetCommDriver(nullptr); }

CommHandle ScriptedComm::Open(const std::string& name) {
  opened.push_back(name);
  if (!openOk) return kInvalidCommHandle;
  // Numbers run on from 7 and are not reused, so a handle kept from before a reopen no longer
  // matches.
  open_ = next_++;
  return open_;
}

bool ScriptedComm::ReadSettings(CommHandle h, CommSettings* out) {
  *out = {};
  return h == open_ && settingsReadable;
}

bool ScriptedComm::ApplySettings(CommHandle h, const CommSettings& s) {
  applied.push_back(s);
  return h == open_ && settingsAccepted;
}

bool ScriptedComm::SetQueueSizes(CommHandle h, std::uint32_t, std::uint32_t) { return h == open_; }

bool ScriptedComm::Purge(CommHandle h) {
  if (h != open_) return false;
  ++purges;
  input.clear();
  return true;
}

bool ScriptedComm::QueryStatus(CommHandle h, std::uint32_t* errors, std::uint32_t* queued) {
  if (h != open_) return false;
  *errors = pendingErrors;
  pendingErrors = 0;
  *queued = static_cast<std::uint32_t>(input.size());
  return true;
}

bool ScriptedComm::Read(CommHandle h, std::uint8_t* buf, std::uint32_t count, std::uint32_t* got) {
  *got = 0;
  if (h != open_) return false;
  while (*got < count && !input.empty()) {
    buf[(*got)++] = input.front();
    input.pop_front();
  }
  return true;
}

bool ScriptedComm::Write(CommHandle h, const std::uint8_t* buf, std::uint32_t count,
                         std::uint32_t* done) {
  *done = 0;
  if (h != open_ || !writeOk) return false;
  written.emplace_back(buf, buf + count);
  *done = count;
  return true;
}

bool ScriptedComm::Close(CommHandle h) {
  // The attempt counts even when it fails. A refused close leaves the handle current, so a retry
  // succeeds once closeOk is true.
  ++closes;
  if (h != open_ || !closeOk) return false;
  open_ = 0;
  return true;
}

void ScriptedComm::WaitReadable(CommHandle, std::uint32_t ms) {
  if (tick) *tick += ms;  // time passes only as far as the caller asked
}

}  // namespace corvant::test
