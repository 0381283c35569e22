// The adapter behind a Windows COM port, from SetupAPI: the devices of the
// Ports class and of the COM port interface, each matched to its port by the
// PortName value of its device key, where an FTDI driver also keeps the
// latency timer.
#include <initguid.h>  // defines the GUIDs and property keys below in this file

#include <windows.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/device_map.h"
#include "platform/serial_adapter.h"

namespace corvant {
namespace {

// UTF-8 of what the device manager says, control characters left out.
std::string Narrow(const wchar_t* text, std::size_t length) {
  std::wstring clean;
  for (std::size_t i = 0; i < length && text[i] != L'\0'; ++i)
    if (text[i] >= 0x20 && text[i] != 0x7f) clean += text[i];
  if (clean.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, clean.data(), static_cast<int>(clean.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, clean.data(), static_cast<int>(clean.size()), out.data(), n,
                      nullptr, nullptr);
  return out.size() > 128 ? out.substr(0, 128) : out;
}

// A text property of the device; for a list (the hardware IDs) the first.
std::string RegistryProperty(HDEVINFO set, SP_DEVINFO_DATA* info, DWORD property) {
  wchar_t buf[512] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, info, property, &type, reinterpret_cast<BYTE*>(buf),
                                         sizeof buf - sizeof(wchar_t), nullptr) ||
      (type != REG_SZ && type != REG_MULTI_SZ))
    return {};
  return Narrow(buf, sizeof buf / sizeof buf[0] - 1);
}

// The product as the USB device itself names it ("FT232R USB UART").
std::string BusReportedName(HDEVINFO set, SP_DEVINFO_DATA* info) {
  wchar_t buf[256] = {};
  DEVPROPTYPE type = 0;
  if (!SetupDiGetDevicePropertyW(set, info, &DEVPKEY_Device_BusReportedDeviceDesc, &type,
                                 reinterpret_cast<BYTE*>(buf), sizeof buf - sizeof(wchar_t),
                                 nullptr, 0) ||
      type != DEVPROP_TYPE_STRING)
    return {};
  return Narrow(buf, sizeof buf / sizeof buf[0] - 1);
}

std::string InstanceId(HDEVINFO set, SP_DEVINFO_DATA* info) {
  wchar_t buf[512] = {};
  if (!SetupDiGetDeviceInstanceIdW(set, info, buf, sizeof buf / sizeof buf[0] - 1, nullptr))
    return {};
  return Narrow(buf, sizeof buf / sizeof buf[0] - 1);
}

bool SameName(const std::wstring& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (towupper(a[i]) != towupper(static_cast<wchar_t>(static_cast<unsigned char>(b[i]))))
      return false;
  return true;
}

// Reads the device key: whether it belongs to `port`, and the FTDI latency
// timer kept there.
bool DeviceKeyNames(HDEVINFO set, SP_DEVINFO_DATA* info, const std::string& port, int* latencyMs) {
  const HKEY key = SetupDiOpenDevRegKey(set, info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return false;
  wchar_t name[64] = {};
  DWORD size = sizeof name - sizeof(wchar_t), type = 0;
  bool match = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                                &size) == ERROR_SUCCESS &&
               type == REG_SZ && SameName(name, port);
  DWORD latency = 0;
  size = sizeof latency;
  if (match && RegQueryValueExW(key, L"LatencyTimer", nullptr, &type,
                                reinterpret_cast<BYTE*>(&latency), &size) == ERROR_SUCCESS &&
      type == REG_DWORD && latency <= 255)
    *latencyMs = static_cast<int>(latency);
  RegCloseKey(key);
  return match;
}

// Looks for `port` among the present devices of one class or interface.
std::optional<SerialAdapter> Find(const GUID& guid, DWORD flags, const std::string& port) {
  const HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | flags);
  if (set == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<SerialAdapter> found;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; !found && SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    int latency = -1;
    if (!DeviceKeyNames(set, &info, port, &latency)) continue;
    SerialAdapter a;
    a.tty = port;
    a.latencyMs = latency;
    a.friendlyName = RegistryProperty(set, &info, SPDRP_FRIENDLYNAME);
    a.hardwareId = RegistryProperty(set, &info, SPDRP_HARDWAREID);
    a.driver = RegistryProperty(set, &info, SPDRP_SERVICE);
    a.instanceId = InstanceId(set, &info);
    if (const auto parts = ParseInstanceId(a.instanceId)) {
      a.usb = true;
      a.vendorId = parts->vendorId;
      a.productId = parts->productId;
      a.serial = parts->serial;
      a.vendor = RegistryProperty(set, &info, SPDRP_MFG);
      a.product = BusReportedName(set, &info);
      if (a.product.empty()) a.product = RegistryProperty(set, &info, SPDRP_DEVICEDESC);
    }
    found = a;
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

}  // namespace

SerialAdapter DescribeAdapter(const std::string& device, const SysfsRoots&) {
  std::string port = device;
  if (port.rfind("\\\\.\\", 0) == 0) port.erase(0, 4);
  if (!ComNumber(port)) {
    // A device of the registry's serial map stands for the port it names.
    port.clear();
    for (const DeviceMapEntry& e : ReadDeviceMap())
      if (e.device == device) port = e.name;
    if (port.empty()) return {};
  }
  if (auto a = Find(GUID_DEVCLASS_PORTS, 0, port)) return *a;
  if (auto a = Find(GUID_DEVINTERFACE_COMPORT, DIGCF_DEVICEINTERFACE, port)) return *a;
  SerialAdapter none;
  none.tty = port;
  return none;
}

const char* LowerLatencyAdvice() {
  return "to lower it: Device Manager, Ports (COM & LPT), the port's Properties, Port Settings, "
         "Advanced, Latency Timer (msec) 1";
}

const char* JoinDialoutAdvice() { return ""; }
const char* AccessAdvice(const std::string&) { return ""; }

}  // namespace corvant
