// The wall file: what `snapshot` writes, `plan` writes, and `diff` and
// `apply` read. One JSON document describing display sets by Global ID:
//
//   {"format": "corvant-wall/1",
//    "sets": [{"id": 2, "version": "1.05ABCDEF", "mac": "02:43:56:00:02:01",
//              "network": {"ip": "192.168.0.11", "mask": "255.255.255.0",
//                          "gateway": "192.168.0.1", "dns0": "8.8.8.8",
//                          "dns1": "8.8.4.4"},
//              "boards": [{"board": 1, "de": 0}, ..., {"board": 5, "eq": 3}]}]}
//
// Every member of a set but "id" is optional: a plan carries only networks.
// A QI board (1-4) carries its de-emphasis level "de", an IF board (5-8) its
// equalization level "eq"; the other level is always written as 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wall/address.h"

namespace corvant::wall {

inline constexpr const char* kWallFormat = "corvant-wall/1";
// A wall file is a few kilobytes; anything far larger is not one.
inline constexpr std::size_t kMaxWallFileBytes = 1 << 20;

struct BoardLevel {
  std::uint8_t board = 1;  // Local ID 1..8
  std::uint8_t level = 0;  // de-emphasis (QI) or equalization (IF)
  bool operator==(const BoardLevel&) const = default;
};

struct SetRecord {
  std::uint8_t id = 1;
  std::optional<std::string> version;  // UTF-8, as the file holds it
  std::optional<std::array<std::uint8_t, 6>> mac;
  std::optional<NetworkSettings> network;
  std::vector<BoardLevel> boards;  // ascending by board
  bool operator==(const SetRecord&) const = default;
};

struct Wall {
  std::vector<SetRecord> sets;  // ascending by ID
  std::string taken;            // when it was taken; informational
  std::string note;             // free text; informational
  bool operator==(const Wall&) const = default;
};

// Reads a wall file. Checks shape and ranges (IDs 1-9 once each, boards 1-8
// once each, levels 0-255, well-formed addresses and MACs, no unknown
// members); nullopt with a one-line reason in `error` otherwise. Never
// throws, whatever the text.
std::optional<Wall> ParseWall(std::string_view text, std::string* error);

// The file text for a wall, ending with a line break.
std::string WallText(const Wall& wall);

// A site file: the walls of several lines, each line a port (a COM name, a
// device path or a network port's URL) and the sets its chain should hold.
//
//   {"format": "corvant-site/1", "taken": "...", "note": "...",
//    "lines": [{"port": "COM1", "sets": [...as in a wall file...]},
//              {"port": "COM2", "sets": [...]}]}
inline constexpr const char* kSiteFormat = "corvant-site/1";

struct SiteLine {
  std::string port;
  std::vector<SetRecord> sets;  // ascending by ID
  bool operator==(const SiteLine&) const = default;
};

struct Site {
  std::vector<SiteLine> lines;
  std::string taken;
  std::string note;
  bool fromWallFile = false;  // read from a wall file: one line, no port
  bool operator==(const Site& o) const {
    return lines == o.lines && taken == o.taken && note == o.note;
  }
};

// Reads a site file, or a wall file as a site of one line whose port is
// empty (the caller names it). The same checks as ParseWall, and each port
// once.
std::optional<Site> ParseSite(std::string_view text, std::string* error);
std::string SiteText(const Site& site);

// ApplyProblems for every line, named by port, and an IP address used on
// two lines.
std::vector<std::string> SiteProblems(const Site& site);

// What keeps a wall from being written to the modules: settings that
// CheckNetwork refuses, an IP address used by two sets, a level outside its
// board's table, a set with nothing to write. Empty when it may be applied.
std::vector<std::string> ApplyProblems(const Wall& wall);

// "de" for boards 1-4, "eq" for 5-8, and the level's highest value.
const char* LevelKey(std::uint8_t board);
std::uint8_t MaxLevel(std::uint8_t board);

}  // namespace corvant::wall
