// The operations behind the command buttons: each runs one exchange and
// decodes the reply from RxBuffer (by position) into the window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/frames.h"
#include "link/link.h"
#include "link/result.h"
#include "platform/ui.h"

namespace corvant {

// Where the operations write. Null members are skipped.
struct CommandView {
  Memo* resultMemo = nullptr;             // the result memo
  std::array<TextField*, 20> octets{};    // IP0..IP3, Mask0.., Gate0.., mDNS0.., sDNS0..sDNS3
  std::array<TextField*, 6> mac{};        // MAC0..MAC5
  TextField* deData = nullptr;            // de-emphasis level display
  TextField* eqData = nullptr;            // equalization level display
};
void AttachCommandView(const CommandView& view);

inline constexpr const char* kModelLine = "* MODEL:   Maristel 55 inch";
inline constexpr const char* kVersionPrefix = "* VERSION: ";
inline constexpr const char* kGetNetworkLine = "* Get Network Configuration";
inline constexpr const char* kSetNetworkLine = "* Set Network Configuration";
inline constexpr const char* kMacLine = "* Get MAC Address";
inline constexpr const char* kUnknownLevel = "Unknow";

// Item lists of the adjustment selectors, in level order.
extern const std::array<const char*, 8> kLocalIdItems;
extern const std::array<const char*, 4> kDeEmphasisItems;
extern const std::array<const char*, 8> kEqualizationItems;
std::string DeEmphasisText(std::uint8_t level);    // "Unknow" above 3
std::string EqualizationText(std::uint8_t level);  // "Unknow" above 7

// Last reply position each decoder reads; a shorter reply is refused.
inline constexpr std::size_t kVersionLast = 13;
inline constexpr std::size_t kNetworkLast = 23;
inline constexpr std::size_t kMacLast = 9;

// Pure decoders over a reply buffer (positions from the STX).
std::string VersionFromReply(const std::uint8_t* rx);     // bytes 4..13, zero bytes skipped
NetworkOctets NetworkFromReply(const std::uint8_t* rx);   // bytes 4..23
std::array<std::uint8_t, 6> MacFromReply(const std::uint8_t* rx);  // bytes 4..9
struct AdjustLevels {
  bool shapeOk = false;  // payload length 3
  std::uint8_t eq = 0;   // byte 4
  std::uint8_t de = 0;   // byte 5
};
AdjustLevels AdjustFromReply(const std::uint8_t* rx);

ResultCode QueryVersion();
ResultCode TransferNetworkConfiguration(bool set);
ResultCode QueryMacAddress();
ResultCode SetAdjustment();
ResultCode GetAdjustment();

// Board kind: QI boards (Local ID 1-4) take a de-emphasis level only, IF
// boards (5-8) an equalization level only. The other list goes to item 0,
// is disabled, and its level becomes 0.
bool IsQiBoard(std::uint8_t localId);

// The levels a board is sent for one level of its kind: the level it lacks
// goes as 0.
struct BoardLevels {
  std::uint8_t eq = 0;
  std::uint8_t de = 0;
};
BoardLevels LevelsFor(std::uint8_t board, std::uint8_t level);

// The same operations on any line, addressed explicitly instead of by the
// window's selection and fields; `view` gets what the window's would.
ResultCode QueryVersionOn(Line& line, const CommandView& view, std::uint8_t id);
ResultCode GetNetworkOn(Line& line, const CommandView& view, std::uint8_t id);
ResultCode SetNetworkOn(Line& line, const CommandView& view, std::uint8_t id,
                        const NetworkOctets& octets);
ResultCode QueryMacOn(Line& line, const CommandView& view, std::uint8_t id);
ResultCode SetAdjustmentOn(Line& line, const CommandView& view, std::uint8_t id,
                           std::uint8_t board, std::uint8_t level);
ResultCode GetAdjustmentOn(Line& line, const CommandView& view, std::uint8_t id,
                           std::uint8_t board);
void ApplyBoardKind(ListControl& deSelect, ListControl& eqSelect);

}  // namespace corvant
