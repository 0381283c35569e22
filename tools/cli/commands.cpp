// The commands that talk to one display set, each the window's button run
// through the same sequence, with set-ip's read-change-write-verify around it.
#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <optional>

#include "commands/operations.h"
#include "tools/cli/command_setup.h"
#include "tools/cli/wall_model.h"

namespace corvant::cli {

using json = nlohmann::ordered_json;

namespace {

// Runs the subcommands that address the one set named by --id. Each Setup function registers a
// subcommand whose callback builds a Target and, for all but set-ip, passes it to RunSimple, which
// opens the line, runs one Session step, fills the JSON document and returns the exit code. set-ip
// goes its own way through SetIpRun: check the options, read what was not given, write all five
// addresses, read them back and compare. Option texts are filled by the parser after setup has
// returned, so the callbacks share ownership of them.
std::uint8_t Id(const RunContext& ctx) { return static_cast<std::uint8_t>(ctx.options.id); }

constexpr const char* kNoTerminal =
    "not confirmed: there is no terminal to ask on; add --yes. Nothing was sent.";
constexpr const char* kDeclined = "not confirmed. Nothing was sent.";

// Runs one command on the --id set and reports it; `decode` adds the
// reply's values to the output on success. `confirm` is said before the
// confirmation of a command that asks one.
int RunSimple(RunContext& ctx, Command command, Target target,
              const std::function<void(const Step&)>& decode = {},
              const std::string& confirm = {}) {
  // `session` below refers to what `line` holds, so `line` has to stay in scope until the last use
  // of it.
  auto line = ctx.OpenLine();
  if (!line.session) return line.exit;
  Session& session = *line.session;
  ctx.doc["id"] = target.id;
  // Set ahead of both places where a question can come up: the factory-mode Confirm below and
  // session.Run itself.
  session.SetConfirmContext(confirm);
  // A stop at the prompt (a console ends the read at Ctrl-C) is a stop,
  // not an answer.
  const auto declined = [&] {
    if (StopRequested()) return ctx.Fail(kExitInterrupted, StoppedBy() + "; nothing was sent");
    // Both refusals exit with the same code; only the text differs, so that a run without a
    // terminal is told about --yes.
    return ctx.Fail(kExitDeclined, session.DeclinedForNoOneToAsk() ? kNoTerminal : kDeclined);
  };
  // The window asks nothing before factory mode; a tool run from a script
  // should not put a set into it by a slip of the finger.
  if (command == Command::FactoryMode && !session.Confirm(kAreYouSure)) return declined();
  const Step step = session.Run(command, target);
  // Recorded before the outcome is looked at, so a failed or interrupted step still appears under
  // "steps". A factory mode declined above leaves no "steps" at all.
  ctx.doc["steps"] = json::array({ctx.StepJson(step)});
  // Tested before the missing result, so that a stopped step is reported as a stop and not as a
  // declined question.
  if (step.interrupted) return ctx.Fail(kExitInterrupted, StoppedBy() + "; nothing was sent");
  if (!step.result) return declined();
  // The one exchange ran to its end: a stop during it cut nothing short.
  ctx.completed = true;
  ctx.doc["status"] = step.status;
  ctx.SayMemo(step);
  // A failure leaves before `decode` runs, so the decoders below only see the reply of a step that
  // succeeded.
  if (!step.Ok()) {
    ctx.SayFailure(step);
    return ExitOf(step);
  }
  // Commands without reply values pass an empty function, and calling an empty std::function would
  // throw.
  if (decode) decode(step);
  ctx.SayStatus(step);
  return kExitOk;
}

int RunVersion(RunContext& ctx) {
  Target t;
  t.id = Id(ctx);
  return RunSimple(ctx, Command::CheckVersion, t, [&](const Step& s) {
    // JSON strings must be UTF-8, and nlohmann's dump throws by default on bytes that are not,
    // hence the conversion of the reply's text.
    ctx.doc["version"] = Latin1ToUtf8(VersionFromReply(s.reply.data()));
  });
}

int RunGetIp(RunContext& ctx) {
  Target t;
  t.id = Id(ctx);
  return RunSimple(ctx, Command::GetIp, t, [&](const Step& s) {
    const NetworkSettings net = FromOctets(NetworkFromReply(s.reply.data()));
    ctx.Human() << NetworkLines(net);
    ctx.doc["network"] = NetworkJson(net);
  });
}

int RunMac(RunContext& ctx) {
  Target t;
  t.id = Id(ctx);
  return RunSimple(ctx, Command::GetMac, t, [&](const Step& s) {
    const std::string mac = MacText(MacFromReply(s.reply.data()));
    ctx.Human() << Padded("MAC Address", 14) << mac << "\n";
    ctx.doc["mac"] = mac;
  });
}

int RunDefaultIp(RunContext& ctx) {
  Target t;
  t.id = Id(ctx);
  // Passes no decoder and reads nothing back, so the addresses now in force do not appear in the
  // output; get-ip shows them.
  return RunSimple(ctx, Command::DefaultIp, t, {},
                   "default-ip: the network settings of ID " + std::to_string(t.id) +
                       " go back to the module's defaults.");
}

// Says what the levels are, the window's way.
void SayLevels(RunContext& ctx, std::uint8_t board, const AdjustLevels& levels) {
  // The table counts from 0 and boards from 1: board 1 takes item 0, board 8 item 7. Board 0 would
  // wrap to a huge index, so callers run CheckBoard first.
  ctx.Human() << Padded("Local ID(Q/I, I/F)", 20) << kLocalIdItems[board - 1u] << "\n"
              << Padded("De-Emphasis", 20) << DeEmphasisText(levels.de) << "\n"
              << Padded("Equalization", 20) << EqualizationText(levels.eq) << "\n";
  ctx.doc["board"] = board;
  ctx.doc["kind"] = IsQiBoard(board) ? "QI" : "IF";
  ctx.doc["de"] = levels.de;
  ctx.doc["eq"] = levels.eq;
  ctx.doc["deText"] = DeEmphasisText(levels.de);
  ctx.doc["eqText"] = EqualizationText(levels.eq);
}

// Callers use the result as a condition and return it when it is nonzero, which relies on kExitOk
// being zero.
int CheckBoard(RunContext& ctx, int board) {
  if (board < 1 || board > 8)
    return ctx.Fail(kExitUsage,
                    "--board " + std::to_string(board) + ": boards are 1 to 8 (1-4 QI, 5-8 IF)");
  return kExitOk;
}

int RunAdjustGet(RunContext& ctx, int board) {
  // The range check has to come before the cast to eight bits below: 257 would otherwise turn into
  // board 1 and pass.
  if (const int c = CheckBoard(ctx, board)) return c;
  Target t;
  t.id = Id(ctx);
  t.board = static_cast<std::uint8_t>(board);
  return RunSimple(ctx, Command::GetAdjust, t, [&](const Step& s) {
    SayLevels(ctx, t.board, AdjustFromReply(s.reply.data()));
  });
}

int RunAdjustSet(RunContext& ctx, int board, int level) {
  if (const int c = CheckBoard(ctx, board)) return c;
  const auto b = static_cast<std::uint8_t>(board);
  // The limit depends on the board's kind: level 5 is refused on board 4, a QI board, but accepted
  // on board 5, an IF board.
  const int max = IsQiBoard(b) ? 3 : 7;
  if (level < 0 || level > max)
    return ctx.Fail(kExitUsage,
                    "--level " + std::to_string(level) + ": board " + std::to_string(board) +
                        (IsQiBoard(b) ? " is a QI board; its de-emphasis level is 0 to 3"
                                      : " is an IF board; its equalization level is 0 to 7"));
  Target t;
  t.id = Id(ctx);
  t.board = b;
  t.level = static_cast<std::uint8_t>(level);
  // The decoder returns nothing, so it leaves its finding here for the code after RunSimple to
  // turn into an exit code.
  bool differs = false;
  const int code = RunSimple(ctx, Command::SetAdjust, t, [&](const Step& s) {
    const AdjustLevels got = AdjustFromReply(s.reply.data());
    SayLevels(ctx, b, got);
    // The reply carries the levels the board now holds.
    const BoardLevels sent = LevelsFor(b, t.level);
    // Both levels are compared, not just the one that --level chose, so a change in the other one
    // counts as a mismatch too.
    differs = got.de != sent.de || got.eq != sent.eq;
  });
  // The decoder has not run after a failure, so `differs` means something only once the code is
  // kExitOk.
  if (code != kExitOk) return code;
  if (differs) return ctx.Fail(kExitMismatch, "the board reports other levels than were sent");
  return kExitOk;
}

int RunPower(RunContext& ctx, bool on) {
  Target t;
  t.id = Id(ctx);
  // Said before the line is opened, so it shows even if the set never answers. It goes to the
  // error stream, and --json leaves it out.
  if (!ctx.options.json)
    ctx.Err() << "After the set answers, this waits " << (on ? "15" : "2")
              << " s for it, as the window does.\n";
  return RunSimple(ctx, on ? Command::PowerOn : Command::PowerOff, t);
}

int RunFactoryMode(RunContext& ctx) {
  Target t;
  t.id = Id(ctx);
  // The text is shown by the Confirm that RunSimple makes for this command alone.
  return RunSimple(ctx, Command::FactoryMode, t, {},
                   "factory-mode: ID " + std::to_string(t.id) + " is put into factory mode.");
}

// ------------------------------------------------------------ set-ip

// The write went out but no read-back confirmed it; `step` is the exchange
// that failed or was never run.
void NotVerified(RunContext& ctx, const Step& step) {
  // A stop is looked at first, because a step that was never run has no failure of its own to
  // name.
  const std::string why =
      step.interrupted ? StoppedBy() + " before the read-back"
                       : std::string(step.FailureName()) + " on " + CommandName(step.command);
  ctx.doc["verified"] = false;
  ctx.doc["notVerified"] = why;
  ctx.Err() << "written, not verified: " << why << "\n";
}

// The settings set-ip is to write, as far as the options give them, and
// how many they give; refused before anything is sent.
int ReadWanted(RunContext& ctx, const AddressOptions& a, NetworkSettings* wanted, int* count) {
  // Addresses not given stay untouched in `wanted`; ReadCurrent fills them in later.
  if (const int c = a.Read(ctx, wanted, count)) return c;
  if (*count == 0)
    return ctx.Fail(kExitUsage,
                    "set-ip: give at least one of --ip, --mask, --gateway, --dns0, --dns1");
  const std::string& mask = a.fields[1].text;
  if (!mask.empty() && !MaskPrefix(wanted->mask))
    return ctx.Fail(
        kExitUsage,
        "--mask " + mask +
            " is not contiguous (its one bits must all come first, like 255.255.255.0)");
  // The addresses can be checked against each other only when all five are known. With fewer,
  // ReadCurrent makes the same check after filling the gaps.
  if (*count == 5)
    if (std::string why = CheckNetwork(*wanted); !why.empty()) return ctx.Fail(kExitUsage, why);
  return kExitOk;
}

// What the module holds against what was written, field by field.
int CompareReadBack(RunContext& ctx, const NetworkSettings& wanted, const NetworkSettings& held) {
  json differences = json::array();
  for (const NetworkField& f : kNetworkFields) {
    if (wanted.*f.member == held.*f.member) continue;
    differences.push_back({{"field", f.key},
                           {"wrote", AddressText(wanted.*f.member)},
                           {"holds", AddressText(held.*f.member)}});
  }
  // Stored even when empty, so a reader of the document can tell a matching read-back from one
  // that never took place.
  ctx.doc["differences"] = differences;
  if (differences.empty()) {
    ctx.Human() << "Read back: the module holds what was written.\n";
    return kExitOk;
  }
  ctx.Human() << "Read back differs:\n";
  for (const NetworkField& f : kNetworkFields)
    if (wanted.*f.member != held.*f.member)
      ctx.Human() << "  " << Padded(f.label, 13) << "wrote "
                  << Padded(AddressText(wanted.*f.member), 16) << "module holds "
                  << AddressText(held.*f.member) << "\n";
  return ctx.Fail(kExitMismatch, "the module holds other network settings than were written");
}

// set-ip's exchanges with the set, each kept for the document's "steps".
struct SetIpRun {
  RunContext& ctx;
  Session& session;
  // One target serves all the exchanges: the ID stays the same, and Write adds the octets to send.
  Target t;
  // Write also uses the length of this array to tell whether a read came before it.
  json steps = json::array();

  Step RunStep(Command command) {
    Step step = session.Run(command, t);
    steps.push_back(ctx.StepJson(step));
    return step;
  }

  // Read, change, write: what was not given stays as the module has it.
  int ReadCurrent(const AddressOptions& a, NetworkSettings* wanted) {
    const Step read = RunStep(Command::GetIp);
    if (read.interrupted) return ctx.Fail(kExitInterrupted, StoppedBy() + "; nothing was sent");
    if (!read.Ok()) {
      ctx.SayFailure(read, "reading the current settings");
      return ExitOf(read);
    }
    const NetworkSettings current = FromOctets(NetworkFromReply(read.reply.data()));
    // Only fields with no text are taken from the module: with --ip alone, the other four come
    // from the reply and the new address stays.
    for (const AddressOptions::Field& f : a.fields)
      if (f.text.empty()) wanted->*f.member = current.*f.member;
    // Addresses that are each well formed may still not fit those the module holds, so the merged
    // setting is checked before the write. Up to here only a read was sent.
    if (std::string why = CheckNetwork(*wanted); !why.empty())
      return ctx.Fail(kExitUsage, why + " (settings not given were read from ID " +
                                      std::to_string(t.id) + "). Nothing was written.");
    return kExitOk;
  }

  int Write(const NetworkSettings& wanted) {
    t.octets = ToOctets(wanted);
    const Step write = RunStep(Command::SetIp);
    // `steps` already contains this write. All five addresses given makes its size 1; a read
    // beforehand makes it 2, and only then does the message mention the read.
    if (write.interrupted)
      return ctx.Fail(kExitInterrupted,
                      StoppedBy() + (steps.size() > 1 ? " after the current settings were read" : "") +
                          "; nothing was written");
    // From the moment the request went out the module may hold the settings,
    // whatever came back: say so, and that nothing confirmed them.
    if (!write.exchanges.empty()) ctx.doc["written"] = NetworkJson(wanted);
    ctx.doc["status"] = write.status;
    ctx.SayMemo(write);
    if (!write.Ok()) {
      // With no exchange nothing went out, so there is no write to call unverified; the failure
      // alone is reported.
      if (!write.exchanges.empty()) NotVerified(ctx, write);
      ctx.SayFailure(write);
      return ExitOf(write);
    }
    ctx.Human() << NetworkLines(wanted);
    ctx.SayStatus(write);
    return kExitOk;
  }

  int ReadBack(const NetworkSettings& wanted) {
    const Step back = RunStep(Command::GetIp);
    // The read-back ran: a stop during it cut nothing short.
    ctx.completed = !back.interrupted;
    // The command fails with the read-back's exit code although the write was answered; "written"
    // in the document still shows what was sent.
    if (!back.Ok()) {
      NotVerified(ctx, back);
      ctx.SayFailure(back, "reading back");
      return ExitOf(back);
    }
    // Set as soon as the read-back has arrived, before the comparison. A mismatch shows in
    // "differences" and in the exit code.
    ctx.doc["verified"] = true;
    const NetworkSettings held = FromOctets(NetworkFromReply(back.reply.data()));
    ctx.doc["readBack"] = NetworkJson(held);
    return CompareReadBack(ctx, wanted, held);
  }
};

int RunSetIp(RunContext& ctx, const AddressOptions& a) {
  NetworkSettings wanted;
  int count = 0;
  // Everything that can be refused from the options alone is refused before the line is opened.
  if (const int c = ReadWanted(ctx, a, &wanted, &count)) return c;
  auto line = ctx.OpenLine();
  if (!line.session) return line.exit;
  Target t;
  t.id = Id(ctx);
  ctx.doc["id"] = t.id;
  SetIpRun run{ctx, *line.session, t};
  // Each stage runs only if the one before it returned kExitOk, so a failed read never leads to a
  // write.
  int code = count < 5 ? run.ReadCurrent(a, &wanted) : kExitOk;
  if (code == kExitOk) code = run.Write(wanted);
  if (code == kExitOk) code = run.ReadBack(wanted);
  // Stored after the stages whatever their outcome, so the exchanges made before a failure are
  // kept.
  ctx.doc["steps"] = run.steps;
  return code;
}

}  // namespace

// ------------------------------------------------------------ the options

AddressOptions::AddressOptions(const std::array<const char*, 5>& options,
                               const std::array<const char*, 5>& helps) {
  // Options, help texts and kNetworkFields are matched by index, so both arrays must be in the
  // order address, mask, gateway, DNS 0, DNS 1. A swapped pair would write one address into
  // another's field.
  for (std::size_t i = 0; i < fields.size(); ++i)
    fields[i] = {options[i], helps[i], kNetworkFields[i].member, {}};
}

void AddressOptions::AddTo(CLI::App& sub, bool required) {
  // CLI11 keeps a reference to `text` and fills it while parsing, so this object must neither move
  // nor be destroyed before then.
  for (Field& f : fields) sub.add_option(f.option, f.text, f.help)->required(required);
}

int AddressOptions::Read(RunContext& ctx, NetworkSettings* into, int* given) const {
  *given = 0;
  for (const Field& f : fields) {
    // Empty text is the only sign of an option left out; ReadCurrent uses the same test.
    if (f.text.empty()) continue;
    std::string why;
    const auto address = ParseAddress(f.text, &why);
    // Stops at the first bad address; those before it are already stored and counted.
    if (!address) return ctx.Fail(kExitUsage, std::string(f.option) + ": " + why);
    into->*f.member = *address;
    ++*given;
  }
  return kExitOk;
}

namespace {

// A command on the --id set with nothing of its own to give.
void SetupPlain(CLI::App& app, Chosen& chosen, const char* name, const char* help,
                std::function<int(RunContext&)> run) {
  WhenChosen(*app.add_subcommand(name, help), chosen, IdUse::OneSet, std::move(run));
}

constexpr const char* kBoardHelp = "Local ID 1-8 (1-4 QI, 5-8 IF)";

}  // namespace

void SetupVersion(CLI::App& app, Chosen& chosen) {
  SetupPlain(app, chosen, "version", "read the firmware version", RunVersion);
}

void SetupGetIp(CLI::App& app, Chosen& chosen) {
  SetupPlain(app, chosen, "get-ip", "read the network settings", RunGetIp);
}

void SetupSetIp(CLI::App& app, Chosen& chosen) {
  auto* sub = app.add_subcommand("set-ip",
                                 "write network settings; those not given are read from the "
                                 "module first, and the result is read back");
  // Shared with the callback below, which keeps the texts alive after this function returns.
  const auto given = std::make_shared<AddressOptions>(
      std::array{"--ip", "--mask", "--gateway", "--dns0", "--dns1"},
      std::array{"IP address, dotted quad", "subnet mask, dotted quad",
                 "gateway, dotted quad (0.0.0.0: none)", "first DNS server, dotted quad",
                 "second DNS server, dotted quad"});
  // None is required by the parser, since any subset will do; ReadWanted refuses an empty one.
  given->AddTo(*sub, false);
  WhenChosen(*sub, chosen, IdUse::OneSet, [given](RunContext& ctx) { return RunSetIp(ctx, *given); });
}

void SetupDefaultIp(CLI::App& app, Chosen& chosen) {
  SetupPlain(app, chosen, "default-ip",
             "reset the network settings to the module's defaults (asks first)", RunDefaultIp);
}

void SetupMac(CLI::App& app, Chosen& chosen) {
  SetupPlain(app, chosen, "mac", "read the MAC address", RunMac);
}

void SetupAdjustGet(CLI::App& app, Chosen& chosen) {
  auto* sub = app.add_subcommand("adjust-get", "read the levels of one signal board");
  const auto board = std::make_shared<DecimalOption>(DecimalOption{"--board", {}, 0});
  sub->add_option("--board", board->text, kBoardHelp)->required();
  // `numbers` takes a plain pointer, valid as long as the callback holds its share of `board`. The
  // value is read when the command runs, after the text was converted.
  WhenChosen(
      *sub, chosen, IdUse::OneSet,
      [board](RunContext& ctx) { return RunAdjustGet(ctx, board->value); }, {board.get()});
}

void SetupAdjustSet(CLI::App& app, Chosen& chosen) {
  auto* sub = app.add_subcommand("adjust-set", "set the level of one signal board");
  const auto board = std::make_shared<DecimalOption>(DecimalOption{"--board", {}, 0});
  const auto level = std::make_shared<DecimalOption>(DecimalOption{"--level", {}, 0});
  sub->add_option("--board", board->text, kBoardHelp)->required();
  sub->add_option("--level", level->text,
                  "de-emphasis 0-3 on a QI board, equalization 0-7 on an IF board")
      ->required();
  // The numbers are read in the order listed, board before level.
  WhenChosen(
      *sub, chosen, IdUse::OneSet,
      [board, level](RunContext& ctx) { return RunAdjustSet(ctx, board->value, level->value); },
      {board.get(), level.get()});
}

void SetupPowerOn(CLI::App& app, Chosen& chosen) {
  // The seconds here and in RunPower's notice are only text; changing them does not change the
  // wait.
  SetupPlain(app, chosen, "power-on", "power the set on (then waits 15 s)",
             [](RunContext& ctx) { return RunPower(ctx, true); });
}

void SetupPowerOff(CLI::App& app, Chosen& chosen) {
  SetupPlain(app, chosen, "power-off", "power the set off (then waits 2 s)",
             [](RunContext& ctx) { return RunPower(ctx, false); });
}

void SetupFactoryMode(CLI::App& app, Chosen& chosen) {
  SetupPlain(app, chosen, "factory-mode", "put the set into factory mode (asks first)",
             RunFactoryMode);
}

}  // namespace corvant::cli
