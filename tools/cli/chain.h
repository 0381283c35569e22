// What the commands that cover the whole chain share: the outcome of each
// set as a value (what was read, written, refused or failed), the per-set
// loop of diff and apply, and the summary that renders those values once,
// as text and as JSON. The line is one shared bus, so the sets are asked one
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

#include "tools/cli/progress.h"
#include "tools/cli/run_context.h"

namespace corvant::cli {

// " 1  ": a set's ID as the first column of a table.
std::string IdColumn(std::uint8_t id);
// A table row without the padding of its empty last columns.
std::string TableRow(std::string text);

// A chain loop's place on the line's row of live progress, if shown.
class Progress {
 public:
  Progress(RunContext& ctx, const std::string& what);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Show(std::size_t index, std::size_t total, std::uint8_t id);

 private:
  ProgressRow* row_;
};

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
// ends there. Once it has ended, or a Ctrl-C came between two sets, the
// rest are only listed, as `notReached`. `boardsAhead`: a set's board count
// is the file's, not the count of boards read.
struct SetLoop {
  const char* what;        // the progress line's word
  const char* notReached;  // the result of a set the run did not reach
  bool boardsAhead;
};
using SetVisit = std::function<bool(const SetRecord&, SetSummary&)>;
std::vector<SetSummary> EachSet(RunContext& ctx, const Wall& wall, const SetLoop& loop,
                                const SetVisit& visit, bool* stopped);

// The summary of a file whose line could not be opened: every set of it,
// none reached, each saying why (one row per set of the file, always).
std::vector<SetSummary> NoneReached(const Wall& wall, const char* result, const std::string& why,
                                    bool boardsAhead);

// The summary of diff and apply, rendered once: a table with a row per set,
// then each difference (under `heading` when there is one); and the same in
// the document.
void SaySummary(RunContext& ctx, const std::string& file, const std::vector<SetSummary>& sets,
                const char* heading);

// Reads the --ids list a census or a snapshot takes, then runs it.
int WithIds(RunContext& ctx, const std::string& text,
            const std::function<int(const std::vector<std::uint8_t>&)>& run);

}  // namespace corvant::cli
