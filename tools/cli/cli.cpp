#include "tools/cli/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "commands/operations.h"
#include "platform/os.h"
#include "tools/cli/command_setup.h"
#include "corvant/version.h"
#include "tools/cli/lines.h"
#include "tools/cli/wall_model.h"
#include "tools/cli/progress.h"
#include "tools/cli/run_context.h"

namespace corvant::cli {

using json = nlohmann::ordered_json;

// ------------------------------------------------------------ shared helpers

RunContext::RunContext(Console& c, GlobalOptions o) : console(c), options(std::move(o)) {}

std::ostream& RunContext::Human() { return options.json ? null_ : console.out; }

std::string TableText(const Table& table) {
  std::string text = table.header + "\n";
  for (const std::string& row : table.rows) text += row + "\n";
  return text;
}

void RunContext::SayTable(const Table& table) {
  if (options.json) return;
  if (tableSink)
    tableSink(table);
  else
    console.out << TableText(table);
}

int RunContext::Fail(int code, const std::string& message) {
  console.err << "corvant: " << message << "\n";
  doc["error"] = message;
  return code;
}

int RunContext::EndWith(const JobOutcome& outcome) {
  if (outcome.completed) completed = true;
  if (outcome.message.empty()) return outcome.code;
  if (outcome.code != kExitOk) return Fail(outcome.code, outcome.message);
  Human() << outcome.message << "\n";
  return outcome.code;
}

// A TLS line that checks nothing says so on every run, before it opens.
void RunContext::WarnIfInsecure(const PortBinding& port) {
  if (const std::string warning = port.Warning(); !warning.empty())
    console.err << "corvant: warning: " << port.Name() << ": " << warning << "\n";
}

RunContext::Line RunContext::OpenLine() {
  Line line;
  std::string why;
  bool noPort = false;
  line.port = PortBinding::Bind(options.port, &why, &noPort);
  if (!line.port) {
    line.exit = Fail(noPort ? kExitPort : kExitUsage, why);
    return line;
  }
  doc["port"] = line.port->Name();
  if (!line.port->Device().empty()) doc["device"] = line.port->Device();
  lineName = line.port->Describe();
  WarnIfInsecure(*line.port);
  SessionIo io;
  if (options.trace)
    io.trace = [this](const std::string& text) { console.err << text << "\n" << std::flush; };
  io.ask = [this](std::string_view context, std::string_view what) -> std::optional<bool> {
    return Ask(context, what);
  };
  io.pump = console.pump;
  SessionOptions sessionOptions{options.yes, options.log, {}, &refusedAfterOpen};
  if (progress) sessionOptions.onRequest = [row = progress](const std::string& r) { row->Part(r); };
  line.session = std::make_unique<Session>(std::move(io), *line.port, std::move(sessionOptions));
  if (!line.session->Open()) {
    portNotOpened = true;
    if (progress) progress->Finish("not opened");
    // A stop during a network port's open ends the wait at once.
    line.exit = StopRequested()
                    ? Fail(kExitInterrupted, line.port->Describe() + " not opened: " + StoppedBy())
                    : Fail(kExitPort,
                           OpenFailureMessage(line.port->Describe(), line.session->OpenError()));
    line.session.reset();
  }
  return line;
}

std::optional<bool> RunContext::Ask(std::string_view context, std::string_view what) {
  if (!console.inIsTerminal) return std::nullopt;
  if (!context.empty()) console.err << context << "\n";
  console.err << what << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(console.in, answer)) {
    console.err << "\n";  // end of input, or Ctrl-C (the caller sees the stop)
    return false;
  }
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

void RunContext::SayFailure(const Step& step, const std::string& during) {
  if (!step.result) return;
  doc["status"] = step.status;
  doc["dialog"] = step.dialog;
  if (!during.empty()) doc["failedDuring"] = during;
  if (!during.empty()) console.err << "ID " << int(step.id) << ", " << during << ":\n";
  console.err << Upper(step.status) << "\n" << step.dialog << "\n";
  if (step.portFailed) console.err << OpenFailureMessage("the port", step.portFailure) << "\n";
}

void RunContext::SayMemo(const Step& step) {
  for (const std::string& line : step.memo) Human() << Shown(line) << "\n";
}

void RunContext::SayStatus(const Step& step) {
  if (step.Ok()) Human() << Upper(step.status) << "\n";
}

json RunContext::StepJson(const Step& step) const {
  return wall::StepJson(step, options.trace);
}

std::string Padded(std::string text, std::size_t width) {
  text.resize(std::max(width, text.size()), ' ');
  return text;
}

std::string NetworkLines(const NetworkSettings& s) {
  std::string text;
  for (const NetworkField& f : kNetworkFields)
    text += Padded(f.label, 14) + AddressText(s.*f.member) + "\n";
  return text;
}

bool ReadSmallFile(const std::string& path, std::size_t limit, std::string* text,
                   std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  text->clear();
  char buf[8192];
  std::size_t n = 0;
  // Stop one byte past the limit: enough to tell a file that is too large.
  while (text->size() <= limit && (n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) {
    *error = "cannot read " + path + ": " + std::strerror(err);
    return false;
  }
  return true;
}

std::optional<Wall> ReadWallFile(RunContext& ctx, const std::string& file, int* code) {
  if (ctx.lineWall) return *ctx.lineWall;  // this line's wall of a site file
  std::string text, why;
  if (!ReadSmallFile(file, kMaxWallFileBytes, &text, &why)) {
    *code = ctx.Fail(kExitFile, why);
    return std::nullopt;
  }
  auto wall = ParseWall(text, &why);
  if (!wall) *code = ctx.Fail(kExitUsage, file + ": " + why);
  return wall;
}

namespace {

// The --port values as ports: each a name a port can have, and no port
// twice however it is spelled.
int ReadPorts(RunContext& ctx, const std::vector<std::string>& given, std::vector<PortName>* ports) {
  for (const std::string& text : given) {
    std::string why;
    const auto port = ResolvedPort(text, &why);
    if (!port) return ctx.Fail(kExitUsage, "--port: " + why);
    for (const PortName& earlier : *ports)
      if (earlier.key == port->key)
        return ctx.Fail(kExitUsage, "--port " + ShownText(text) + " is the port given before as " +
                                        earlier.shown + "; give each port once");
    ports->push_back(*port);
  }
  return kExitOk;
}

// Every line of a site file checked before any line starts: a port name
// that cannot be bound, or two lines on one port, refuse the whole file.
int CheckSitePorts(RunContext& ctx, const std::string& file, const Site& site,
                   std::vector<PortName>* ports) {
  for (const SiteLine& l : site.lines) {
    std::string why;
    const auto port = ResolvedPort(l.port, &why);
    if (!port) return ctx.Fail(kExitUsage, file + ": " + why + "; nothing was sent");
    if (!PortBinding::Bind(l.port, &why))
      return ctx.Fail(kExitUsage, file + ": line " + l.port + ": " + why + "; nothing was sent");
    for (const PortName& earlier : *ports)
      if (earlier.key == port->key)
        return ctx.Fail(kExitUsage, file + ": lines " + earlier.shown + " and " + l.port +
                                        " are one port; nothing was sent");
    ports->push_back(*port);
  }
  return kExitOk;
}

// The lines of a site file that diff or apply works: all of them, or those
// --port picks (each one named must be in the file).
int SiteLines(RunContext& ctx, const std::string& file, const Site& site, bool writes,
              const std::vector<PortName>& chosen, std::vector<LineWork>* lines) {
  if (site.lines.empty()) return ctx.Fail(kExitUsage, file + " lists no lines; nothing was sent");
  // What apply writes is checked across the whole site before any line
  // starts (each line checks its own wall again).
  if (const auto problems = writes ? SiteProblems(site) : std::vector<std::string>{};
      !problems.empty()) {
    ctx.doc["problems"] = problems;
    for (const std::string& p : problems) ctx.Err() << file << ": " << ShownText(p) << "\n";
    return ctx.Fail(kExitUsage, file + " names a site that cannot be worked; nothing was sent");
  }
  std::vector<PortName> ports;
  if (const int c = CheckSitePorts(ctx, file, site, &ports)) return c;
  for (const PortName& p : chosen)
    if (std::none_of(ports.begin(), ports.end(), [&](const PortName& l) { return l.key == p.key; }))
      return ctx.Fail(kExitUsage, "--port " + p.shown + ": " + file + " has no such line");
  for (std::size_t i = 0; i < site.lines.size(); ++i) {
    if (!chosen.empty() && std::none_of(chosen.begin(), chosen.end(), [&](const PortName& p) {
          return p.key == ports[i].key;
        }))
      continue;
    Wall wall;
    wall.taken = site.taken;
    wall.sets = site.lines[i].sets;
    lines->push_back({site.lines[i].port, wall});
  }
  return kExitOk;
}

// The lines a run works: the --port values, every port of the map
// (--all-ports), or the lines of a site file that diff or apply reads. One
// line, or none (the usual single line), runs as before.
int PlanLines(RunContext& ctx, const Chosen& chosen, const std::vector<std::string>& given,
              bool allPorts, bool writes, std::vector<LineWork>* lines) {
  std::vector<PortName> ports;
  if (const int c = ReadPorts(ctx, given, &ports)) return c;
  if (chosen.site == SiteUse::Reads && chosen.file && *chosen.file != "-") {
    std::string text, why;
    if (!ReadSmallFile(*chosen.file, kMaxWallFileBytes, &text, &why))
      return ctx.Fail(kExitFile, why);
    const auto site = ParseSite(text, &why);
    if (!site) return ctx.Fail(kExitUsage, *chosen.file + ": " + why);
    if (!site->fromWallFile) return SiteLines(ctx, *chosen.file, *site, writes, ports, lines);
    if (ports.size() > 1 || allPorts)
      return ctx.Fail(kExitUsage, *chosen.file +
                                      " is a wall file, for one line; give a site file "
                                      "(corvant-site/1) to work several");
  }
  std::vector<std::string> chosenPorts;
  for (const PortName& p : ports) chosenPorts.push_back(p.shown);
  // Every port of the map, each opened by its own line's worker: one that
  // will not open is listed with why, and costs no other line its time.
  if (allPorts) {
    chosenPorts = MapPortNames();
    if (chosenPorts.empty())
      return ctx.Fail(kExitPort, "--all-ports: the serial device map names no port");
  }
  if (chosenPorts.size() > 1 || allPorts)
    for (const std::string& p : chosenPorts) lines->push_back({p, std::nullopt, allPorts});
  return kExitOk;
}

}  // namespace

std::string OutputIsTheLog(const SessionLog* log, const std::string& path) {
  if (!log || path == "-" || !log->IsFile(path)) return {};
  return path + " is the session log (--log); give the output another file";
}

int WriteOutput(RunContext& ctx, const std::string& path, const std::string& text) {
  if (const std::string why = OutputIsTheLog(ctx.options.log, path); !why.empty())
    return ctx.Fail(kExitFile, why);
  if (path == "-") {
    if (ctx.options.json)
      ctx.doc["document"] = json::parse(text);
    else
      ctx.console.out << text << std::flush;
    return kExitOk;
  }
  std::string why;
  if (!WriteFileAtomically(path, text, &why)) return ctx.Fail(kExitFile, why);
  return kExitOk;
}

// ------------------------------------------------------------ arguments

void WhenChosen(CLI::App& sub, Chosen& chosen, IdUse id, std::function<int(RunContext&)> run,
                std::vector<DecimalOption*> numbers, SiteUse site,
                std::shared_ptr<const std::string> file) {
  sub.callback([&chosen, id, run = std::move(run), numbers = std::move(numbers), site, file] {
    chosen = Chosen{id, numbers, run, site, file};
  });
}

namespace {

constexpr const char* kExitCodesHelp =
    "Exit status:\n"
    "  0  success\n"
    "  2  usage error or refused input (nothing was sent)\n"
    "  3  port error: the port could not be opened\n"
    "  4  timeout: no reply within the limit (a silent set)\n"
    "  5  NAK: the module rejected the command\n"
    "  6  check error reported by the module\n"
    "  7  read error: the line failed while receiving, or a malformed reply\n"
    "  8  verification mismatch: read-back or comparison differs\n"
    "  9  not confirmed: nothing was sent\n"
    " 10  a file could not be read or written\n"
    "130  interrupted\n";

// The commands in the order --help lists them.
constexpr Setup kCommands[] = {
    SetupPorts,      SetupVersion,   SetupGetIp,     SetupSetIp,       SetupDefaultIp,
    SetupMac,        SetupAdjustGet, SetupAdjustSet, SetupPowerOn,     SetupPowerOff,
    SetupFactoryMode, SetupScan,     SetupSnapshot,  SetupDiff,        SetupApply,
    SetupPlan,       SetupReport,    SetupServe,
};

// CLI11 reports a mistyped command as a missing one; find the word to name.
std::string UnknownCommand(const std::vector<std::string>& args, CLI::App& app) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--port" || a == "--id" || a == "--log") {
      ++i;  // and its value
      continue;
    }
    if (a.empty() || a[0] == '-') continue;
    try {
      app.get_subcommand(a);
      return {};
    } catch (const CLI::OptionNotFound&) {
      return a;
    }
  }
  return {};
}

// Numbers are taken as text and read as decimal here, one rule for every
// option: the option parser would read "010" as octal.
int ReadNumber(RunContext& ctx, const char* option, const std::string& text, int* value) {
  const auto n = ParseDecimal(text);
  if (!n) return ctx.Fail(kExitUsage, std::string(option) + " " + text + ": give a decimal number");
  *value = *n;
  return kExitOk;
}

// The command's rule for --id, on the --id read.
int CheckId(RunContext& ctx, IdUse use, const std::string& name) {
  if (use != IdUse::OneSet) {
    if (!ctx.options.idGiven) return kExitOk;
    return ctx.Fail(kExitUsage, "--id does not apply to " + name +
                                    (use == IdUse::CoversSeveral ? "; it covers several IDs" : ""));
  }
  if (ctx.options.id < 1 || ctx.options.id > 9)
    return ctx.Fail(kExitUsage,
                    "--id " + std::to_string(ctx.options.id) + ": Global IDs are 1 to 9");
  return kExitOk;
}

// What the command line gave besides the global options' flags.
struct Given {
  std::vector<std::string> ports;
  bool allPorts = false;
  std::string idText = "1";
  std::string logFile;  // --log
};

constexpr const char* kAbout =
    "Configure the IP board of Maristel display sets over their serial line: "
    "one command per exchange, a census of the daisy chain, and whole-wall "
    "snapshot, plan and apply with read-back.";

// The program's own settings, then its global options in the order --help
// lists them.
void AddGlobalOptions(CLI::App& app, GlobalOptions& g, Given& given) {
  app.fallthrough();  // global options may also follow the command
  app.require_subcommand(1);
  app.footer(kExitCodesHelp);
  app.set_version_flag("--version", std::string("corvant ") + kProgramVersion,
                       "print the program's version and exit");
  app.add_option("--port", given.ports,
                 "COM3 (as `corvant ports` lists it), a device path such as /dev/ttyUSB0, or "
                 "rfc2217://HOST:PORT or socket://HOST:PORT; give it again to work several "
                 "lines at once; default: $CORVANT_PORT, else the only port there is")
      ->allow_extra_args(false);
  app.add_flag("--all-ports", given.allPorts,
               "work every port of the map, all at once, one worker per line; a port "
               "that will not open is listed with why");
  app.add_option("--id", given.idText, "Global ID of the display set, 1 to 9 (default 1)");
  app.add_flag("--json", g.json, "print one JSON document on stdout instead of text");
  app.add_flag("--trace", g.trace,
               "print each exchange's transmit and receive lines on stderr, with a timestamp "
               "and the latency");
  app.add_flag("-y,--yes", g.yes, "answer Yes to confirmations");
  app.add_flag("-q,--quiet", g.quiet,
               "show no progress on the terminal while sets and lines are worked");
  app.add_option("--log", given.logFile,
                 "append the command line, every exchange (time, port, ID, request and reply "
                 "bytes, latency, outcome) and the exit status to FILE; default: $CORVANT_LOG");
}

void AddCommands(CLI::App& app, Chosen& chosen) {
  for (const Setup setup : kCommands) setup(app, chosen);
  for (CLI::App* sub : app.get_subcommands({}))
    sub->footer(
        "Global options (see corvant --help): --port, --id, --json, --trace, --yes, --log, --quiet.");
}

// Arguments the parser refused, said on stderr (and as a JSON document when
// --json was among them); --help and --version end here too, with 0.
int SayParseError(CLI::App& app, const CLI::ParseError& e, const std::vector<std::string>& args,
                  Console& console) {
  std::ostringstream err;
  const int code = app.exit(e, console.out, err);
  if (code == 0) return kExitOk;  // --help
  if (const std::string word = UnknownCommand(args, app);
      !word.empty() && app.get_subcommands().empty()) {
    err.str("");
    err << "unknown command \"" << word << "\"\nRun with --help for more information.\n";
  }
  console.err << "corvant: " << err.str();
  if (std::find(args.begin(), args.end(), "--json") != args.end())
    console.out << json{{"exit", kExitUsage},
                        {"exitName", ExitName(kExitUsage)},
                        {"error", err.str()}}
                       .dump(2, ' ', false, json::error_handler_t::replace)
                << "\n";
  return kExitUsage;
}

// The wall view is started from a menu by someone who gives no options,
// and its page shows the session log: without --log it keeps one where the
// user's programs keep their records. Empty when there is no such place.
std::string ServeLogPath() {
  const std::string base = UserStateDirectory();
  if (base.empty()) return {};
  const std::u8string dir(reinterpret_cast<const char8_t*>(base.data()), base.size());
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(dir) / "corvant";
  std::filesystem::create_directories(folder, ec);
  if (ec) return {};
  const std::u8string file = (folder / "wall-view.log").u8string();
  return std::string(reinterpret_cast<const char*>(file.data()), file.size());
}

// The session log --log (else $CORVANT_LOG) names, started; null without one.
std::unique_ptr<SessionLog> OpenLog(std::string& file, const std::vector<std::string>& args,
                                    Console& console) {
  if (file.empty())
    if (const char* env = std::getenv("CORVANT_LOG"); env && *env) file = env;
  if (file.empty()) return nullptr;
  auto log = SessionLog::Open(file, [&console](const std::string& message) {
    console.err << "corvant: " << message << "\n" << std::flush;
  });
  log->Start(args);
  return log;
}

// The run once its arguments are read: numbers and IDs checked, the lines
// planned, and the command on one line or on several.
int RunParsed(CLI::App& app, const Chosen& chosen, GlobalOptions g, const Given& given,
              Console& console);

}  // namespace

int Run(const std::vector<std::string>& args, Console& console) {
  ClearStop();
  SetOpenCancel(&StopRequested);
  GlobalOptions g;
  Given given;
  CLI::App app{kAbout, "corvant"};
  AddGlobalOptions(app, g, given);
  Chosen chosen;
  AddCommands(app, chosen);

  std::vector<const char*> argv{"corvant"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    return SayParseError(app, e, args, console);
  }
  g.logPath = given.logFile;
  if (g.logPath.empty() && !std::getenv("CORVANT_LOG") && !app.get_subcommands().empty() &&
      app.get_subcommands().front()->get_name() == "serve")
    g.logPath = ServeLogPath();
  const std::unique_ptr<SessionLog> log = OpenLog(g.logPath, args, console);
  g.log = log.get();
  SetEmergencyLog(log.get());
  int code = RunParsed(app, chosen, g, given, console);
  // Output that never arrived says nothing true: not a success, and the
  // session log's end says the status the run really ends with.
  if (!console.out.flush() && code == kExitOk) {
    console.err << "corvant: standard output could not be written\n";
    code = kExitFile;
  }
  SetEmergencyLog(nullptr);
  if (log) log->End(code, ExitName(code));
  return code;
}

namespace {

// --id is read as a number for every command, then the command's own
// numbers, and only then is --id judged by the command's rule.
int CheckArguments(RunContext& ctx, const Chosen& chosen, const Given& given,
                   const std::string& name) {
  if (const int c = ReadNumber(ctx, "--id", given.idText, &ctx.options.id)) return c;
  for (DecimalOption* n : chosen.numbers)
    if (!n->text.empty())
      if (const int c = ReadNumber(ctx, n->option, n->text, &n->value)) return c;
  if (const int c = CheckId(ctx, chosen.id, name)) return c;
  if ((given.ports.size() > 1 || given.allPorts) && chosen.id == IdUse::NotApplicable)
    return ctx.Fail(kExitUsage, name + " works on no line; give one --port at most");
  return kExitOk;
}

// The command on one line: the one planned, or the usual single line when
// none is.
int RunOnOneLine(RunContext& ctx, const Chosen& chosen, const std::vector<LineWork>& lines) {
  if (lines.size() == 1) {
    ctx.options.port = lines[0].port;
    if (lines[0].wall) ctx.lineWall = &*lines[0].wall;
  }
  // A single line's chain loop shows its progress on one row.
  SessionLog* const log = ctx.options.log;
  std::unique_ptr<ProgressBoard> board;
  if (ShowsProgress(ctx.console, ctx.options)) {
    board = std::make_unique<ProgressBoard>(ctx.console.err, std::vector<std::string>{""});
    ctx.progress = &board->Row(0);
    if (log) log->SetSay([&board](const std::string& m) { board->Say("corvant: " + m + "\n"); });
  }
  const int code = chosen.run(ctx);
  if (board && log) log->SetSay(nullptr);
  return code;
}

void PrintDocument(RunContext& ctx, int code) {
  const SessionLog* log = ctx.options.log;
  if (log && !log->Problem().empty()) ctx.doc["logError"] = log->Problem();
  ctx.doc["exit"] = code;
  ctx.doc["exitName"] = ExitName(code);
  // Module bytes went in as Latin-1 turned UTF-8; replace guards the rest.
  ctx.console.out << ctx.doc.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
}

int RunParsed(CLI::App& app, const Chosen& chosen, GlobalOptions g, const Given& given,
              Console& console) {
  const std::string name = app.get_subcommands().front()->get_name();
  g.idGiven = app.count("--id") > 0;
  if (!given.ports.empty()) g.port = given.ports.front();
  RunContext ctx(console, g);
  ctx.doc["command"] = name;

  std::vector<LineWork> lines;
  int code = CheckArguments(ctx, chosen, given, name);
  if (code == kExitOk)
    code = PlanLines(ctx, chosen, given.ports, given.allPorts, name == "apply", &lines);
  if (code == kExitOk && lines.size() > 1)
    return RunOnLines(console, ctx.options, name, chosen, lines);
  if (code == kExitOk) code = RunOnOneLine(ctx, chosen, lines);
  // A stop that cut the work short is the run's outcome, whatever the part
  // done says; one that came after the last exchange stopped nothing. A
  // command that ended on its own terms (a prompt whose read the stop
  // ended: a Windows console ends it at Ctrl-C) has not said the stop yet.
  if (StopRequested() && !ctx.completed && code != kExitInterrupted) {
    console.err << "corvant: " << StoppedBy() << "\n";
    if (!ctx.doc.contains("error")) ctx.doc["error"] = StoppedBy();
  }
  if (StopRequested() && !ctx.completed) code = kExitInterrupted;
  if (g.json) PrintDocument(ctx, code);
  console.out.flush();
  return code;
}

}  // namespace

}  // namespace corvant::cli
