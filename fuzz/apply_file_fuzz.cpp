// Any text handed to the command-line tool as a wall file for `apply`: it
// is read or refused with a one-line reason, never thrown over; what it
// reads is in order and in range, writes back to a file that reads the
// same, and can be checked for problems. The address, MAC and ID-list
// parsers behind it get the same text.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz/playback_line.h"
#include "wall/address.h"
#include "wall/wall_file.h"

using namespace corvant;
using namespace corvant::wall;

namespace {

bool OneLine(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

void CheckWall(const Wall& wall) {
  for (std::size_t i = 0; i < wall.sets.size(); ++i) {
    const SetRecord& s = wall.sets[i];
    FUZZ_CHECK(s.id >= 1 && s.id <= 9, "Global IDs 1-9");
    FUZZ_CHECK(i == 0 || wall.sets[i - 1].id < s.id, "sets ascending, each ID once");
    for (std::size_t b = 0; b < s.boards.size(); ++b) {
      FUZZ_CHECK(s.boards[b].board >= 1 && s.boards[b].board <= 8, "boards 1-8");
      FUZZ_CHECK(b == 0 || s.boards[b - 1].board < s.boards[b].board,
                 "boards ascending, each once");
    }
  }
  const std::string text = WallText(wall);
  std::string why;
  const auto back = ParseWall(text, &why);
  FUZZ_CHECK(back.has_value(), "a written wall file reads back");
  FUZZ_CHECK(*back == wall, "and reads back the same");
  for (const auto& problem : ApplyProblems(wall)) FUZZ_CHECK(OneLine(problem), "one-line problems");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why;
  const auto wall = ParseWall(text, &why);
  if (wall) {
    CheckWall(*wall);
  } else {
    FUZZ_CHECK(!why.empty(), "a refusal says why");
    FUZZ_CHECK(OneLine(why), "in one line");
  }

  if (const auto a = ParseAddress(text, &why))
    FUZZ_CHECK(ParseAddress(AddressText(*a), &why) == a, "an address reads back");
  if (const auto mac = ParseMac(text)) FUZZ_CHECK(ParseMac(MacText(*mac)) == mac, "a MAC reads back");
  if (const auto ids = ParseIdList(text, &why)) {
    FUZZ_CHECK(std::is_sorted(ids->begin(), ids->end()) &&
                   std::adjacent_find(ids->begin(), ids->end()) == ids->end(),
               "IDs ascending, without repeats");
    for (const auto id : *ids) FUZZ_CHECK(id >= 1 && id <= 9, "IDs 1-9");
  }
  return 0;
}
