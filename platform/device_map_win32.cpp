// The device map on Windows: the registry's serial device map.
#include "platform/device_map_win32.h"

#include <string>

namespace corvant {

std::vector<DeviceMapEntry> ReadDeviceMapKey(HKEY root, const char* subkey) {
  std::vector<DeviceMapEntry> map;
  HKEY key = nullptr;
  // Read access is all the list needs; asking for more (or creating the key)
  // fails for an ordinary user under HKLM.
  if (RegOpenKeyExA(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return map;
  DWORD count = 0, maxName = 0, maxData = 0;
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxName,
                       &maxData, nullptr, nullptr) != ERROR_SUCCESS) {
    RegCloseKey(key);
    return map;
  }
  std::string name(maxName + 1, '\0');
  std::string data(maxData + 1, '\0');
  for (DWORD i = 0; i < count; ++i) {
    DWORD nameLen = static_cast<DWORD>(name.size());
    DWORD dataLen = static_cast<DWORD>(data.size());
    DWORD type = 0;
    const LONG r = RegEnumValueA(key, i, name.data(), &nameLen, nullptr, &type,
                                 reinterpret_cast<BYTE*>(data.data()), &dataLen);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;  // changed under us, or not text
    // Registry text need not end in a NUL, and may carry several.
    std::string text(data.data(), dataLen);
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    map.push_back({std::move(text), std::string(name.data(), nameLen)});
  }
  RegCloseKey(key);
  return map;
}

std::vector<DeviceMapEntry> ReadDeviceMap(std::string* problem) {
  if (problem) problem->clear();  // a missing key is an empty list, as at start
  return ReadDeviceMapKey(HKEY_LOCAL_MACHINE, kSerialCommKey);
}

std::optional<std::string> DeviceMapFile() { return std::nullopt; }

bool UsesDeviceMapFile() { return false; }

}  // namespace corvant
