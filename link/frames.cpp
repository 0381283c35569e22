/*
 * Builds the request frames sent to the display sets. Each builder copies a constant frame, fills
 * in the address and any values, and computes the check byte last, since it covers everything
 * before it. The address takes one of three forms depending on the request, and the power and
 * factory mode requests do not use the sum check.
 */
#include "link/frames.h"

namespace corvant {
namespace {

// Constant bytes of each request; variable positions hold 0 here.
const Frame kPower = {kStx, 0x00, 0x02, 0x00, 0x01, kEtx};
const Frame kVersion = {kStx, kCmdVersion, 0x01, 0x00, 0x00, kEtx};
const Frame kNetworkGet = {kStx, kCmdNetwork, 0x02, 0x00, 0x00, 0x00, kEtx};
// Of the 28 bytes, the octets take 5-24, byte 25 stays 0, the check byte is 26 and ETX 27. The
// length 0x17 is 23, the bytes from the address at 3 up to 25.
const Frame kNetworkSet = [] {
  Frame f(28, 0x00);
  f[0] = kStx;
  f[1] = kCmdNetwork;
  f[2] = 0x17;
  f[4] = 0x01;
  f[27] = kEtx;
  return f;
}();
const Frame kNetworkDefault = {kStx, kCmdNetworkDefault, 0x01, 0x00, 0x00, kEtx};
const Frame kMac = {kStx, kCmdMac, 0x01, 0x00, 0x00, kEtx};
const Frame kAdjustSet = {kStx, kCmdAdjustSet, 0x03, 0x00, 0x00, 0x00, 0x00, kEtx};
const Frame kAdjustGet = {kStx, kCmdAdjustGet, 0x01, 0x00, 0x00, kEtx};
const Frame kFactoryMode = {kStx, kCmdFactoryMode, 0x02, 0x00, 0x02, 0x00, kEtx};

// Sum check over everything before the check byte, stored before ETX.
Frame WithSum(Frame f) {
  // The check byte stands second from the end, so its index is also the number of bytes it covers.
  const auto n = f.size() - 2;
  f[n] = CalcChecksum(f.data(), static_cast<std::uint8_t>(n));
  return f;
}

// A request whose only variable byte is the address in the global form.
Frame GlobalRequest(const Frame& constant, std::uint8_t globalId) {
  Frame f = constant;
  f[3] = GlobalAddress(globalId);
  return WithSum(f);
}

// InfoFor indexes this table by the enumerator's value, so the rows must keep the order of
// Request.
const RequestInfo kInfo[] = {
    {"Power On Command >> ", 500},      {"Power Off Command >> ", 500},
    {"Version Check Command >> ", 500}, {"Ethernet Setting(Get) >> ", 1000},
    {"Ethernet Setting(Set) >> ", 1000}, {"Ethernet Default Setting >> ", 1000},
    {"MAC Address(Get) >> ", 1000},     {"Adjust SET >> ", 1000},
    {"Adjust GET >> ", 1000},           {"Default Com. Command >> ", 500},
};

}  // namespace

const RequestInfo& InfoFor(Request r) { return kInfo[static_cast<int>(r)]; }

std::uint8_t CalcChecksum(const std::uint8_t* data, std::uint8_t count) {
  std::uint32_t s = 0;
  for (std::uint32_t i = 0; i < count; ++i) s += data[i];
  // Folds the carries back into the low byte, then inverts it. A sum of 0x2FF gives t = 0x101 and
  // u = 0x102, so the result is 0x02 ^ 0xFF = 0xFD.
  const std::uint32_t t = (s >> 8) + (s & 0xFF);
  const std::uint32_t u = t + (t >> 8);
  return static_cast<std::uint8_t>((u & 0xFF) ^ 0xFF);
}

std::uint8_t GlobalAddress(std::uint8_t globalId) {
  // The id goes into the high four bits: 3 becomes 0x30.
  return static_cast<std::uint8_t>((globalId << 4) & 0xF0);
}
std::uint8_t BoardAddress(std::uint8_t globalId, std::uint8_t localId) {
  // Set 3, board 5 gives 0x35. The board id has to fit the low four bits, or it would alter the
  // set's half.
  return static_cast<std::uint8_t>(GlobalAddress(globalId) | localId);
}
std::uint8_t PlainAddress(std::uint8_t globalId) { return globalId; }

// The caller's code tells one power command from another; the rest of the frame is the same for
// both.
Frame BuildPowerRequest(std::uint8_t code, std::uint8_t globalId) {
  Frame f = kPower;  // no check byte: ETX follows the constant 0x01
  f[1] = code;
  f[3] = PlainAddress(globalId);
  return f;
}

Frame BuildVersionRequest(std::uint8_t globalId) { return GlobalRequest(kVersion, globalId); }

Frame BuildNetworkGetRequest(std::uint8_t globalId) { return GlobalRequest(kNetworkGet, globalId); }

Frame BuildNetworkSetRequest(std::uint8_t globalId, const NetworkOctets& octets) {
  Frame f = kNetworkSet;
  f[3] = GlobalAddress(globalId);
  for (std::size_t i = 0; i < octets.size(); ++i) f[5 + i] = octets[i];
  return WithSum(f);
}

Frame BuildNetworkDefaultRequest(std::uint8_t globalId) { return GlobalRequest(kNetworkDefault, globalId); }

Frame BuildMacRequest(std::uint8_t globalId) { return GlobalRequest(kMac, globalId); }

Frame BuildAdjustSetRequest(std::uint8_t globalId, std::uint8_t localId, std::uint8_t eqLevel,
                            std::uint8_t deLevel) {
  Frame f = kAdjustSet;
  f[3] = BoardAddress(globalId, localId);
  f[4] = eqLevel;
  f[5] = deLevel;
  return WithSum(f);
}

Frame BuildAdjustGetRequest(std::uint8_t globalId, std::uint8_t localId) {
  Frame f = kAdjustGet;
  f[3] = BoardAddress(globalId, localId);
  return WithSum(f);
}

// The check byte here is the XOR of bytes 0-4, so the address must be in place before the loop
// runs. It is the plain id, not shifted as in the summed requests.
Frame BuildFactoryModeRequest(std::uint8_t globalId) {
  Frame f = kFactoryMode;
  f[3] = PlainAddress(globalId);
  std::uint8_t x = 0;
  for (int i = 0; i <= 4; ++i) x ^= f[i];
  f[5] = x;
  return f;
}

}  // namespace corvant
