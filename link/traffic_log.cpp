#include "link/traffic_log.h"

#include <algorithm>

namespace corvant {

std::string HexLine(std::string_view label, const std::uint8_t* bytes, std::size_t count) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string line(label);
  line.reserve(label.size() + count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    line += kHex[bytes[i] >> 4];
    line += kHex[bytes[i] & 0x0F];
    line += ' ';
  }
  return line;
}

void AppendMemoLine(Memo* memo, std::string_view line) {
  if (!memo) return;
  std::string text = memo->Text();
  text.append(line);
  text += '\n';
  // A line may itself hold line breaks (a version byte 0x0A): count them all.
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  memo->SetText(lines > kMemoLineCap ? std::string_view() : std::string_view(text));
}

}  // namespace corvant
