// What every command of the tool shares while it runs: the console, the
// global options, the JSON document being built, and the helpers that print
// a step the way the window would show it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "tools/cli/wall_model.h"
#include "tools/cli/exit_codes.h"
#include "tools/cli/console.h"
#include "tools/cli/progress.h"
#include "wall/line_session.h"

namespace corvant::cli {

struct GlobalOptions {
  std::string port;
  int id = 1;
  bool idGiven = false;
  bool json = false;
  bool trace = false;
  bool yes = false;
  SessionLog* log = nullptr;  // --log, CORVANT_LOG: shared by every line
  std::string logPath;        // its file
  bool quiet = false;         // no progress on the terminal
};

// Whether a run shows live progress: on a terminal, unless the output is
// JSON, the trace is the record of progress, or --quiet asks for none.
inline bool ShowsProgress(const Console& console, const GlobalOptions& options) {
  return console.errIsTerminal && !options.json && !options.trace && !options.quiet;
}

// A table as text: its column names and its rows, each without its line
// end. Said apart from free text, so that a run over several lines can say
// the header once, under a PORT column, and each row under its port.
struct Table {
  std::string header;
  std::vector<std::string> rows;
};
std::string TableText(const Table& table);

class RunContext {
 public:
  RunContext(Console& console, GlobalOptions options);

  Console& console;
  GlobalOptions options;
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  // Set by a command whose every exchange ran: a Ctrl-C that came after
  // the last one stopped nothing.
  bool completed = false;
  // Set when this run is one line of several: the wall a site file gives
  // this line (diff, apply), and whether a snapshot's wall goes to this
  // run's output for the site file rather than to FILE.
  const Wall* lineWall = nullptr;
  bool lineOfSite = false;
  // A line of a site snapshot: the wall it read, for the site file.
  std::optional<Wall> wallTaken;
  // Set by OpenLine when the port would not open: nothing was sent.
  bool portNotOpened = false;
  // Set by the line's session when the port's server refused the line
  // after the open, before any set answered (a raw network port's "Port
  // already in use"): the port did not open after all. `lineName` is the
  // port as messages describe it.
  CommFailure refusedAfterOpen;
  std::string lineName;
  bool RefusedAfterOpen() const { return refusedAfterOpen.kind != OpenFailure::None; }
  std::string RefusalMessage() const { return OpenFailureMessage(lineName, refusedAfterOpen); }
  // This line's row of live progress; null when none is shown.
  ProgressRow* progress = nullptr;

  // Human text: stdout unless --json, where it would spoil the document.
  std::ostream& Human();
  // A table among the human text; on one line of several it goes to
  // `tableSink`, which the runner that lays the lines out sets.
  void SayTable(const Table& table);
  std::function<void(const Table&)> tableSink;
  std::ostream& Err() { return console.err; }

  // A refusal or other error: said on stderr, kept in the document, and
  // its exit code returned.
  int Fail(int code, const std::string& message);
  // A job's outcome said, its code returned: a refusal or failure as Fail
  // says it, a closing line on the human text.
  int EndWith(const JobOutcome& outcome);

  // Binds and opens the port; on failure says why and gives the exit code
  // (nullptr session). The binding must outlive the session.
  struct Line {
    std::unique_ptr<PortBinding> port;
    std::unique_ptr<Session> session;
    int exit = 0;
  };
  Line OpenLine();
  // A confirmation asked on the terminal; nullopt when there is none.
  std::optional<bool> Ask(std::string_view context, std::string_view what);
  // The warning an `insecure` port gets on every run.
  void WarnIfInsecure(const PortBinding& port);

  // A step's failure on stderr: the message bar's capitals and the dialog,
  // as the window shows them, and a port failure's reason.
  void SayFailure(const Step& step, const std::string& during = {});
  // The step's result memo lines, then (after any values) the message bar
  // on success, as the window shows them top to bottom.
  void SayMemo(const Step& step);
  void SayStatus(const Step& step);

  nlohmann::ordered_json StepJson(const Step& step) const;

 private:
  std::ostream null_{nullptr};
};

// `text` with blanks up to `width`, for columns.
std::string Padded(std::string text, std::size_t width);

std::string NetworkLines(const NetworkSettings& s);  // the window's five rows

// A whole file, at most `limit` bytes (one more tells it is too large).
bool ReadSmallFile(const std::string& path, std::size_t limit, std::string* text,
                   std::string* error);
// A wall file read and checked; nullopt with the refusal said and its exit
// code in `code`.
std::optional<Wall> ReadWallFile(RunContext& ctx, const std::string& file, int* code);
// Writes an output file ("-": standard output) with the platform's safe
// writer; a refusal or failure is said and its exit code returned.
int WriteOutput(RunContext& ctx, const std::string& path, const std::string& text);
// Why `path` may not take an output: it is the run's session log, which an
// output would replace. Empty when it may.
std::string OutputIsTheLog(const SessionLog* log, const std::string& path);

}  // namespace corvant::cli
