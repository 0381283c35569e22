// Whatever an operator types or pastes into the octet fields: the
// conversion's arithmetic, the field check (one refusal box at most, and a
// refused field ends up empty), and what a network set then puts on the
// line. The input is split at line breaks into up to twenty field texts.
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/playback_line.h"
#include "input/octet.h"
#include "link/frames.h"
#include "link/link.h"

using namespace corvant;

namespace {

struct CountingBoxes final : MessageBoxes {
  BoxAnswer Show(std::string_view text, BoxKind kind, BoxButtons buttons) override {
    FUZZ_CHECK(text == kOctetRefusedText && kind == BoxKind::Information &&
                   buttons == BoxButtons::Yes,
               "a refusal is the information box with a single Yes");
    ++shown;
    return BoxAnswer::Yes;
  }
  int shown = 0;
};

// The conversion by its definition, in wide arithmetic.
std::int64_t Weighted(std::string_view text) {
  if (text.empty() || text.size() > 3) return 0;
  std::int64_t value = 0;
  for (const char c : text) value = value * 10 + (static_cast<signed char>(c) - 48);
  return value;
}

bool AllDigits(std::string_view text) {
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

void CheckOneText(std::string_view text) {
  FUZZ_CHECK(OctetFromText(text) == Weighted(text), "the weighted digit arithmetic");
  const bool acceptable = text.size() <= 3 && AllDigits(text) && Weighted(text) <= 255;
  FUZZ_CHECK(IsAcceptableOctetText(text) == acceptable,
             "accepted: empty, or up to three digits worth at most 255");

  PlainTextField field{std::string(text)};
  CountingBoxes boxes;
  int checks = 0;
  field.onChange = [&] {
    FUZZ_CHECK(++checks <= 4, "the check does not keep re-running itself");
    CheckOctetField(field, boxes);
  };
  CheckOctetField(field, boxes);
  FUZZ_CHECK(boxes.shown == (acceptable ? 0 : 1), "one box for a refused text, none otherwise");
  FUZZ_CHECK(field.Text() == (acceptable ? std::string(text) : std::string()),
             "a refused field is emptied, an accepted one kept as typed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckOneText(input);

  // Twenty fields as the window holds them after their checks have run.
  static std::array<PlainTextField, 20> fields;
  static CountingBoxes boxes;
  LinkIo io;
  for (std::size_t i = 0; i < fields.size(); ++i) io.octets[i] = &fields[i];
  AttachLinkIo(io);
  std::size_t pos = 0;
  for (auto& field : fields) {
    const std::size_t end = std::min(input.find('\n', pos), input.size());
    const std::string_view text = pos <= input.size() ? input.substr(pos, end - pos) : "";
    pos = end + 1;
    field.onChange = nullptr;
    field.SetText(text);
    CheckOneText(text);
    CheckOctetField(field, boxes);  // as the window runs it on every change
  }
  const NetworkOctets octets = ReadNetworkOctets();
  for (std::size_t i = 0; i < fields.size(); ++i)
    FUZZ_CHECK(octets[i] == Weighted(fields[i].Text()), "a field goes out as its decimal value");
  const Frame frame = BuildNetworkSetRequest(1, octets);
  FUZZ_CHECK(frame.size() == 28 && std::memcmp(&frame[5], octets.data(), 20) == 0,
             "the twenty octets sit at positions 5-24");
  FUZZ_CHECK(frame[26] == CalcChecksum(frame.data(), 26) && frame[27] == kEtx,
             "the check byte covers the octets");
  AttachLinkIo({});
  return 0;
}
