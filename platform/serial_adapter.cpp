// The adapter texts and the instance-ID parser: pure, the same everywhere.
#include "platform/serial_adapter.h"

namespace corvant {
namespace {

// Empty pieces are kept, so a part's index tells where it stood: "a++b" split at '+' gives "a", ""
// and "b", and empty text gives one empty part. The parts are views into `text` and must not
// outlive it.
std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The loop runs one step past the last character to close the final part, which no separator
  // ends.
  for (std::size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

// Folds ASCII letters only, so the locale has no say in whether two names match.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// "VID_0403" with `prefix` "VID_" -> "0403"; empty unless four hex digits.
std::string HexId(std::string_view token, std::string_view prefix) {
  // The length must fit exactly: "VID_04031" is refused rather than cut to four digits, and both
  // substr calls stay in range.
  if (token.size() != prefix.size() + 4 || !SameLetters(token.substr(0, prefix.size()), prefix))
    return {};
  std::string id;
  for (char c : token.substr(prefix.size())) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    id += c;
  }
  return id;
}

// A serial number as the device gave it; an instance part Windows made up
// ("5&2F5F1F4C&0&2") holds '&', which no serial number Windows accepts does.
std::string SerialOf(std::string_view part) {
  if (part.empty() || part.size() > 128 || part.find('&') != std::string_view::npos) return {};
  for (const char c : part)
    if (c < 0x21 || c > 0x7e) return {};
  return std::string(part);
}

}  // namespace

std::optional<InstanceIdParts> ParseInstanceId(std::string_view id) {
  const std::vector<std::string_view> parts = Split(id, "\\");
  if (parts.size() < 2) return std::nullopt;
  const bool ftdiBus = SameLetters(parts[0], "FTDIBUS");
  if (!ftdiBus && !SameLetters(parts[0], "USB")) return std::nullopt;
  // FTDIBUS joins vendor, product and serial with '+'; USB joins vendor,
  // product, revision or interface with '&' and puts the serial after '\'.
  const std::vector<std::string_view> fields = Split(parts[1], ftdiBus ? "+" : "&");
  InstanceIdParts out;
  // Vendor and product are found by prefix, not position; the first field that fits wins, and
  // others, such as a revision, are passed over.
  for (const std::string_view f : fields) {
    if (out.vendorId.empty()) out.vendorId = HexId(f, "VID_");
    if (out.productId.empty()) out.productId = HexId(f, "PID_");
  }
  if (out.vendorId.empty() || out.productId.empty()) return std::nullopt;
  if (ftdiBus) {
    // The serial has no prefix and is found by position: "VID_0403+PID_6001+A50285BIA" gives three
    // fields, the last read as port 'A' and serial "A50285BI". A serial of one letter is left
    // whole, since stripping it would leave nothing.
    if (fields.size() >= 3) {
      std::string serial = SerialOf(fields[2]);
      if (serial.size() >= 2 && serial.back() >= 'A' && serial.back() <= 'D') {
        out.ftdiPort = serial.back();
        serial.pop_back();
      }
      out.serial = serial;
    }
  } else if (parts.size() >= 3) {
    out.serial = SerialOf(parts[2]);
  }
  return out;
}

std::string AdapterText(const SerialAdapter& a) {
  if (!a.usb) return {};
  std::string text = a.vendor;
  if (!a.product.empty()) text += (text.empty() ? "" : " ") + a.product;
  // Both strings may be missing; the IDs added below still tell which kind of adapter it is.
  if (text.empty()) text = "USB adapter";
  if (!a.serial.empty()) text += ", serial " + a.serial;
  text += " (USB " + a.vendorId + ":" + a.productId + ")";
  return text;
}

// The timer read while the port is open decides about the advice, and the closed reading stands in
// when there is none. So 16 and 1 give a single line, while 16 and -1 give a line naming the 16 ms
// wait and then the advice.
std::vector<std::string> LatencyNotes(int asReadMs, int whileOpenMs) {
  if (asReadMs < 0 && whileOpenMs < 0) return {};
  const int working = whileOpenMs >= 0 ? whileOpenMs : asReadMs;
  const std::string read = std::to_string(asReadMs >= 0 ? asReadMs : working);
  std::string line = "latency timer " + read + " ms";
  if (asReadMs >= 0 && whileOpenMs >= 0 && whileOpenMs < asReadMs)
    line += ", " + std::to_string(whileOpenMs) + " ms while this program holds the port";
  if (working <= kLatencyWorthLoweringMs) return {line};
  line += ": each short reply waits up to " + std::to_string(working) + " ms in the adapter";
  return {line, LowerLatencyAdvice()};
}

}  // namespace corvant
