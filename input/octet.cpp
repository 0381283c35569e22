/*
 * Converts octet texts by digit weight and empties a field whose text is refused, after one
 * message box.
 */
#include "input/octet.h"

#include <string>

namespace corvant {

std::int32_t OctetFromText(std::string_view text) {
  // The signed char cast gives bytes above 0x7F the same negative value on every platform.
  auto c = [&](std::size_t i) { return static_cast<std::int32_t>(static_cast<signed char>(text[i])) - 48; };
  switch (text.size()) {
    case 1: return c(0);
    case 2: return c(0) * 10 + c(1);
    case 3: return c(0) * 100 + c(1) * 10 + c(2);
    default: return 0;
  }
}

bool IsAcceptableOctetText(std::string_view text) {
  if (text.size() > 3) return false;
  for (char ch : text)
    if (ch < '0' || ch > '9') return false;
  // The digits are tested by now, so "256" fails on value alone, while the empty text converts to
  // 0 and passes.
  return OctetFromText(text) <= 255;
}

void CheckOctetField(TextField& field, MessageBoxes& boxes) {
  const std::string text = field.Text();
  if (IsAcceptableOctetText(text)) return;
  boxes.Show(kOctetRefusedText, BoxKind::Information, BoxButtons::Yes);
  field.SetText("");  // runs the check again; the empty text is accepted
}

}  // namespace corvant
