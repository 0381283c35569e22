/*
 * Reads wall and site files from JSON text, writes them back, and lists what stands in the way of
 * applying them. ParseDocument checks size and blankness, lets StructureCheck walk the text,
 * builds the document, and hands it to ReadWall or ReadSite, which descend through sets, networks
 * and boards. A reader that meets something wrong throws a Refusal carrying its place in the file,
 * and ParseDocument turns that into the error text. SiteProblems and ApplyProblems are separate:
 * they judge values against limits and each other, and collect problems instead of stopping at the
 * first.
 */
#include "wall/wall_file.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "commands/operations.h"
#include "wall/port_name.h"

namespace corvant::wall {

using json = nlohmann::ordered_json;

// ReadBoards and SetsText both take the member name from here, so a written board reads back under
// the same key.
const char* LevelKey(std::uint8_t board) { return IsQiBoard(board) ? "de" : "eq"; }

std::uint8_t MaxLevel(std::uint8_t board) {
  return static_cast<std::uint8_t>(IsQiBoard(board) ? kDeEmphasisItems.size() - 1
                                                    : kEqualizationItems.size() - 1);
}

namespace {

// Thrown inside the parser only, caught by ParseWall.
struct Refusal {
  std::string why;
};

// Does not return, so code after a check can rely on what was checked. `where` is a path such as
// lines[0].port; it is empty for trouble with the document as a whole, and then only the reason is
// given.
[[noreturn]] void Refuse(const std::string& where, const std::string& why) {
  throw Refusal{where.empty() ? why : where + ": " + why};
}

std::string TypeName(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "true/false";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a text";
  if (v.is_array()) return "a list";
  return "an object";
}

// Without this a misspelt optional member, say "netwrok", would be ignored and its settings
// silently left out. The first unknown name ends the reading, and the known ones are listed as a
// hint.
void OnlyKeys(const json& object, const std::string& where,
              std::initializer_list<const char*> known) {
  for (const auto& item : object.items()) {
    const std::string& key = item.key();
    if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; })) {
      std::string list;
      for (const char* k : known) list += std::string(list.empty() ? "" : ", ") + k;
      Refuse(where, "unknown member " + json(key).dump() + " (known: " + list + ")");
    }
  }
}

const json& Member(const json& object, const char* key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) Refuse(where, std::string("\"") + key + "\" is missing");
  return *it;
}

const std::string& Text(const json& v, const std::string& where) {
  if (!v.is_string()) Refuse(where, "expected a text, found " + TypeName(v));
  return v.get_ref<const std::string&>();
}

long long Integer(const json& v, const std::string& where, long long lo, long long hi) {
  if (!v.is_number_integer()) Refuse(where, "expected a whole number, found " + TypeName(v));
  // The parser stores non-negative integers as unsigned, and one above the signed range would turn
  // negative in a plain cast. Cutting it to hi + 1 first keeps it out of range: with hi = 9,
  // 18446744073709551615 becomes 10 and is refused, while the message still prints the number
  // itself. hi must be at least 0 and below the largest long long.
  const long long n = v.is_number_unsigned()
                          ? static_cast<long long>(std::min<std::uint64_t>(
                                v.get<std::uint64_t>(), static_cast<std::uint64_t>(hi) + 1))
                          : v.get<long long>();
  if (n < lo || n > hi)
    Refuse(where,
           "must be " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " + v.dump());
  return n;
}

NetworkSettings ReadNetwork(const json& v, const std::string& where) {
  if (!v.is_object()) Refuse(where, "expected an object, found " + TypeName(v));
  OnlyKeys(v, where, {"ip", "mask", "gateway", "dns0", "dns1"});
  NetworkSettings s;
  // The table drives both reading and writing, and each field in it is required. The names passed
  // to OnlyKeys are spelt out separately, so a field added to the table has to be added there too,
  // or its key is refused as unknown.
  for (const NetworkField& f : kNetworkFields) {
    const std::string at = where + "." + f.key;
    std::string why;
    const auto a = ParseAddress(Text(Member(v, f.key, where), at), &why);
    if (!a) Refuse(at, why);
    s.*f.member = *a;
  }
  return s;
}

std::vector<BoardLevel> ReadBoards(const json& v, const std::string& where) {
  if (!v.is_array()) Refuse(where, "expected a list, found " + TypeName(v));
  std::vector<BoardLevel> boards;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const json& b = v[i];
    std::string at = where + "[" + std::to_string(i) + "]";
    if (!b.is_object()) Refuse(at, "expected an object, found " + TypeName(b));
    OnlyKeys(b, at, {"board", "de", "eq"});
    const auto board =
        static_cast<std::uint8_t>(Integer(Member(b, "board", at), at + ".board", 1, 8));
    at += " (board " + std::to_string(board) + ")";
    const char* key = LevelKey(board);
    const char* other = IsQiBoard(board) ? "eq" : "de";
    // Checked before the right key is looked up, so a level of the wrong kind gets this
    // explanation and not just a missing member; it is refused even when both are given.
    if (b.contains(other))
      Refuse(at, std::string(IsQiBoard(board) ? "a QI board has no equalization level"
                                              : "an IF board has no de-emphasis level") +
                     "; give \"" + key + "\"");
    // The range 0 to 255 only makes the cast to a byte lossless. The board's real limit is left to
    // ApplyProblems, so a file with a level too high still parses and can be reported with its
    // other problems.
    const auto level =
        static_cast<std::uint8_t>(Integer(Member(b, key, at), at + "." + key, 0, 255));
    if (std::any_of(boards.begin(), boards.end(),
                    [&](const BoardLevel& x) { return x.board == board; }))
      Refuse(at, "board " + std::to_string(board) + " is listed twice");
    boards.push_back({board, level});
  }
  std::sort(boards.begin(), boards.end(),
            [](const BoardLevel& a, const BoardLevel& b) { return a.board < b.board; });
  return boards;
}

SetRecord ReadSet(const json& v, const std::string& where) {
  if (!v.is_object()) Refuse(where, "expected an object, found " + TypeName(v));
  SetRecord set;
  // The ID is read before the unknown members are checked, so that message and later ones can name
  // the set.
  set.id = static_cast<std::uint8_t>(Integer(Member(v, "id", where), where + ".id", 1, 9));
  const std::string at = where + " (ID " + std::to_string(set.id) + ")";
  OnlyKeys(v, at, {"id", "version", "mac", "network", "boards"});
  // On a const document operator[] must not be given an absent key, hence contains() first. An
  // absent member leaves the optional empty, and SetsText then skips it.
  if (v.contains("version")) set.version = Text(v["version"], at + ".version");
  if (v.contains("mac")) {
    const std::string& text = Text(v["mac"], at + ".mac");
    set.mac = ParseMac(text);
    if (!set.mac)
      Refuse(at + ".mac", json(text).dump() + " is not a MAC address like 02:43:56:00:01:01");
  }
  if (v.contains("network")) set.network = ReadNetwork(v["network"], at + ".network");
  if (v.contains("boards")) set.boards = ReadBoards(v["boards"], at + ".boards");
  return set;
}

std::vector<SetRecord> ReadSets(const json& holder, const std::string& at) {
  // `at` is empty for a wall file and names the line for a site file: the third set is sets[2] in
  // one and lines[0].sets[2] in the other.
  const std::string where = at.empty() ? "sets" : at + ".sets";
  const json& sets = Member(holder, "sets", at);
  if (!sets.is_array()) Refuse(where, "expected a list, found " + TypeName(sets));
  std::vector<SetRecord> out;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    SetRecord set = ReadSet(sets[i], where + "[" + std::to_string(i) + "]");
    if (std::any_of(out.begin(), out.end(), [&](const SetRecord& s) { return s.id == set.id; }))
      Refuse(where + "[" + std::to_string(i) + "]",
             "ID " + std::to_string(set.id) + " is listed twice");
    out.push_back(std::move(set));
  }
  std::sort(out.begin(), out.end(),
            [](const SetRecord& a, const SetRecord& b) { return a.id < b.id; });
  return out;
}

Wall ReadWall(const json& doc) {
  if (!doc.is_object()) Refuse("", "a wall file is a JSON object, not " + TypeName(doc));
  const auto format = doc.find("format");
  // Tested before OnlyKeys, so an unrelated JSON file is told it is not a wall file rather than
  // that some member is unknown.
  if (format == doc.end() || !format->is_string() || *format != kWallFormat)
    Refuse("", std::string("not a wall file: \"format\" must be \"") + kWallFormat + "\"");
  OnlyKeys(doc, "", {"format", "taken", "note", "sets"});
  Wall wall;
  if (doc.contains("taken")) wall.taken = Text(doc["taken"], "taken");
  if (doc.contains("note")) wall.note = Text(doc["note"], "note");
  wall.sets = ReadSets(doc, "");
  return wall;
}

Site ReadSite(const json& doc) {
  if (!doc.is_object()) Refuse("", "a site file is a JSON object, not " + TypeName(doc));
  const auto format = doc.find("format");
  // A wall file is taken as a site of one line with an empty port, and fromWallFile lets a caller
  // tell it apart.
  if (format != doc.end() && *format == kWallFormat) {
    Site site;
    Wall wall = ReadWall(doc);
    site.taken = wall.taken;
    site.note = wall.note;
    site.lines.push_back({"", std::move(wall.sets)});
    site.fromWallFile = true;
    return site;
  }
  if (format == doc.end() || !format->is_string() || *format != kSiteFormat)
    Refuse("", std::string("not a site or wall file: \"format\" must be \"") + kSiteFormat +
                   "\" or \"" + kWallFormat + "\"");
  OnlyKeys(doc, "", {"format", "taken", "note", "lines"});
  Site site;
  if (doc.contains("taken")) site.taken = Text(doc["taken"], "taken");
  if (doc.contains("note")) site.note = Text(doc["note"], "note");
  const json& lines = Member(doc, "lines", "");
  if (!lines.is_array()) Refuse("lines", "expected a list, found " + TypeName(lines));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string where = "lines[" + std::to_string(i) + "]";
    const json& v = lines[i];
    if (!v.is_object()) Refuse(where, "expected an object, found " + TypeName(v));
    OnlyKeys(v, where, {"port", "sets"});
    SiteLine line;
    std::string why;
    const auto port = SpelledPort(Text(Member(v, "port", where), where + ".port"), &why);
    if (!port) Refuse(where + ".port", why);
    line.port = port->shown;
    // Ports are compared by key, not by text, so two spellings of one port count as a repeat. The
    // site keeps only the shown form, so the key is worked out again; the dereference relies on
    // SpelledPort accepting text it produced itself.
    for (const SiteLine& other : site.lines)
      if (SpelledPort(other.port, nullptr)->key == port->key)
        Refuse(where, "port " + line.port + " is listed twice" +
                          (other.port == line.port ? "" : " (also as " + other.port + ")"));
    line.sets = ReadSets(v, where);
    site.lines.push_back(std::move(line));
  }
  return site;
}

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string PlainMessage(const char* what) {
  std::string s = what;
  if (!s.empty() && s[0] == '[') {
    const auto close = s.find("] ");
    if (close != std::string::npos) s.erase(0, close + 2);
  }
  return s;
}

}  // namespace

namespace {

// Walks the text once without building anything (the SAX parser keeps its
// own stack, so depth costs it no recursion) and refuses what the document
// builder would take silently: nesting deeper than any wall file needs,
// which would exhaust the stack of the recursive steps after it, and a
// member given twice, where the last one would win (a repeated "id" sends
// a set's settings to another set).
class StructureCheck final : public nlohmann::json_sax<json> {
 public:
  // The deepest valid file, a site down to one board, uses 7 levels: document, lines, line, sets,
  // set, boards, board.
  static constexpr std::size_t kMaxDepth = 16;
  std::string problem;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return Enter(true); }
  bool end_object() override { return Leave(); }
  bool start_array(std::size_t) override { return Enter(false); }
  bool end_array() override { return Leave(); }
  // The parser reports a key while its object is the innermost open level, so back() holds just
  // that object's names. The same name in sibling or nested objects is no repeat.
  bool key(string_t& name) override {
    if (!levels_.back().keys.insert(name).second) {
      problem = "member " + json(name).dump() + " is given twice in one object";
      return false;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;  // the document builder names the fault
  }

 private:
  struct Level {
    std::set<std::string> keys;
  };
  // Lists get a level too, with a key set that stays empty, so that Leave can pop one for either
  // kind of end. With 16 levels open the 17th is refused.
  bool Enter(bool) {
    if (levels_.size() >= kMaxDepth) {
      problem = "nested more than " + std::to_string(kMaxDepth) + " levels deep";
      return false;
    }
    levels_.emplace_back();
    return true;
  }
  bool Leave() {
    levels_.pop_back();
    return true;
  }
  std::vector<Level> levels_;
};

}  // namespace

namespace {
template <typename T, typename Reader>
std::optional<T> ParseDocument(std::string_view text, std::string* error, Reader read);
}  // namespace

std::optional<Wall> ParseWall(std::string_view text, std::string* error) {
  return ParseDocument<Wall>(text, error, ReadWall);
}

std::optional<Site> ParseSite(std::string_view text, std::string* error) {
  return ParseDocument<Site>(text, error, ReadSite);
}

namespace {
template <typename T, typename Reader>
std::optional<T> ParseDocument(std::string_view text, std::string* error, Reader read) {
  if (text.size() > kMaxWallFileBytes) {
    if (error) *error = "too large for a wall file (" + std::to_string(text.size()) + " bytes)";
    return std::nullopt;
  }
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    if (error) *error = "the file is empty";
    return std::nullopt;
  }
  // Refusal is not a std::exception, so it needs its own handler; json::exception is one and must
  // be caught ahead of it. After a handler, control falls to the final nullopt.
  try {
    StructureCheck check;
    // sax_parse also returns false on a syntax error, but then `problem` is empty and control goes
    // on to json::parse, whose exception carries the message. The check has to come first, since
    // the built document no longer shows that a member was repeated.
    if (!json::sax_parse(text.begin(), text.end(), &check) && !check.problem.empty()) {
      if (error) *error = check.problem;
      return std::nullopt;
    }
    return read(json::parse(text.begin(), text.end()));
  } catch (const Refusal& r) {
    if (error) *error = r.why;
  } catch (const json::exception& e) {
    if (error) *error = "not valid JSON: " + PlainMessage(e.what());
  } catch (const std::exception& e) {
    if (error) *error = std::string("cannot read it: ") + e.what();
  }
  return std::nullopt;
}
}  // namespace

namespace {
std::string Quote(const std::string& text) {
  // Replace rather than throw on text that is not UTF-8: a file is always written.
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The sets as a member "sets": [...], each set's lines indented by `pad`.
// Written by hand rather than by dump(), so that a board or a network reads
// as one line: these files are meant to be read and edited.
std::string SetsText(const std::vector<SetRecord>& sets, const std::string& pad) {
  std::string out = "\"sets\": [";
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const SetRecord& s = sets[i];
    // Collected first and joined afterwards, so commas fall only between members, whichever
    // optional ones are present. std::to_string widens the byte to an int, so an ID of 3 is
    // written as the digit and not as a control character.
    std::vector<std::string> members{"\"id\": " + std::to_string(s.id)};
    if (s.version) members.push_back("\"version\": " + Quote(*s.version));
    if (s.mac) members.push_back("\"mac\": " + Quote(MacText(*s.mac)));
    if (s.network) {
      std::string net;
      for (const NetworkField& f : kNetworkFields)
        net += std::string(net.empty() ? "" : ", ") + "\"" + f.key +
               "\": " + Quote(AddressText((*s.network).*f.member));
      members.push_back("\"network\": {" + net + "}");
    }
    if (!s.boards.empty()) {
      std::string boards = "\"boards\": [";
      for (std::size_t b = 0; b < s.boards.size(); ++b)
        boards += std::string(b ? "," : "") + "\n" + pad + "    {\"board\": " +
                  std::to_string(s.boards[b].board) + ", \"" + LevelKey(s.boards[b].board) +
                  "\": " + std::to_string(s.boards[b].level) + "}";
      members.push_back(boards + "\n" + pad + "  ]");
    }
    out += std::string(i ? "," : "") + "\n" + pad + "{";
    for (std::size_t m = 0; m < members.size(); ++m)
      out += std::string(m ? "," : "") + "\n" + pad + "  " + members[m];
    out += "\n" + pad + "}";
  }
  // The closing bracket lines up with the "sets" key, two columns left of the set's braces: a pad
  // of 4 gives 2 in a wall file, and 8 gives 6 in a site file. `pad` must have at least two
  // characters, or substr throws.
  out += sets.empty() ? "]" : "\n" + pad.substr(2) + "]";
  return out;
}
}  // namespace

// Empty taken and note are left out and read back as empty. "sets" is written even when empty,
// because ReadSets requires the member.
std::string WallText(const Wall& wall) {
  std::string out = "{\n  \"format\": " + Quote(kWallFormat) + ",\n";
  if (!wall.taken.empty()) out += "  \"taken\": " + Quote(wall.taken) + ",\n";
  if (!wall.note.empty()) out += "  \"note\": " + Quote(wall.note) + ",\n";
  return out + "  " + SetsText(wall.sets, "    ") + "\n}\n";
}

std::string SiteText(const Site& site) {
  std::string out = "{\n  \"format\": " + Quote(kSiteFormat) + ",\n";
  if (!site.taken.empty()) out += "  \"taken\": " + Quote(site.taken) + ",\n";
  if (!site.note.empty()) out += "  \"note\": " + Quote(site.note) + ",\n";
  out += "  \"lines\": [";
  for (std::size_t i = 0; i < site.lines.size(); ++i)
    out += std::string(i ? "," : "") + "\n    {\n      \"port\": " + Quote(site.lines[i].port) +
           ",\n      " + SetsText(site.lines[i].sets, "        ") + "\n    }";
  out += site.lines.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

std::vector<std::string> SiteProblems(const Site& site) {
  std::vector<std::string> problems;
  if (site.lines.empty()) problems.push_back("the file lists no lines");
  // Within a line ApplyProblems finds a repeat; here only another line's.
  std::map<Ipv4, std::pair<const SiteLine*, std::string>> owners;
  // Each line is checked as a wall of its own, so the same ID on two lines is no problem.
  for (const SiteLine& line : site.lines) {
    Wall wall;
    wall.sets = line.sets;
    for (const std::string& p : ApplyProblems(wall))
      problems.push_back((line.port.empty() ? "" : line.port + ": ") + p);
    for (const SetRecord& s : line.sets) {
      if (!s.network) continue;
      const std::string who = (line.port.empty() ? "" : line.port + " ") + "ID " + std::to_string(s.id);
      // emplace keeps the first owner of an address, so later holders on other lines are reported
      // against that one. The stored pointer tells lines apart and stays valid because the site is
      // not changed here.
      const auto [it, fresh] = owners.emplace(s.network->ip, std::pair{&line, who});
      if (!fresh && it->second.first != &line)
        problems.push_back(who + ": IP address " + AddressText(s.network->ip) + " is also " +
                           it->second.second + "'s");
    }
  }
  return problems;
}

std::vector<std::string> ApplyProblems(const Wall& wall) {
  std::vector<std::string> problems;
  if (wall.sets.empty()) problems.push_back("the file lists no sets");
  std::map<Ipv4, std::uint8_t> owners;
  for (const SetRecord& s : wall.sets) {
    const std::string who = "ID " + std::to_string(s.id) + ": ";
    // A record holding only a version or a MAC counts as having nothing to write.
    if (!s.network && s.boards.empty())
      problems.push_back(who + "nothing to write (no network, no boards)");
    if (s.network) {
      if (std::string why = CheckNetwork(*s.network); !why.empty()) problems.push_back(who + why);
      const auto [it, fresh] = owners.emplace(s.network->ip, s.id);
      if (!fresh)
        problems.push_back(who + "IP address " + AddressText(s.network->ip) + " is also ID " +
                           std::to_string(it->second) + "'s");
    }
    // A limit of 7 lets level 7 through and reports 8 as outside 0-7.
    for (const BoardLevel& b : s.boards)
      if (b.level > MaxLevel(b.board))
        problems.push_back(who + "board " + std::to_string(b.board) + " is a" +
                           (IsQiBoard(b.board) ? " QI board: de-emphasis level "
                                               : "n IF board: equalization level ") +
                           std::to_string(b.level) + " is outside 0-" +
                           std::to_string(MaxLevel(b.board)));
  }
  return problems;
}

}  // namespace corvant::wall
