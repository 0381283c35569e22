// Text helpers for what the module sends: its strings are 8-bit, one byte
// per character (Latin-1), while terminals and JSON want UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace corvant::wall {

// Every byte as its Latin-1 character in UTF-8, so any bytes make valid text.
std::string Latin1ToUtf8(std::string_view bytes);

// UTF-8 text for a terminal: control characters (C0, DEL and C1) as \xNN,
// so a version byte 0x0A or 0x1B cannot break a line or steer the terminal.
std::string ShownText(std::string_view utf8);

// Module bytes for a terminal: Latin1ToUtf8, then ShownText.
std::string Shown(std::string_view bytes);

// The message bar's capitals.
std::string Upper(std::string_view text);

}  // namespace corvant::wall
