// corvant-soak: thousands of exchanges through the core against the
// in-process simulator, each with a fault drawn from the simulator's list
// (or none), each checked against the result its fault calls for: no
// success for an exchange that failed, no failure for a good one, and the
// right values in the fields after every success. Reports counts, memory
// and time; exits non-zero on any mismatch, growth or overrun.
//
//   corvant-soak [--exchanges N] [--seed S] [--max-seconds T] [--only FAULT]... [--verbose]
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commands/operations.h"
#include "commands/sequence.h"
#include "input/selection.h"
#include "platform/device_map.h"
#include "link/link.h"
#include "serial/util.h"
#include "tools/sim/simulator.h"
#include "tools/soak/memory.h"
#include "tools/common/plain_host.h"

namespace corvant::soak {
namespace {

using Clock = std::chrono::steady_clock;

// Faults that cost a time-out are run with this limit, straight through the
// receiver, so that they stay affordable by the thousand; what they test
// (time-out, not success) does not depend on the limit's length.
constexpr std::uint32_t kShortLimitMs = 40;

enum class Way {
  Command,  // the whole command sequence with its standard limit
  Timeout,  // request written, reply awaited with the short limit
  Busy,     // another opener holds the port at the reopen
  Unnamed,  // the port's name is gone from the map at the reopen
  Replaced, // the adapter is replugged under the open port
  Straggler,  // a version reply, or the rest of one, comes after its limit;
              // then the drawn command, clean, must get its own reply
  LateAfterWatch,  // a module with a fixed address byte answers a network
                   // read after its limit and after the watch: the next
                   // read cannot tell that answer from its own, and says so
};

struct FaultDraw {
  const char* name;
  int weight;
  Way way;
};

// Roughly half the exchanges are clean.
const FaultDraw kFaults[] = {
    {"none", 40, Way::Command},        {"nak", 5, Way::Command},
    {"checkerror", 5, Way::Command},   {"stray", 5, Way::Command},
    {"garbage", 5, Way::Command},      {"split", 5, Way::Command},
    {"delay", 4, Way::Command},        {"length", 4, Way::Command},
    {"oversize", 3, Way::Command},     {"hangup", 3, Way::Command},
    {"silent", 4, Way::Timeout},       {"short", 4, Way::Timeout},
    {"late", 3, Way::Timeout},         {"busy", 3, Way::Busy},
    {"unnamed", 2, Way::Unnamed},      {"replaced", 2, Way::Replaced},
    {"after-limit", 1, Way::Straggler}, {"cut-tail", 1, Way::Straggler},
    {"after-watch", 1, Way::LateAfterWatch},
};

const Command kCommands[] = {Command::CheckVersion, Command::GetIp,    Command::SetIp,
                             Command::DefaultIp,    Command::GetMac,   Command::SetAdjust,
                             Command::GetAdjust,    Command::PowerOn,  Command::PowerOff,
                             Command::FactoryMode};

const char* CommandName(Command c) {
  switch (c) {
    case Command::CheckVersion: return "version";
    case Command::GetIp: return "network-get";
    case Command::SetIp: return "network-set";
    case Command::DefaultIp: return "network-default";
    case Command::GetMac: return "mac";
    case Command::SetAdjust: return "adjust-set";
    case Command::GetAdjust: return "adjust-get";
    case Command::PowerOn: return "power-on";
    case Command::PowerOff: return "power-off";
    case Command::FactoryMode: return "factory-mode";
  }
  return "?";
}

struct Options {
  long exchanges = 10000;
  std::uint32_t seed = 8;
  long maxSeconds = 0;  // 0: a minute plus 100 ms an exchange
  bool verbose = false;
  std::vector<std::string> only;  // draw from these faults alone
};

class Soak {
 public:
  explicit Soak(const Options& o)
      : options_(o), rng_(o.seed), host_(1), module_(sim::RandomPersonality(o.seed)) {}

  int Run();

 private:
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
  int Weight(const FaultDraw& f) const;
  const FaultDraw& DrawFault();
  std::string FaultText(const FaultDraw& f);
  void Prepare(Command c);
  ResultCode Exchange(const FaultDraw& f, Command c, const std::string& text, bool* checkData);
  ResultCode Expected(const FaultDraw& f, Command c, const std::string& text) const;
  std::string CheckOutcome(Command c, ResultCode rc, bool viaSequence, bool checkData);
  void Mismatch(long i, Command c, const std::string& fault, const std::string& why);
  bool Plug();
  void Settle();
  void Arm(const std::string& text);

  Options options_;
  std::mt19937 rng_;
  PlainHost host_;
  std::string mapFile_;
  std::unique_ptr<sim::Simulator> sim_;
  sim::Personality module_;  // how this run's module shapes its answers
  NetworkOctets sentNetwork_{};
  std::map<std::string, long> byFault_;
  std::map<std::string, long> byResult_;
  std::string trouble_;  // what went wrong around the exchange itself
  long mismatches_ = 0;
  long survived_ = 0;
};

int Soak::Weight(const FaultDraw& f) const {
  if (options_.only.empty()) return f.weight;
  for (const auto& name : options_.only)
    if (name == f.name) return f.weight;
  return 0;
}

const FaultDraw& Soak::DrawFault() {
  int total = 0;
  for (const auto& f : kFaults) total += Weight(f);
  int pick = static_cast<int>(Below(static_cast<std::uint32_t>(total)));
  for (const auto& f : kFaults) {
    if (pick < Weight(f)) return f;
    pick -= Weight(f);
  }
  return kFaults[0];
}

// The fault as the simulator takes it, with arguments drawn within what
// keeps each one's outcome certain: noise, pieces and delays that fit the
// standard limit, a hang-up before the reply's last byte.
std::string Soak::FaultText(const FaultDraw& f) {
  const std::string name = f.name;
  if (name == "stray") return "stray:" + std::to_string(1 + Below(64));
  if (name == "garbage") return "garbage:" + std::to_string(1 + Below(512));
  if (name == "split")
    return "split:" + std::to_string(2 + Below(7)) + ":" + std::to_string(Below(11));
  if (name == "delay") return "delay:" + std::to_string(Below(61));
  if (name == "length") return "length:" + std::to_string(Below(256));
  if (name == "oversize") return Below(2) ? "oversize" : "oversize:" + std::to_string(Below(256));
  if (name == "hangup") return "hangup:" + std::to_string(Below(5));
  if (name == "short") return "short:" + std::to_string(1 + Below(5));
  // Well past the short limit, so that a busy machine cannot read it in time.
  if (name == "late") return "delay:" + std::to_string(kShortLimitMs + 100 + Below(50));
  // Well past the version request's 500 ms limit (a busy machine must not
  // read it in time), yet within the quiet time the line is then watched for.
  const std::string afterLimit = std::to_string(600 + Below(100));
  if (name == "after-limit") return "delay:" + afterLimit;
  if (name == "cut-tail") return "split:2:" + afterLimit;
  // After the network read's 1000 ms limit and the 200 ms the line is then
  // found quiet in.
  if (name == "after-watch") return "delay:" + std::to_string(1350 + Below(100));
  return name;
}

void Soak::Arm(const std::string& text) {
  std::string error;
  const auto fault = sim::ParseFault(text, &error);
  if (!fault) {
    std::fprintf(stderr, "corvant-soak: bad fault %s: %s\n", text.c_str(), error.c_str());
    std::exit(3);
  }
  sim_->Inject(*fault);
}

// Selections for the next command: a board and levels it takes, octets for
// a network set.
void Soak::Prepare(Command c) {
  if (c == Command::SetAdjust || c == Command::GetAdjust) {
    LocalId = static_cast<std::uint8_t>(1 + Below(8));
    const auto level = static_cast<std::uint8_t>(IsQiBoard(LocalId) ? Below(4) : Below(8));
    const BoardLevels sent = LevelsFor(LocalId, level);
    DeLevel = sent.de;
    EqLevel = sent.eq;
  }
  if (c == Command::SetIp) {
    for (std::size_t i = 0; i < sentNetwork_.size(); ++i) {
      sentNetwork_[i] = static_cast<std::uint8_t>(Below(256));
      host_.octets[i].SetText(std::to_string(sentNetwork_[i]));
    }
  }
}

ResultCode Soak::Expected(const FaultDraw& f, Command c, const std::string& text) const {
  const std::string name = f.name;
  if (name == "nak") return rcNak;
  if (name == "checkerror") return rcChecksumError;
  if (name == "hangup" || f.way == Way::Busy || f.way == Way::Unnamed || f.way == Way::Replaced)
    return rcReadError;
  if (f.way == Way::Timeout) return rcTimeout;
  if (f.way == Way::Straggler || f.way == Way::LateAfterWatch) return rcOk;
  if ((name == "length" || name == "oversize") && text.find(':') != std::string::npos) {
    // A reply too short for the positions its command reads is of the
    // wrong shape; only a payload of three bytes is an adjustment reply.
    const int length = std::atoi(text.c_str() + text.find(':') + 1);
    switch (c) {
      case Command::SetAdjust: case Command::GetAdjust: return length == 3 ? rcOk : rcReadError;
      case Command::CheckVersion: return length >= 11 ? rcOk : rcReadError;
      case Command::GetIp: return length >= 21 ? rcOk : rcReadError;
      case Command::GetMac: return length >= 7 ? rcOk : rcReadError;
      default: break;
    }
  }
  if (name == "oversize" && (c == Command::SetAdjust || c == Command::GetAdjust))
    return rcReadError;  // 255 bytes of payload
  return rcOk;
}

ResultCode Soak::Exchange(const FaultDraw& f, Command c, const std::string& text,
                          bool* checkData) {
  *checkData = false;
  const std::string name = f.name;
  switch (f.way) {
    case Way::Command: {
      if (name != "none") Arm(text);
      *checkData = name == "none" || name == "stray" || name == "garbage" || name == "split" ||
                   name == "delay";
      ResultCode rc;
      if (c == Command::PowerOn || c == Command::PowerOff || c == Command::FactoryMode) {
        // The exchange without the power waits, which only pass time.
        host_.BeginCommand();
        rc = OperationFor(c)();
        host_.EndCommand();
      } else {
        rc = RunCommand(host_, c).value_or(0);
      }
      if (name == "hangup") {  // plugged back in, under the same name
        if (!sim_->Replug()) trouble_ = "the simulator could not plug in again";
      }
      return rc;
    }
    case Way::Timeout: {
      Arm(text);
      host_.BeginCommand();
      const Frame request = BuildVersionRequest(GlobalId);
      WriteComPort(request.data(), static_cast<std::uint32_t>(request.size()));
      const ResultCode rc = ReceiveResponse(kShortLimitMs);
      if (!host_.rx.Text().empty()) trouble_ = "a receive line without a reply: " + host_.rx.Text();
      // Nothing of this exchange may reach the next one, however late the
      // simulator gets to it on a busy machine: a late reply is awaited
      // whole (and must arrive intact), a cut one is read off the line.
      if (name == "late" && rc == rcTimeout) {
        const ResultCode late = ReceiveResponse(1000);
        if (late != rcOk) trouble_ = std::string("the late reply came as ") + ResultName(late);
      }
      if (name != "late") Settle();
      host_.EndCommand();
      return rc;
    }
    case Way::Busy: {
      // We left the port open after the last command, as the window does;
      // another program gets it only after a Close.
      CloseComPort();
      const int other = open(sim_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (other < 0 || flock(other, LOCK_EX | LOCK_NB) != 0) {
        if (other >= 0) close(other);
        trouble_ = "the other program could not take the port";
        return 0;
      }
      const ResultCode rc = RunCommand(host_, c).value_or(0);
      close(other);
      return rc;
    }
    case Way::Unnamed: {
      sim_->UnregisterMap();
      const ResultCode rc = RunCommand(host_, c).value_or(0);
      if (!sim_->RegisterInMap(mapFile_, 1)) trouble_ = "the name could not be put back";
      return rc;
    }
    case Way::Straggler: {
      Arm(text);
      host_.BeginCommand();
      const ResultCode first = SendVersionRequest();
      host_.EndCommand();
      if (first != rcTimeout)
        trouble_ = std::string("the reply after the limit came as ") + ResultName(first);
      *checkData = true;
      if (c == Command::PowerOn || c == Command::PowerOff || c == Command::FactoryMode) {
        host_.BeginCommand();
        const ResultCode rc = OperationFor(c)();
        host_.EndCommand();
        return rc;
      }
      return RunCommand(host_, c).value_or(0);
    }
    case Way::LateAfterWatch: {
      const sim::Personality before = sim_->Module();
      sim_->SetModule(*sim::ParsePersonality("fixed-address", nullptr));
      Arm(text);
      const auto asked = Clock::now();
      const ResultCode first = RunCommand(host_, Command::GetIp).value_or(0);
      if (first != rcTimeout)
        trouble_ = std::string("the read answered after the watch came as ") + ResultName(first);
      const ResultCode rc = RunCommand(host_, Command::GetIp).value_or(0);
      if (rc == rcOk && !WindowLine().LastUncertain())
        trouble_ = "an answer that may be the failed read's was taken as certain";
      // Whichever answer came second is read off the line once both are in.
      std::this_thread::sleep_until(
          asked + std::chrono::milliseconds(std::atoi(text.c_str() + text.find(':') + 1) + 200));
      Settle();
      sim_->SetModule(before);
      return rc;
    }
    case Way::Replaced: {
      host_.BeginCommand();
      if (!sim_->Replug()) {
        trouble_ = "the simulator could not plug in again";
        return 0;
      }
      const ResultCode rc = SendVersionRequest();
      host_.EndCommand();
      return rc;
    }
  }
  return 0;
}

// What the operator was shown, and after a clean success, what the fields
// hold against the module's own state.
std::string Soak::CheckOutcome(Command c, ResultCode rc, bool viaSequence, bool checkData) {
  if (viaSequence) {
    if (host_.status != OutcomeFor(c, rc).status) return "status '" + host_.status + "'";
    const std::size_t confirm = c == Command::DefaultIp ? 1 : 0;
    if (host_.dialogs.size() != confirm + (rc == rcOk ? 0 : 1))
      return std::to_string(host_.dialogs.size()) + " dialogs";
  }
  if (rc != rcOk || !checkData) return {};
  const sim::DisplaySet set = sim_->State(0);
  switch (c) {
    case Command::CheckVersion:
      if (host_.result.Text().find(kVersionPrefix + set.version + "\n") == std::string::npos)
        return "version shown: " + host_.result.Text();
      break;
    case Command::GetIp:
      for (std::size_t i = 0; i < set.network.size(); ++i)
        if (host_.octets[i].Text() != std::to_string(set.network[i]))
          return "octet " + std::to_string(i) + " shows " + host_.octets[i].Text();
      break;
    case Command::SetIp:
      if (set.network != sentNetwork_) return "the module holds other octets than were sent";
      break;
    case Command::DefaultIp:
      if (set.network != sim::DefaultNetwork()) return "the module kept its octets";
      break;
    case Command::GetMac:
      for (std::size_t i = 0; i < set.mac.size(); ++i)
        if (host_.mac[i].Text() != std::to_string(set.mac[i]))
          return "MAC byte " + std::to_string(i) + " shows " + host_.mac[i].Text();
      break;
    case Command::SetAdjust:
    case Command::GetAdjust: {
      const sim::BoardLevels levels = set.boards[LocalId - 1];
      if (host_.eq.Text() != EqualizationText(levels.eq) ||
          host_.de.Text() != DeEmphasisText(levels.de))
        return "levels shown " + host_.eq.Text() + " / " + host_.de.Text();
      if (c == Command::SetAdjust && (levels.eq != EqLevel || levels.de != DeLevel))
        return "the board holds other levels than were sent";
      break;
    }
    case Command::PowerOn:
      if (!set.powerOn) return "the set stayed off";
      break;
    case Command::PowerOff:
      if (set.powerOn) return "the set stayed on";
      break;
    case Command::FactoryMode:
      if (!set.factoryMode) return "the set is not in factory mode";
      break;
  }
  return {};
}

void Soak::Mismatch(long i, Command c, const std::string& fault, const std::string& why) {
  ++mismatches_;
  if (mismatches_ <= 20 || options_.verbose)
    std::printf("  MISMATCH #%ld %s with %s: %s\n", i, CommandName(c), fault.c_str(), why.c_str());
}

void Soak::Settle() {
  using namespace std::chrono_literals;
  const auto giveUp = Clock::now() + 2s;
  while (sim_->Record().empty() && Clock::now() < giveUp) std::this_thread::sleep_for(1ms);
  auto quietSince = Clock::now();
  while (Clock::now() - quietSince < 20ms && Clock::now() < giveUp) {
    std::uint8_t b = 0;
    const int r = ReadComPort(&b, 1);
    if (r < 0) break;
    if (r == 1)
      quietSince = Clock::now();
    else
      WaitComPort(5);
  }
}

bool Soak::Plug() {
  sim::Options o;
  o.module = module_;
  sim_ = std::make_unique<sim::Simulator>(o);
  if (!sim_->Start() || !sim_->RegisterInMap(mapFile_, 1)) {
    std::fprintf(stderr, "corvant-soak: simulator: %s\n", sim_->Error().c_str());
    return false;
  }
  return true;
}

int Soak::Run() {
  // A private map: COM1 is the simulator, never one of the machine's ports.
  char dir[] = "/tmp/corvant-soak-XXXXXX";
  if (!mkdtemp(dir)) return 3;
  mapFile_ = std::string(dir) + "/map";
  if (FILE* f = std::fopen(mapFile_.c_str(), "w")) {
    std::fputs("# corvant-soak\n", f);
    std::fclose(f);
  }
  setenv(kSerialMapVariable, mapFile_.c_str(), 1);
  if (!Plug()) return 3;
  ResetSelection();
  host_.Attach();

  std::printf("corvant-soak: seed %u, %ld exchanges, at most %ld s, module %s\n", options_.seed,
              options_.exchanges, options_.maxSeconds, sim::PersonalityText(module_).c_str());
  std::fflush(stdout);
  const auto t0 = Clock::now();
  const long warmUp = std::max(1L, options_.exchanges / 10);
  const long half = warmUp + (options_.exchanges - warmUp) / 2;
  std::size_t heapStart = 0, heapHalf = 0;
  int fdsStart = 0;
  long done = 0;
  bool overran = false;
  for (long i = 0; i < options_.exchanges; ++i) {
    if (Clock::now() - t0 > std::chrono::seconds(options_.maxSeconds)) {
      overran = true;
      break;
    }
    if (i == warmUp || i == half) {
      CloseComPort();  // counted closed each time; the next begin reopens it
      (i == warmUp ? heapStart : heapHalf) = LiveHeapBytes();
      if (i == warmUp) fdsStart = OpenDescriptors();
    }
    const FaultDraw& f = DrawFault();
    const Command c = kCommands[Below(std::size(kCommands))];
    const std::string text = FaultText(f);
    Prepare(c);
    host_.dialogs.clear();
    trouble_.clear();
    bool checkData = false;
    const ResultCode rc = Exchange(f, c, text, &checkData);
    sim_->ClearRecord();  // the simulator's own log of exchanges is not ours to measure
    const ResultCode want = Expected(f, c, text);
    ++byFault_[f.name];
    ++byResult_[ResultName(rc)];
    ++done;
    if (!trouble_.empty()) {
      Mismatch(i, c, text, trouble_);
      continue;
    }
    if (rc != want) {
      Mismatch(i, c, text, std::string("got ") + ResultName(rc) + ", expected " + ResultName(want));
      continue;
    }
    // Failed power commands go through the whole sequence too: only a
    // success would wait.
    const bool power = c == Command::PowerOn || c == Command::PowerOff || c == Command::FactoryMode;
    const bool viaSequence = f.way == Way::Busy || f.way == Way::Unnamed ||
                             ((f.way == Way::Command || f.way == Way::Straggler) && !power);
    if (const std::string why = CheckOutcome(c, rc, viaSequence, checkData); !why.empty()) {
      Mismatch(i, c, text, why);
      continue;
    }
    if (std::string(f.name) != "none") ++survived_;
    if (options_.verbose)
      std::printf("  #%ld %s with %s: %s\n", i, CommandName(c), text.c_str(), ResultName(rc));
  }
  CloseComPort();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const std::size_t heapEnd = LiveHeapBytes();
  const int fdsEnd = OpenDescriptors();
  sim_.reset();
  std::remove(mapFile_.c_str());
  rmdir(dir);

  std::printf("  %-12s %8s\n", "fault", "count");
  for (const auto& f : kFaults)
    std::printf("  %-12s %8ld\n", f.name, byFault_.count(f.name) ? byFault_[f.name] : 0L);
  std::printf("  %-16s %8s\n", "result", "count");
  for (const auto& [name, n] : byResult_) std::printf("  %-16s %8ld\n", name.c_str(), n);
  // A leak grows with the exchanges; settling (caches, arenas, the
  // simulator's buffers) does not. So the second half after the warm-up
  // must add next to nothing.
  const auto kib = [](std::size_t from, std::size_t to) {
    return (static_cast<double>(to) - static_cast<double>(from)) / 1024.0;
  };
  const bool measured = done > half;
  const bool flat = !measured || (heapEnd < heapHalf + 8 * 1024 && fdsEnd == fdsStart);
  std::printf("exchanges %ld, mismatches %ld, faults survived %ld, crashes 0\n", done,
              mismatches_, survived_);
  std::printf("memory: live heap %+.1f KiB in the first half after the warm-up, %+.1f KiB in "
              "the second; descriptors %d -> %d; peak RSS %ld KiB (%s)\n",
              kib(heapStart, heapHalf), kib(heapHalf, heapEnd), fdsStart, fdsEnd,
              PeakResidentKiB(), !measured ? "too short to tell" : flat ? "flat" : "GROWING");
  std::printf("time: %.1f s%s\n", seconds, overran ? " (time cap reached: stopped early)" : "");
  const bool pass = mismatches_ == 0 && flat && !overran;
  std::printf("corvant-soak: %s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--verbose") {
      o->verbose = true;
    } else if (a == "--exchanges" && hasValue) {
      o->exchanges = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--seed" && hasValue) {
      o->seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--only" && hasValue) {
      const std::string name = argv[++i];
      bool known = false;
      for (const auto& f : kFaults) known = known || name == f.name;
      if (!known) return false;
      o->only.push_back(name);
    } else if (a == "--max-seconds" && hasValue) {
      o->maxSeconds = std::strtol(argv[++i], nullptr, 10);
    } else {
      return false;
    }
  }
  if (o->maxSeconds == 0) o->maxSeconds = 60 + o->exchanges / 10;
  return o->exchanges > 0 && o->maxSeconds > 0;
}

}  // namespace
}  // namespace corvant::soak

int main(int argc, char** argv) {
#ifndef CORVANT_ASAN
  // glibc's per-thread caches hold freed blocks that its figures count as
  // in use, enough to hide a small leak or fake one. Run without them.
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (!tunables || !std::strstr(tunables, "tcache_count=0")) {
    setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0", 1);
    execv("/proc/self/exe", argv);  // on failure, go on with the caches
  }
#endif
  corvant::soak::Options options;
  if (!corvant::soak::ParseArgs(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: corvant-soak [--exchanges N] [--seed S] [--max-seconds T] [--only FAULT]... "
                 "[--verbose]\n");
    return 2;
  }
  return corvant::soak::Soak(options).Run();
}
