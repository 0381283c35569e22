// What the jobs that cover a whole chain share: the outcome of each set as
// a value (what was read, written, refused or failed) and the per-set loop
// of diff and apply. The line is one shared bus, so the sets are asked one
// after another; a silent set costs its reply limit, which is why each set
// is asked for its version first (the shortest limit) before anything else
// is read from it.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "commands/operations.h"
#include "wall/outcome.h"
#include "wall/step.h"
#include "wall/wall_file.h"

namespace corvant::wall {

// The worst outcome of many: a failure of an exchange outranks a difference,
// and among failures the first one seen is reported.
struct Verdict {
  int code = kExitOk;
  void Failure(int c) {
    if (code == kExitOk || code == kExitMismatch) code = c;
  }
  void Difference() {
    if (code == kExitOk) code = kExitMismatch;
  }
};

// The set's version as the file keeps it: Latin-1 bytes as UTF-8 text.
std::string VersionOf(const Step& s);
// "board 3 equalization": the level a board kind is set by, and the other.
std::string LevelName(std::uint8_t board);
std::string OtherLevelName(std::uint8_t board);
// "timeout on get-ip: TIMED OUT... Check the 'Cable connection'...": what
// failed on which request, for a census or a snapshot.
std::string FailureOn(const Step& step);

// A set whose write request went out but whose read-back never confirmed it.
inline constexpr const char* kWrittenNotVerified = "written, not verified";
inline constexpr const char* kReadNotWritten = "read, not written";  // stopped after a read

// One set's outcome in a diff or apply.
struct SetSummary {
  std::uint8_t id = 0;
  std::string network = "-";  // "same" / "differs" / "-"
  int boardsSame = 0;
  int boardsTotal = 0;
  std::string result = "same";  // "same" / "differs" / a failure name
  std::string failure;          // the failure's texts
  std::vector<nlohmann::ordered_json> differences;
  // apply: every part whose write request went out, those of them no
  // read-back confirmed (with why), and the part that failed
  std::vector<std::string> written;
  std::vector<std::pair<std::string, std::string>> unverified;
  std::string failedPart;

  std::vector<std::string> Verified() const;
};

// "network", "board 3", "MAC check": the part of a set a step is about.
std::string PartName(const Step& step, std::uint8_t board);

void AddDifference(SetSummary& s, const std::string& what, const std::string& expected,
                   const std::string& found);
// Compares what a set holds with what a wall file says it should; a board
// is the same when its kind's level is the file's and its other level 0.
void CompareNetwork(SetSummary& s, const NetworkSettings& expected, const NetworkSettings& found);
bool CompareBoard(SetSummary& s, const BoardLevel& expected, const AdjustLevels& found);

// How a set's last step ends its summary: a failure is noted, differences
// mark it, and otherwise it is `clean`. True when the run must end here: a
// Ctrl-C or a lost port.
bool Conclude(SetSummary& s, const Step& step, Verdict& verdict, const char* clean);

// The per-set loop diff and apply share: the file's sets one after another,
// each by `visit`, which fills the set's summary and says whether the run
// ends there. Once it has ended, or a stop came between two sets, the
// rest are only listed, as `notReached`. `boardsAhead`: a set's board count
// is the file's, not the count of boards read. `started` is told each set
// as it is reached.
struct SetLoop {
  const char* what;        // the job's word ("diff", "apply")
  const char* notReached;  // the result of a set the run did not reach
  bool boardsAhead;
};
using SetVisit = std::function<bool(const SetRecord&, SetSummary&)>;
using SetStarted = std::function<void(std::size_t index, std::size_t total, std::uint8_t id)>;
std::vector<SetSummary> EachSet(const Wall& wall, const SetLoop& loop, const SetVisit& visit,
                                const SetStarted& started, bool* stopped);

// The summary of a file whose line could not be opened: every set of it,
// none reached, each saying why (one row per set of the file, always).
std::vector<SetSummary> NoneReached(const Wall& wall, const char* result, const std::string& why,
                                    bool boardsAhead);

// One set's summary in the shape of the tool's --json "sets".
nlohmann::ordered_json SummaryJson(const SetSummary& s);

}  // namespace corvant::wall
