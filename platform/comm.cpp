// The driver the port logic sees: each open goes to the local serial driver
// or the network one by what the serial device map names, and each handle
// remembers which.
#include <map>
#include <mutex>
#include <optional>

#include "platform/comm.h"
#include "platform/comm_drivers.h"
#include "platform/device_map.h"
#include "platform/telnet.h"

namespace corvant {
namespace {

class DispatchCommDriver final : public CommDriver {
 public:
  // `name` is a port name of the map, or what a map line may name directly
  // (a device path, a network port's URL): a line opens either.
  CommHandle Open(const std::string& name) override {
    std::string com = name;
    if (com.rfind("\\\\.\\", 0) == 0) com.erase(0, 4);
    const auto device =
        telnet::IsNetworkUrl(com) ? std::optional<std::string>(com) : DeviceForName(ReadDeviceMap(), com);
    last_ = device && telnet::IsNetworkUrl(*device) ? &NetworkCommDriver() : &LocalCommDriver();
    const CommHandle inner = last_->Open(name);
    if (inner == kInvalidCommHandle) return kInvalidCommHandle;
    const std::lock_guard<std::mutex> lock(mutex_);
    const CommHandle h = next_++;
    routes_[h] = {last_, inner};
    return h;
  }
  bool ReadSettings(CommHandle h, CommSettings* out) override {
    const Route* r = Find(h);
    return r && r->driver->ReadSettings(r->inner, out);
  }
  bool ApplySettings(CommHandle h, const CommSettings& s) override {
    const Route* r = Find(h);
    return r && r->driver->ApplySettings(r->inner, s);
  }
  bool SetQueueSizes(CommHandle h, std::uint32_t in, std::uint32_t out) override {
    const Route* r = Find(h);
    return r && r->driver->SetQueueSizes(r->inner, in, out);
  }
  bool Purge(CommHandle h) override {
    const Route* r = Find(h);
    return r && r->driver->Purge(r->inner);
  }
  bool QueryStatus(CommHandle h, std::uint32_t* errors, std::uint32_t* queued) override {
    const Route* r = Find(h);
    return r && r->driver->QueryStatus(r->inner, errors, queued);
  }
  bool Read(CommHandle h, std::uint8_t* buf, std::uint32_t count, std::uint32_t* got) override {
    const Route* r = Find(h);
    *got = 0;
    return r && r->driver->Read(r->inner, buf, count, got);
  }
  bool Write(CommHandle h, const std::uint8_t* buf, std::uint32_t count,
             std::uint32_t* written) override {
    const Route* r = Find(h);
    *written = 0;
    return r && r->driver->Write(r->inner, buf, count, written);
  }
  bool Close(CommHandle h) override {
    Route r;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      const auto it = routes_.find(h);
      if (it == routes_.end()) return false;
      r = it->second;
      routes_.erase(it);
    }
    return r.driver->Close(r.inner);
  }
  void WaitReadable(CommHandle h, std::uint32_t ms) override {
    if (const Route* r = Find(h)) r->driver->WaitReadable(r->inner, ms);
  }
  std::string ServerRefusal(CommHandle h, std::uint32_t waitMs) override {
    const Route* r = Find(h);
    return r ? r->driver->ServerRefusal(r->inner, waitMs) : std::string();
  }
  CommFailure LastOpenFailure() const override {
    return last_ ? last_->LastOpenFailure() : CommFailure{};
  }

 private:
  struct Route {
    CommDriver* driver = nullptr;
    CommHandle inner = kInvalidCommHandle;
  };
  // Each line uses its own handles from its own thread: the lock guards
  // the table, and an entry stays where it is until its own Close.
  const Route* Find(CommHandle h) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = routes_.find(h);
    return it == routes_.end() ? nullptr : &it->second;
  }

  mutable std::mutex mutex_;
  std::map<CommHandle, Route> routes_;
  CommHandle next_ = 1;
  static thread_local CommDriver* last_;  // the driver of this thread's last open
};

thread_local CommDriver* DispatchCommDriver::last_ = nullptr;

CommDriver*& Override() {
  static CommDriver* driver = nullptr;
  return driver;
}

}  // namespace

CommDriver& ActiveCommDriver() {
  static DispatchCommDriver dispatch;
  return Override() ? *Override() : dispatch;
}

void SetCommDriver(CommDriver* driver) { Override() = driver; }

}  // namespace corvant
