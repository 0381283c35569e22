/*
 * Makes module bytes printable in two steps: Latin1ToUtf8 widens them to UTF-8, then ShownText
 * escapes control characters. Shown keeps that order because ShownText recognises C1 controls by
 * their two-byte UTF-8 form.
 */
#include "wall/text.h"

#include <cstdio>

namespace corvant::wall {

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string s;
  s.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      s += c;
    } else {
      // Two bytes cover 0x80 to 0xFF: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      s += static_cast<char>(0xC0 | (b >> 6));
      s += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return s;
}

std::string ShownText(std::string_view utf8) {
  std::string s;
  const auto escape = [&](unsigned code) {
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\x%02X", code);
    s += esc;
  };
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x20 || b == 0x7F) {
      escape(b);
    } else if (b == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
      // ++i consumes the second byte, so 0xC2 0x9B comes out once, as \x9B.
      escape(static_cast<unsigned char>(utf8[++i]));  // U+0080..U+009F
    } else {
      s += utf8[i];
    }
  }
  return s;
}

std::string Shown(std::string_view bytes) { return ShownText(Latin1ToUtf8(bytes)); }

// Only ASCII letters change, whatever the locale, so UTF-8 bytes pass through intact.
std::string Upper(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace corvant::wall
