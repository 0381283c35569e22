/*
 * Formats table text, parses an ID list before running the work that needs it, and wraps the wall
 * model's per-set loop with live progress. A Progress object spans that loop, and without a
 * progress row its calls do nothing.
 */
#include "tools/cli/chain.h"

#include <algorithm>

#include "commands/operations.h"
#include "tools/cli/wall_model.h"
#include "wall/board_levels.h"

namespace corvant::cli {

using json = nlohmann::ordered_json;

std::string IdColumn(std::uint8_t id) {
  return std::string(" ").append(std::to_string(id)).append("  ");
}

std::string TableRow(std::string text) {
  // For empty or all-blank text the search gives npos, and npos + 1 wraps to 0, so the whole
  // string is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

Progress::Progress(RunContext& ctx, const std::string& what) : row_(ctx.progress) {
  if (row_) row_->Start(what);
}
Progress::~Progress() {
  if (row_) row_->Finish("done");
}
void Progress::Show(std::size_t index, std::size_t total, std::uint8_t id) {
  // The index counts from 0, so the first of 9 sets shows as 1 of 9.
  if (row_) row_->Set(index + 1, total, id);
}

std::vector<SetSummary> EachSet(RunContext& ctx, const Wall& wall, const SetLoop& loop,
                                const SetVisit& visit, bool* stopped) {
  // Lives until the loop has returned, so the destructor marks the row done even after an early
  // stop.
  Progress progress(ctx, loop.what);
  return wall::EachSet(
      wall, loop, visit,
      [&](std::size_t i, std::size_t n, std::uint8_t id) { progress.Show(i, n, id); }, stopped);
}

int WithIds(RunContext& ctx, const std::string& text,
            const std::function<int(const std::vector<std::uint8_t>&)>& run) {
  std::string why;
  const auto ids = ParseIdList(text, &why);
  if (!ids) return ctx.Fail(kExitUsage, "--ids: " + why);
  return run(*ids);
}

}  // namespace corvant::cli
