/*
 * Turns device replies into memo lines and field texts. Functions without a line argument use
 * WindowLine() and the view kept by AttachCommandView, while the ...On functions take line, view
 * and address from the caller. Both kinds pass the result code of their send to the same Decode...
 * helpers, which hand a failure on unchanged and read the reply only after rcOk and a length
 * check. A reply of the wrong length becomes rcReadError, and its values are not shown.
 */
#include "commands/operations.h"

#include "input/selection.h"
#include "link/link.h"
#include "link/traffic_log.h"

namespace corvant {

const std::array<const char*, 8> kLocalIdItems = {"1 (QI)", "2 (QI)", "3 (QI)", "4 (QI)",
                                                  "5 (IF)", "6 (IF)", "7 (IF)", "8 (IF)"};
// The index is the level itself, as DeEmphasisText looks a received level up here, so the order
// must not change.
const std::array<const char*, 4> kDeEmphasisItems = {
    "0 (1000mVp-p /  0 Db)", "1 ( 710mVp-p / -3 Db)", "2 ( 500mVp-p / -6 Db)",
    "3 ( 355mVp-p / -9 Db)"};
const std::array<const char*, 8> kEqualizationItems = {"0 ( 0 Db)", "1 (10 Db)", "2 (16 Db)",
                                                       "3 (19 Db)", "4 (23 Db)", "5 (25 Db)",
                                                       "6 (26 Db)", "7 (27 Db)"};

namespace {
// Holds pointers only, so the attached controls must outlive their use here. Until
// AttachCommandView runs they are all null and SetField skips them.
CommandView g_view;

void SetField(TextField* field, const std::string& text) {
  if (field) field->SetText(text);
}
}  // namespace

void AttachCommandView(const CommandView& view) { g_view = view; }

std::string DeEmphasisText(std::uint8_t level) {
  // The bound check comes first because the level can be a raw reply byte: 3 gives the last item,
  // 4 gives kUnknownLevel.
  return level < kDeEmphasisItems.size() ? kDeEmphasisItems[level] : kUnknownLevel;
}

std::string EqualizationText(std::uint8_t level) {
  return level < kEqualizationItems.size() ? kEqualizationItems[level] : kUnknownLevel;
}

// Does no length check of its own; DecodeVersion calls Reaches first. A zero byte is skipped
// rather than ending the text, so '1', 0, '2' gives "12".
std::string VersionFromReply(const std::uint8_t* rx) {
  std::string version;
  for (int p = 4; p <= 13; ++p)
    if (rx[p] != 0) version += static_cast<char>(rx[p]);  // a zero byte adds nothing
  return version;
}

NetworkOctets NetworkFromReply(const std::uint8_t* rx) {
  NetworkOctets octets{};
  // Octet i sits at position 4 + i, so the first mask octet, index 4, comes from position 8.
  for (std::size_t i = 0; i < octets.size(); ++i) octets[i] = rx[4 + i];
  return octets;
}

std::array<std::uint8_t, 6> MacFromReply(const std::uint8_t* rx) {
  std::array<std::uint8_t, 6> mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) mac[i] = rx[4 + i];
  return mac;
}

AdjustLevels AdjustFromReply(const std::uint8_t* rx) { return {rx[2] == 3, rx[4], rx[5]}; }

// A reply too short to hold the positions a command reads would hand over
// its own check byte and end byte, or an earlier reply's bytes, as values:
// that is a reply of the wrong shape, and nothing is shown from it.
namespace {
// A reply too short to hold the positions a command reads would hand over
// its own check byte and end byte, or an earlier reply's bytes, as values:
// that is a reply of the wrong shape, and nothing is shown from it.
bool Reaches(const Line& line, std::size_t lastPosition) {
  // Byte 2 is the length, which also counts the byte at position 3, so the last payload byte sits
  // at length + 2. A version reply, read up to position 13, needs a length of at least 11; a
  // length of 10 reaches only 12 and is refused.
  return line.Rx()[2] + 2u >= lastPosition;
}

ResultCode DecodeVersion(const Line& line, const CommandView& view, ResultCode r) {
  if (r == rcOk && !Reaches(line, kVersionLast)) r = rcReadError;
  if (r != rcOk) return r;
  AppendMemoLine(view.resultMemo, kModelLine);
  AppendMemoLine(view.resultMemo, kVersionPrefix + VersionFromReply(line.Rx()));
  return rcOk;
}

ResultCode DecodeNetwork(const Line& line, const CommandView& view, ResultCode r, bool set) {
  // Written before the result is looked at, so the heading appears in the memo even when the
  // exchange failed. DecodeVersion, in contrast, adds nothing on failure.
  AppendMemoLine(view.resultMemo, set ? kSetNetworkLine : kGetNetworkLine);
  // A set reply carries no values to show here, so its result goes back without the length check,
  // which could otherwise turn a good set into a read error.
  if (set) return r;
  if (r == rcOk && !Reaches(line, kNetworkLast)) r = rcReadError;
  if (r != rcOk) return r;
  const NetworkOctets octets = NetworkFromReply(line.Rx());
  for (std::size_t i = 0; i < octets.size(); ++i)
    SetField(view.octets[i], std::to_string(octets[i]));
  return rcOk;
}

ResultCode DecodeMac(const Line& line, const CommandView& view, ResultCode r) {
  AppendMemoLine(view.resultMemo, kMacLine);
  if (r == rcOk && !Reaches(line, kMacLast)) r = rcReadError;
  if (r != rcOk) return r;
  const auto mac = MacFromReply(line.Rx());
  for (std::size_t i = 0; i < mac.size(); ++i) SetField(view.mac[i], std::to_string(mac[i]));
  return rcOk;
}

// Both adjust replies carry the same payload: length 3, eq at 4, de at 5.
ResultCode DecodeAdjustment(const Line& line, const CommandView& view, ResultCode r) {
  if (r != rcOk) return r;
  const AdjustLevels levels = AdjustFromReply(line.Rx());
  // Needs a length of exactly 3, not just enough bytes as Reaches would accept; that length also
  // guarantees position 5 is inside the reply.
  if (!levels.shapeOk) return rcReadError;
  // The texts come from the reply, also after a set, so they show what the device answered and not
  // what was requested.
  SetField(view.eqData, EqualizationText(levels.eq));
  SetField(view.deData, DeEmphasisText(levels.de));
  return rcOk;
}
}  // namespace

// The send is an argument, so it has returned before the decoder's body reads line.Rx(). The other
// operations below rely on the same order.
ResultCode QueryVersion() { return DecodeVersion(WindowLine(), g_view, SendVersionRequest()); }
ResultCode TransferNetworkConfiguration(bool set) {
  return DecodeNetwork(WindowLine(), g_view, SendNetworkRequest(set), set);
}
ResultCode QueryMacAddress() { return DecodeMac(WindowLine(), g_view, SendMacRequest()); }
ResultCode SetAdjustment() {
  return DecodeAdjustment(WindowLine(), g_view, SendAdjustSetRequest());
}
ResultCode GetAdjustment() {
  return DecodeAdjustment(WindowLine(), g_view, SendAdjustGetRequest());
}

BoardLevels LevelsFor(std::uint8_t board, std::uint8_t level) {
  // The members are eq, then de: board 3 with level 2 gives eq 0 and de 2, board 6 with level 5
  // gives eq 5 and de 0.
  return IsQiBoard(board) ? BoardLevels{0, level} : BoardLevels{level, 0};
}

ResultCode QueryVersionOn(Line& line, const CommandView& view, std::uint8_t id) {
  return DecodeVersion(line, view, line.Send(Request::Version, BuildVersionRequest(id)));
}
ResultCode GetNetworkOn(Line& line, const CommandView& view, std::uint8_t id) {
  return DecodeNetwork(line, view, line.Send(Request::NetworkGet, BuildNetworkGetRequest(id)),
                       false);
}
ResultCode SetNetworkOn(Line& line, const CommandView& view, std::uint8_t id,
                        const NetworkOctets& octets) {
  return DecodeNetwork(line, view,
                       line.Send(Request::NetworkSet, BuildNetworkSetRequest(id, octets)), true);
}
ResultCode QueryMacOn(Line& line, const CommandView& view, std::uint8_t id) {
  return DecodeMac(line, view, line.Send(Request::Mac, BuildMacRequest(id)));
}
ResultCode SetAdjustmentOn(Line& line, const CommandView& view, std::uint8_t id,
                           std::uint8_t board, std::uint8_t level) {
  const BoardLevels l = LevelsFor(board, level);
  return DecodeAdjustment(
      line, view, line.Send(Request::AdjustSet, BuildAdjustSetRequest(id, board, l.eq, l.de)));
}
ResultCode GetAdjustmentOn(Line& line, const CommandView& view, std::uint8_t id,
                           std::uint8_t board) {
  return DecodeAdjustment(line, view,
                          line.Send(Request::AdjustGet, BuildAdjustGetRequest(id, board)));
}

// There is no lower bound, so 0 counts as a QI board too.
bool IsQiBoard(std::uint8_t localId) { return localId <= 4; }

void ApplyBoardKind(ListControl& deSelect, ListControl& eqSelect) {
  if (IsQiBoard(LocalId)) {
    eqSelect.SelectItem(0);
    eqSelect.SetEnabled(false);
    deSelect.SetEnabled(true);
    // Clears the level together with the list, so that a value chosen for an IF board does not
    // linger after switching to a QI board. The level of the board's own kind is left as it was.
    EqLevel = 0;
  } else {
    deSelect.SelectItem(0);
    deSelect.SetEnabled(false);
    eqSelect.SetEnabled(true);
    DeLevel = 0;
  }
}

}  // namespace corvant
