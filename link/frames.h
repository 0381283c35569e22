// Request frames: STX, code, length N, address byte, payload, check, ETX.
// Pure builders, one per request, and the table of labels and reply limits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvant {

inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kNakCode = 0x15;
inline constexpr std::uint8_t kCheckErrorCode = 0x82;

inline constexpr std::uint8_t kCmdPowerOn = 0x40;
inline constexpr std::uint8_t kCmdPowerOff = 0x41;
inline constexpr std::uint8_t kCmdVersion = 0x30;
inline constexpr std::uint8_t kCmdNetwork = 0x31;
inline constexpr std::uint8_t kCmdNetworkDefault = 0x32;
inline constexpr std::uint8_t kCmdMac = 0x33;
inline constexpr std::uint8_t kCmdAdjustSet = 0x51;
inline constexpr std::uint8_t kCmdAdjustGet = 0x52;
inline constexpr std::uint8_t kCmdFactoryMode = 0xFE;

enum class Request {
  PowerOn, PowerOff, Version, NetworkGet, NetworkSet, NetworkDefault, Mac, AdjustSet,
  AdjustGet, FactoryMode
};

struct RequestInfo {
  const char* label;          // traffic-log label
  std::uint32_t replyLimitMs; // time allowed for the reply
};
const RequestInfo& InfoFor(Request r);

using Frame = std::vector<std::uint8_t>;
using NetworkOctets = std::array<std::uint8_t, 20>;  // IP, mask, gateway, DNS0, DNS1

// One's-complement sum of `count` bytes, complemented. 0 bytes give 0xFF.
std::uint8_t CalcChecksum(const std::uint8_t* data, std::uint8_t count);

std::uint8_t GlobalAddress(std::uint8_t globalId);                       // 0x10..0x90
std::uint8_t BoardAddress(std::uint8_t globalId, std::uint8_t localId);  // 0x11..0x98
std::uint8_t PlainAddress(std::uint8_t globalId);                        // 0x01..0x09

Frame BuildPowerRequest(std::uint8_t code, std::uint8_t globalId);
Frame BuildVersionRequest(std::uint8_t globalId);
Frame BuildNetworkGetRequest(std::uint8_t globalId);
Frame BuildNetworkSetRequest(std::uint8_t globalId, const NetworkOctets& octets);
Frame BuildNetworkDefaultRequest(std::uint8_t globalId);
Frame BuildMacRequest(std::uint8_t globalId);
Frame BuildAdjustSetRequest(std::uint8_t globalId, std::uint8_t localId, std::uint8_t eqLevel,
                            std::uint8_t deLevel);
Frame BuildAdjustGetRequest(std::uint8_t globalId, std::uint8_t localId);
Frame BuildFactoryModeRequest(std::uint8_t globalId);

}  // namespace corvant
