// Each command of the tool registers itself: its options, its help, whether
// it takes --id, and what runs when the arguments choose it (CLI11's
// subcommand callbacks). Run in cli.cpp lists the setups once, in the order
// --help shows the commands.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/cli/run_context.h"

namespace CLI {
class App;
}

namespace corvant::cli {

// What --id means to a command.
enum class IdUse {
  OneSet,         // names the set the command talks to
  NotApplicable,  // the command talks to no set (ports, plan, report)
  CoversSeveral,  // the command covers several IDs (scan, snapshot, diff, apply)
};

// A number option, taken as text and read as decimal once the arguments are
// parsed (the option parser would read "010" as octal). Left out: not read.
struct DecimalOption {
  const char* option;
  std::string text;
  int value = 0;
};

// How a command over several lines uses its FILE: a site file holds a wall
// per line.
enum class SiteUse {
  None,
  Reads,   // diff, apply: each line gets its wall from the site file
  Writes,  // snapshot: the lines' walls are written as one site file
};

// The command the arguments chose, as its callback leaves it.
struct Chosen {
  IdUse id = IdUse::OneSet;
  std::vector<DecimalOption*> numbers;  // read after --id, in this order
  std::function<int(RunContext&)> run;
  SiteUse site = SiteUse::None;
  std::shared_ptr<const std::string> file;  // the FILE a site use names
};

using Setup = void (*)(CLI::App& app, Chosen& chosen);

// Makes `sub`, once the arguments choose it, the chosen command.
void WhenChosen(CLI::App& sub, Chosen& chosen, IdUse id, std::function<int(RunContext&)> run,
                std::vector<DecimalOption*> numbers = {}, SiteUse site = SiteUse::None,
                std::shared_ptr<const std::string> file = {});

// commands.cpp: one set each.
void SetupVersion(CLI::App& app, Chosen& chosen);
void SetupGetIp(CLI::App& app, Chosen& chosen);
void SetupSetIp(CLI::App& app, Chosen& chosen);
void SetupDefaultIp(CLI::App& app, Chosen& chosen);
void SetupMac(CLI::App& app, Chosen& chosen);
void SetupAdjustGet(CLI::App& app, Chosen& chosen);
void SetupAdjustSet(CLI::App& app, Chosen& chosen);
void SetupPowerOn(CLI::App& app, Chosen& chosen);
void SetupPowerOff(CLI::App& app, Chosen& chosen);
void SetupFactoryMode(CLI::App& app, Chosen& chosen);
// wall.cpp: the whole chain, and the address plan.
void SetupScan(CLI::App& app, Chosen& chosen);
void SetupSnapshot(CLI::App& app, Chosen& chosen);
void SetupDiff(CLI::App& app, Chosen& chosen);
void SetupApply(CLI::App& app, Chosen& chosen);
void SetupPlan(CLI::App& app, Chosen& chosen);
// ports.cpp, report_command.cpp, serve_command.cpp
void SetupPorts(CLI::App& app, Chosen& chosen);
void SetupReport(CLI::App& app, Chosen& chosen);
void SetupServe(CLI::App& app, Chosen& chosen);

// The five addresses of a network setting as options, in the window's
// order (address, mask, gateway, DNS 0, DNS 1): set-ip and plan take them
// under their own names and help texts.
struct AddressOptions {
  struct Field {
    const char* option;
    const char* help;
    Ipv4 NetworkSettings::*member;
    std::string text;
  };
  AddressOptions(const std::array<const char*, 5>& options,
                 const std::array<const char*, 5>& helps);
  void AddTo(CLI::App& sub, bool required);
  // Reads the addresses given into `into` and counts them; a refusal is
  // said and its exit code returned.
  int Read(RunContext& ctx, NetworkSettings* into, int* given) const;

  std::array<Field, 5> fields;
};

}  // namespace corvant::cli
