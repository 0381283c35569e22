/*
 * Turns the steps of a session into a record per set, and that record into JSON. The constructor
 * hooks Note to the session; Note files each step under its set ID in sets_, a read into before
 * and after, a set request through NoteWrite into wrote. Json renders whichever of the three is
 * asked for, and AddPartsSeen merges them into a summary. The documents show only steps already
 * run, so ask for them once the work on the line is done.
 */
#include "wall/parts_seen.h"

#include "commands/operations.h"
#include "wall/chain.h"
#include "wall/board_levels.h"

namespace corvant::wall {

using json = nlohmann::ordered_json;

namespace {

// A board's two levels as a set request sends them for `level`.
AdjustLevels Sent(std::uint8_t board, std::uint8_t level) {
  const BoardLevels l = LevelsFor(board, level);
  AdjustLevels a;
  a.eq = l.eq;
  a.de = l.de;
  return a;
}

}  // namespace

PartsSeen::PartsSeen(Session& session) {
  session.WatchSteps([this](const Step& step, const Target& t) { Note(step, t); });
}

// An entry alone proves nothing: Note creates one for a failed read too, so the written parts are
// checked.
bool PartsSeen::AnyWritten(std::uint8_t id) const {
  const auto it = sets_.find(id);
  return it != sets_.end() && !it->second.wrote.Empty();
}

PartsSeen::json PartsSeen::WouldWrite(const SetRecord& want) const {
  Parts would;
  const auto it = sets_.find(want.id);
  if (it != sets_.end()) {
    const Parts& held = it->second.before;
    // A part never read is left out, as there is nothing to compare it with.
    if (want.network && held.network && *held.network != *want.network)
      would.network = want.network;
    for (const BoardLevel& b : want.boards) {
      const auto h = held.boards.find(b.board);
      if (h != held.boards.end() &&
          (KindLevel(b.board, h->second) != b.level || OtherLevel(b.board, h->second) != 0))
        would.boards[b.board] = Sent(b.board, b.level);
    }
  }
  return Json(want.id, would);
}

// A set request whose frame went out: written, and no longer known after.
void PartsSeen::NoteWrite(Seen& seen, const Step& step, const Target& t) {
  // A failed read also lands here and matches neither command, so it changes nothing.
  if (step.command == Command::SetIp) {
    seen.wrote.network = FromOctets(t.octets);
    seen.after.network.reset();
  } else if (step.command == Command::SetAdjust) {
    seen.wrote.boards[t.board] = Sent(t.board, t.level);
    seen.after.boards.erase(t.board);
  }
}

void PartsSeen::Note(const Step& step, const Target& t) {
  Seen& seen = sets_[t.id];
  if (!step.Ok()) {
    // A request that went out counts, whatever came back.
    if (!step.exchanges.empty()) NoteWrite(seen, step, t);
    return;
  }
  const std::uint8_t* rx = step.reply.data();
  const auto read = [&](auto member, auto value) {
    if (!(seen.before.*member)) seen.before.*member = value;
    seen.after.*member = value;
  };
  switch (step.command) {
    case Command::CheckVersion: read(&Parts::version, VersionOf(step)); break;
    case Command::GetMac: read(&Parts::mac, MacFromReply(rx)); break;
    case Command::GetIp: read(&Parts::network, FromOctets(NetworkFromReply(rx))); break;
    case Command::GetAdjust:
      seen.before.boards.try_emplace(t.board, AdjustFromReply(rx));
      seen.after.boards[t.board] = AdjustFromReply(rx);
      break;
    default: NoteWrite(seen, step, t); break;
  }
}

PartsSeen::json PartsSeen::Json(std::uint8_t id, const Parts& p) {
  json j = {{"id", id}};
  if (p.version) j["version"] = *p.version;
  if (p.mac) j["mac"] = MacText(*p.mac);
  if (p.network) j["network"] = NetworkJson(*p.network);
  if (!p.boards.empty()) {
    json boards = json::array();
    for (const auto& [board, l] : p.boards)
      boards.push_back({{"board", board}, {"de", l.de}, {"eq", l.eq}});
    j["boards"] = boards;
  }
  return j;
}

// A set no step has touched yields a document with its id alone.
PartsSeen::json PartsSeen::Document(std::uint8_t id, Parts Seen::*which) const {
  const auto it = sets_.find(id);
  return Json(id, it == sets_.end() ? Parts{} : it->second.*which);
}

void AddPartsSeen(json& sets, const Wall& wall, const PartsSeen& seen, bool applied) {
  std::size_t i = 0;
  // Entries pair with the wall's sets by position, so both must be in the same order; at() throws
  // if the array is longer.
  for (json& j : sets) {
    const SetRecord& want = wall.sets.at(i++);
    j["before"] = seen.Before(want.id);
    if (applied) {
      j["wrote"] = seen.Wrote(want.id);
      j["after"] = seen.After(want.id);
      j["changed"] = seen.AnyWritten(want.id);
    } else {
      const json would = seen.WouldWrite(want);
      j["wouldWrite"] = would;
      j["changed"] = would.size() > 1;  // more than its id
    }
  }
}

}  // namespace corvant::wall
