// Every reply decoder over any RxBuffer contents, then every command run
// whole (begin, exchange, outcome, end) with the input as the module's
// reply: no read outside RxBuffer, no success for a reply the receiver did
// not complete, no field touched by a failed command, and every value a
// module can send is one the fields accept.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "commands/operations.h"
#include "commands/sequence.h"
#include "fuzz/playback_line.h"
#include "input/octet.h"
#include "input/selection.h"
#include "link/link.h"
#include "serial/util.h"
#include "tools/common/plain_host.h"

using namespace corvant;

namespace {

constexpr const char* kUntouched = "untouched";

bool IsLevelText(const std::string& text, const auto& items) {
  return text == kUnknownLevel || std::find(items.begin(), items.end(), text) != items.end();
}

bool IsByteText(const std::string& text) {
  return IsAcceptableOctetText(text) && !text.empty() && OctetFromText(text) >= 0;
}

void CheckDecoders(const std::uint8_t* data, std::size_t size) {
  // Exactly the size of RxBuffer, on the heap, so a read past it is caught.
  const auto rx = std::make_unique<std::uint8_t[]>(kRxBufferSize);
  std::memcpy(rx.get(), data, std::min(size, kRxBufferSize));

  const std::string version = VersionFromReply(rx.get());
  std::string want;
  for (std::size_t p = 4; p <= 13; ++p)
    if (rx[p] != 0) want += static_cast<char>(rx[p]);
  FUZZ_CHECK(version == want, "the version is bytes 4-13 without zero bytes");

  const NetworkOctets net = NetworkFromReply(rx.get());
  FUZZ_CHECK(std::equal(net.begin(), net.end(), rx.get() + 4), "network octets are bytes 4-23");
  const auto mac = MacFromReply(rx.get());
  FUZZ_CHECK(std::equal(mac.begin(), mac.end(), rx.get() + 4), "the MAC is bytes 4-9");
  const AdjustLevels levels = AdjustFromReply(rx.get());
  FUZZ_CHECK(levels.shapeOk == (rx[2] == 3) && levels.eq == rx[4] && levels.de == rx[5],
             "levels are bytes 4 and 5 of a length-3 reply");
  FUZZ_CHECK(IsLevelText(EqualizationText(rx[4]), kEqualizationItems) &&
                 IsLevelText(DeEmphasisText(rx[5]), kDeEmphasisItems),
             "a level shows as its item or as unknown");
}

}  // namespace


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckDecoders(data, size);

  static fuzz::PlaybackLine line;
  static PlainHost host;
  static const bool attached = [] {
    // The power waits pass on the line's tick.
    host.onPump = [](int maxWaitMs) { line.now += static_cast<std::uint32_t>(maxWaitMs); };
    host.keepEvents = true;
    host.Attach();
    return true;
  }();
  (void)attached;
  PlainMemo &tx = host.tx, &rx = host.rx, &result = host.result;
  auto& octets = host.octets;
  auto& mac = host.mac;
  PlainTextField &de = host.de, &eq = host.eq;

  const std::vector<std::uint8_t> reply(data, data + size);
  WindowLine().ForgetModule();  // each input a module of its own
  // Stale bytes from an earlier reply, as a short reply leaves them.
  std::memset(RxBuffer, 0xA5, sizeof RxBuffer);
  ResetSelection();
  PortHandle = kPortNeverOpened;
  line.AnswerWrites(reply);

  const Command commands[] = {Command::CheckVersion, Command::GetIp,     Command::SetIp,
                              Command::DefaultIp,    Command::GetMac,    Command::SetAdjust,
                              Command::GetAdjust,    Command::PowerOn,   Command::PowerOff,
                              Command::FactoryMode};
  for (const Command command : commands) {
    host.begins = host.ends = 0;
    host.events.clear();
    host.dialogs.clear();
    tx.SetText("");
    rx.SetText("");
    result.SetText("");
    for (auto& f : octets) f.SetText(kUntouched);
    for (auto& f : mac) f.SetText(kUntouched);
    de.SetText(kUntouched);
    eq.SetText(kUntouched);
    const int writesBefore = line.writes;

    const std::optional<ResultCode> rc = RunCommand(host, command);
    FUZZ_CHECK(rc.has_value(), "the confirmation was answered Yes");
    // Which frame of the reply the receiver takes is the receive target's to
    // check (which frames are a failed exchange's); here,
    // the command is held to the frame it was given: the log's last line,
    // unless every line is a frame set aside.
    const std::string log = rx.Text();
    const std::size_t lastLine = log.rfind('\n', log.size() >= 2 ? log.size() - 2 : 0);
    const std::string last =
        log.empty() ? std::string() : log.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
    const bool took = !last.empty() && last.rfind("Discarded >> ", 0) != 0;
    FUZZ_CHECK(!took || (RxLength >= 5 && RxLength == std::min<std::size_t>(RxBuffer[2] + 5u,
                                                                           kRxBufferSize) &&
                         std::search(reply.begin(), reply.end(), RxBuffer, RxBuffer + RxLength) !=
                             reply.end()),
               "the reply taken is a whole frame of what the module sent");
    const ResultCode received = !took                          ? rcTimeout
                                : RxBuffer[1] == kNakCode        ? rcNak
                                : RxBuffer[1] == kCheckErrorCode ? rcChecksumError
                                                                 : rcOk;
    const bool adjust = command == Command::SetAdjust || command == Command::GetAdjust;
    // A reply of the wrong shape: an adjust reply not of length 3, or one
    // too short for the positions its command reads.
    const std::size_t length = received == rcOk ? RxBuffer[2] : 0;
    const std::size_t reads = command == Command::CheckVersion ? kVersionLast
                              : command == Command::GetIp      ? kNetworkLast
                              : command == Command::GetMac     ? kMacLast
                                                               : 0;
    const bool badShape = received == rcOk && ((adjust && length != 3) || length + 2 < reads);
    const ResultCode want = badShape ? rcReadError : received;
    FUZZ_CHECK(*rc == want, "the command's result is the reply's, or a read error for a bad shape");
    FUZZ_CHECK(line.writes == writesBefore + 1, "one request per command");
    FUZZ_CHECK(host.begins == 1 && host.ends == 1, "every command is bracketed once");
    const auto statuses = std::count_if(host.events.begin(), host.events.end(),
                                        [](const std::string& e) { return e.rfind("status:", 0) == 0; });
    FUZZ_CHECK(statuses == 1 && host.status == OutcomeFor(command, *rc).status,
               "one status, the outcome's");
    const std::size_t boxes = host.dialogs.size() - (command == Command::DefaultIp ? 1 : 0);
    FUZZ_CHECK(boxes == (*rc == rcOk ? 0u : 1u), "a dialog exactly when the command failed");

    const bool fills = *rc == rcOk;
    for (const auto& f : octets)
      FUZZ_CHECK(command == Command::GetIp && fills ? IsByteText(f.Text()) : f.Text() == kUntouched,
                 "octet fields change only on a network get, to texts they accept");
    for (const auto& f : mac)
      FUZZ_CHECK(command == Command::GetMac && fills ? IsByteText(f.Text()) : f.Text() == kUntouched,
                 "MAC fields change only on a MAC query, to decimal bytes");
    FUZZ_CHECK(adjust && fills ? IsLevelText(de.Text(), kDeEmphasisItems) &&
                                     IsLevelText(eq.Text(), kEqualizationItems)
                               : de.Text() == kUntouched && eq.Text() == kUntouched,
               "level displays change only on an adjustment, to an item or unknown");
    if (command == Command::CheckVersion)
      FUZZ_CHECK(result.Text() == (fills ? std::string(kModelLine) + "\n" + kVersionPrefix +
                                               VersionFromReply(RxBuffer) + "\n"
                                         : std::string()),
                 "model and version lines on success only");
  }
  CloseComPort();
  return 0;
}
