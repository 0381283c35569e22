// The jobs a front-end runs on one line of a wall, each through the line's
// session and each ending in values: the census, the snapshot's reading,
// diff's comparison and apply's writing, and how each ends. The command-
// line tool renders them as text and --json; the browser server sends the
// same documents and streams them as they grow. Nothing here prints.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "wall/chain.h"
#include "wall/line_session.h"
#include "wall/outcome.h"
#include "wall/wall_file.h"

namespace corvant::wall {

// The local time now as wall files and documents give it,
// "2026-12-18T07:08:50+0000".
std::string LocalTimeText();

// ------------------------------------------------------------ the census

// One ID's row: answering / silent / failing / not asked.
struct CensusRow {
  std::uint8_t id = 0;
  std::string state;
  std::string version, mac, note;
  nlohmann::ordered_json failure;
  std::vector<int> sameMacAs;
};

struct Census {
  std::vector<CensusRow> rows;
  nlohmann::ordered_json duplicates = nlohmann::ordered_json::array();  // MACs several IDs report
  bool portLost = false;
  int answering = 0, silent = 0, failing = 0;
};

// Asks each ID its version, then its MAC. Silence on the version request
// is a finding; any other failure is the set's, kept with what it said.
Census TakeCensus(Session& session, const std::vector<std::uint8_t>& ids, Verdict& verdict,
                  const SetStarted& started);
// The document's "sets", "duplicateMacs" and the counts, in that order.
void AddCensusJson(nlohmann::ordered_json& doc, const Census& census);
// `refusal`: the server's words when it refused the line after the open.
JobOutcome CensusOutcome(const Census& census, const Verdict& verdict, const std::string& refusal);

// ------------------------------------------------------------ the snapshot

// What a snapshot read: the wall of the sets read completely, the IDs that
// stayed silent, and each set that failed part-way, with why.
struct Reading {
  Wall wall;
  std::vector<std::uint8_t> silent;
  std::vector<std::string> failures;
  Verdict verdict;
  std::uint8_t stoppedIn = 0;  // the set a stop came in, part-read; 0: none
};

// Reads every ID whole: version, MAC, network, then boards 1 to 8.
Reading ReadWall(Session& session, const std::vector<std::uint8_t>& ids,
                 const SetStarted& started);
// Why nothing may be written, if so: a stop, a set read part-way, no set.
// `unwritten` says what is then left unwritten ("wall.json not written").
JobOutcome ReadingOutcome(const Reading& r, const std::string& unwritten);

// ------------------------------------------------------------ diff

// Reads each part the file names of one set and notes where it differs.
// True when the run must end here (a stop, a lost port).
bool CompareSet(Session& session, const SetRecord& want, SetSummary& s, Verdict& verdict);
// A set whose MAC is not the file's is one apply refuses: nothing of it
// would be written, so it is no change; its document says why. The
// refusals, in order.
std::vector<std::string> MarkRefused(nlohmann::ordered_json& sets, const Wall& wall);
JobOutcome DiffOutcome(const std::string& file, const std::vector<SetSummary>& summaries,
                    const Verdict& verdict);

// ------------------------------------------------------------ apply

// One set of a file brought to what it says, part by part: each part is
// read first and written only where it differs, and every write is read
// back.
class SetWriter {
 public:
  SetWriter(Session& session, Verdict& verdict, bool ignoreMac)
      : session_(session), verdict_(verdict), ignoreMac_(ignoreMac) {}

  // Fills the set's summary; true when the run must end here.
  bool Apply(const SetRecord& want, SetSummary& s);

 private:
  bool MacRefused(const SetRecord& want, const Target& t, SetSummary& s, Step& step);
  Step Network(const SetRecord& want, Target& t, SetSummary& s);
  Step Boards(const SetRecord& want, Target& t, SetSummary& s, std::uint8_t* board);
  Step Run(Command command, const Target& t);
  bool Finish(SetSummary& s, const Step& step, std::uint8_t board);

  Session& session_;
  Verdict& verdict_;
  bool ignoreMac_;
  bool sent_ = false;  // a request to the set went out
};

// The document's "changed" and "unchanged" are added to `doc`.
JobOutcome ApplyOutcome(nlohmann::ordered_json& doc, const std::string& file,
                     const std::vector<SetSummary>& summaries, bool stopped,
                     const Verdict& verdict);

}  // namespace corvant::wall
