// The port a run talks on, bound from what an operator gave: a port name
// of the map, a device path or a network port's URL. Binding opens
// nothing; the line that uses it does.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace corvant::wall {

// The port a run talks on: a port name of the map, or a device path or a
// network port's URL opened as it is (a path the map names goes by that
// name in messages).
class PortBinding {
 public:
  PortBinding(const PortBinding&) = delete;
  PortBinding& operator=(const PortBinding&) = delete;

  // What the line opens: "COM3", "/dev/ttyUSB0", "rfc2217://host:4001".
  const std::string& OpenName() const { return open_; }
  // How messages name it: the COM name where there is one.
  std::string Name() const { return number_ ? "COM" + std::to_string(number_) : open_; }
  const std::string& Device() const { return device_; }  // empty when the map has none
  std::string Describe() const;                          // "COM3 (/dev/ttyUSB0)"
  // What a front-end must say on every run of this line, or empty: a TLS
  // line told to check nothing (`insecure`).
  std::string Warning() const;

  // `text` is "COM3", a device path or a URL; empty takes CORVANT_PORT,
  // else the only port of the map. nullptr with a reason in `error`
  // otherwise; `noPort` is set when the reason is that the machine has no
  // port at all (a port error, not a usage error).
  static std::unique_ptr<PortBinding> Bind(const std::string& text, std::string* error,
                                           bool* noPort = nullptr);

 private:
  PortBinding() = default;
  int number_ = 0;  // 0: not a port of the map
  std::string open_;
  std::string device_;
};

// The ports of the serial device map, in its order, each once: a device
// the map names twice is one port, worked once, under its first name.
struct MapLine {
  std::string name;    // "COM3", as the map names it
  std::string device;  // what opening it reaches
  std::string key;     // its identity (PortName::key)
};
std::vector<MapLine> PortsOfTheMap(std::string* problem = nullptr);

}  // namespace corvant::wall
