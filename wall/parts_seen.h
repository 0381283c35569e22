// What each set was seen to hold and what went out to it, kept from the
// steps themselves (Session::WatchSteps) so that the loops of diff and apply
// stay as they are. A part's first read is its state before; a set request
// counts as written once its frame went out, whatever came back, and drops
// the part's state after until a read comes back again.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "wall/line_session.h"
#include "wall/wall_file.h"

namespace corvant::wall {

class PartsSeen {
 public:
  using json = nlohmann::ordered_json;

  explicit PartsSeen(Session& session);
  PartsSeen(const PartsSeen&) = delete;  // the session holds this one's address
  PartsSeen& operator=(const PartsSeen&) = delete;

  // The documents of one set: before, wrote, after, all in the wall file's
  // shape, a board with both of its levels as read or sent.
  json Before(std::uint8_t id) const { return Document(id, &Seen::before); }
  json Wrote(std::uint8_t id) const { return Document(id, &Seen::wrote); }
  json After(std::uint8_t id) const { return Document(id, &Seen::after); }
  bool AnyWritten(std::uint8_t id) const;

  // What apply of `want` would write, judged from the state before as apply
  // judges it: the network block when it differs, each board whose level
  // differs or whose other level is not 0.
  json WouldWrite(const SetRecord& want) const;

 private:
  struct Parts {
    std::optional<std::string> version;
    std::optional<std::array<std::uint8_t, 6>> mac;
    std::optional<NetworkSettings> network;
    std::map<std::uint8_t, AdjustLevels> boards;
    bool Empty() const { return !version && !mac && !network && boards.empty(); }
  };
  struct Seen {
    Parts before, wrote, after;
  };

  void Note(const Step& step, const Target& t);
  void NoteWrite(Seen& seen, const Step& step, const Target& t);
  static json Json(std::uint8_t id, const Parts& p);
  json Document(std::uint8_t id, Parts Seen::*which) const;

  std::map<std::uint8_t, Seen> sets_;
};

// Adds to each set of the summary document's `sets` what was seen of it:
// before, wrote, after and changed (apply), or before, wouldWrite and
// changed (diff).
void AddPartsSeen(nlohmann::ordered_json& sets, const Wall& wall, const PartsSeen& seen,
                  bool applied);

}  // namespace corvant::wall
