// What the commands that cover the whole chain share besides the wall
// model's chain (wall/chain.h): their place on the progress board, and the
// summary that renders the sets' outcomes once, as text and as JSON.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tools/cli/progress.h"
#include "tools/cli/run_context.h"
#include "wall/chain.h"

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

// The wall model's per-set loop with this line's row of progress.
std::vector<SetSummary> EachSet(RunContext& ctx, const Wall& wall, const SetLoop& loop,
                                const SetVisit& visit, bool* stopped);

// The summary of diff and apply, rendered once: a table with a row per set,
// then each difference (under `heading` when there is one); and the same in
// the document.
void SaySummary(RunContext& ctx, const std::string& file, const std::vector<SetSummary>& sets,
                const char* heading);

// Reads the --ids list a census or a snapshot takes, then runs it.
int WithIds(RunContext& ctx, const std::string& text,
            const std::function<int(const std::vector<std::uint8_t>&)>& run);

}  // namespace corvant::cli
