// corvant-site-soak: the tool's word against what really happened. Each run
// puts two or three simulated lines on a private device map, arms a random
// schedule of faults on them (a reply after its limit, a NAK, a silent set,
// a simulator that dies) and perhaps a signal (INT, TERM or HUP) sent to the
// tool when a line takes its Nth request, now and then with a second one
// right behind it, then runs the real `corvant` binary: an apply of a site
// file, or a snapshot of the site, perhaps with a standard stream closed
// and perhaps with a session log, in a file or on a full device. What it says
// (the text summary or the JSON, and the exit status) is then held against
// each simulator's record of the frames it took and the state it holds:
//
//   - a set the simulator took a write for is said to be written;
//   - a part said to be written and verified is held, as the file says;
//   - "changed", "unchanged" and exit 0 mean the sets hold the file;
//   - "not tried" means nothing was written there;
//   - every set of the file has its row, on its line;
//   - a stop is named by the signal that was sent, and only then is 130;
//   - a snapshot written is what the sets hold, and none is written after
//     a failure; a snapshot writes nothing to the sets;
//   - two stops end the run at once, said as such, and exit 130;
//   - every line's settings (termios) are as they were before the run,
//     whatever ended it;
//   - without standard output a run is no success; a log that cannot be
//     written is said and changes nothing else; a log file ends with the
//     run's own `end` record, its records whole.
//
// Each line's module shapes its answers its own way, drawn per run; now and
// then a line's module carries a fixed address byte and answers late, once
// after the watch, so that a late answer cannot be told from the next one.
//
// Every fault and the signal are armed by request count before the run, so
// a run is the same for the same seed (timing aside). On a mismatch the
// run's seed is printed; `corvant-site-soak --runs 1 --seed SEED` replays it.
//
//   corvant-site-soak --corvant PATH [--runs N] [--seed S] [--max-seconds T] [--verbose]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_map.h"
#include "tools/sim/simulator.h"

namespace corvant::sitesoak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------ the model

// What the site file asks of one set.
struct Target {
  std::uint8_t id = 1;
  bool onChain = true;  // false: an ID no set answers to
  std::optional<NetworkOctets> network;
  std::map<std::uint8_t, std::uint8_t> boards;  // board -> level
};

struct LineSetup {
  std::string spelled;  // how the site file names the port ("com02")
  std::string name;     // how the tool names it ("COM2")
  std::vector<std::uint8_t> chain;
  std::vector<Target> targets;
  std::unique_ptr<sim::Simulator> sim;
  bool lateAfterWatch = false;
  std::optional<termios> settingsBefore;  // the line's termios before the run
};

// A line's termios as any program opening it finds them; nullopt when the
// line is gone (its simulator died).
std::optional<termios> LineSettings(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios t{};
  const bool ok = tcgetattr(fd, &t) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  return t;
}

// What differs between two termios records, in `stty` words; empty when none.
std::string SettingsDiffer(const termios& a, const termios& b) {
  std::string d;
  if (a.c_iflag != b.c_iflag) d += " iflag";
  if (a.c_oflag != b.c_oflag) d += " oflag";
  if (a.c_cflag != b.c_cflag) d += " cflag";
  if (a.c_lflag != b.c_lflag) d += " lflag";
  if (std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0) d += " cc";
  if (cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b)) d += " speed";
  return d;
}

// Which standard stream the tool is started without, and where its session
// log goes.
enum class Closed { None, In, Out, Err };
enum class Log { None, File, FullDevice };

// What the tool said of one set.
struct Claim {
  std::string result;  // "changed", "written, not verified", "timeout", ...
  std::set<std::string> written, unverified;
  std::string failure;
};

bool IsQi(std::uint8_t board) { return board <= 4; }

std::string Part(std::uint8_t board) { return "board " + std::to_string(board); }

// ------------------------------------------------------------ one run

class Run {
 public:
  Run(std::uint32_t seed, std::string corvant, bool verbose)
      : seed_(seed), rng_(seed), corvant_(std::move(corvant)), verbose_(verbose) {}

  // Empty when the tool's word held; the mismatches otherwise.
  std::vector<std::string> Go();
  std::string Describe() const { return description_; }

 private:
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  void MakeLines();
  void ArmFaults();
  void WriteSiteFile();
  int RunTool(const std::vector<std::string>& args);
  void CheckApply();
  void CheckSnapshot();
  void CheckStop();
  void CheckLineSettings();
  void CheckStreamsAndLog();
  bool Stopped() const { return signalled_; }
  bool StoppedTwice() const { return signalled_ && second_ != 0; }
  std::map<std::pair<std::string, int>, Claim> ClaimsFromJson(const json& doc);
  std::map<std::pair<std::string, int>, Claim> ClaimsFromText(const std::string& out);
  std::set<std::string> WritesTaken(const LineSetup& line, std::uint8_t id) const;
  bool Holds(const LineSetup& line, const Target& t, const std::string& part) const;
  void Mismatch(const std::string& what) { mismatches_.push_back(what); }

  std::uint32_t seed_;
  std::mt19937 rng_;
  std::string corvant_;
  bool verbose_;
  std::string dir_;
  std::vector<LineSetup> lines_;
  std::atomic<pid_t> child_{0};
  int signal_ = 0;                 // the signal armed, 0: none
  int second_ = 0;                 // another signal right behind it, 0: none
  Closed closed_ = Closed::None;
  Log log_ = Log::None;
  std::array<std::size_t, 3> signalAt_{};  // per line: the request it comes with; 0: none
  std::atomic<bool> signalled_{false};
  std::vector<std::string> faults_;  // what was armed, for the report
  bool snapshot_ = false;
  bool jsonMode_ = false;
  int exit_ = -1;
  std::string out_, err_;
  std::string description_;
  std::vector<std::string> mismatches_;
};

void Run::MakeLines() {
  const int count = Pick(2, 3);
  for (int i = 0; i < count; ++i) {
    LineSetup line;
    const int com = i + 1;
    static const char* const kSpellings[] = {"COM%d", "com%d", "COM0%d", "Com00%d"};
    char spelled[16];
    std::snprintf(spelled, sizeof spelled, kSpellings[Pick(0, 3)], com);
    line.spelled = spelled;
    line.name = "COM" + std::to_string(com);
    std::vector<std::uint8_t> ids = {1, 2, 3, 4};
    std::shuffle(ids.begin(), ids.end(), rng_);
    line.chain.assign(ids.begin(), ids.begin() + Pick(1, 2));
    std::sort(line.chain.begin(), line.chain.end());
    sim::Options o;
    o.sets = sim::MakeChain(line.chain);
    for (auto& s : o.sets) {
      s.mac[3] = static_cast<std::uint8_t>(0x20 + i);
      // 10.L.0.(10+ID)/24, gateway 10.L.0.1, DNS 8.8.8.8 and 8.8.4.4.
      s.network = {10, static_cast<std::uint8_t>(i + 1), 0, static_cast<std::uint8_t>(10 + s.id),
                   255, 255, 255, 0,
                   10, static_cast<std::uint8_t>(i + 1), 0, 1,
                   8, 8, 8, 8,
                   8, 8, 4, 4};
      for (std::size_t b = 0; b < sim::kBoards; ++b) {
        if (IsQi(static_cast<std::uint8_t>(b + 1))) s.boards[b].de = static_cast<std::uint8_t>(Pick(0, 3));
        else s.boards[b].eq = static_cast<std::uint8_t>(Pick(0, 7));
      }
    }
    // A module of its own shape per line; now and then one whose address
    // byte is fixed and whose answers all come late, one of them so late
    // that it lands after the watch that follows its time-out.
    o.module = sim::RandomPersonality(seed_ * 8u + static_cast<std::uint32_t>(i));
    line.lateAfterWatch = Chance(0.2);
    if (line.lateAfterWatch) o.module = *sim::ParsePersonality("fixed-address", nullptr);
    // The site file: each set's network and a few boards, some already held.
    for (const auto& s : o.sets) {
      Target t;
      t.id = s.id;
      if (Chance(0.7)) {
        NetworkOctets n = s.network;
        if (Chance(0.7)) {  // another subnet, gateway with it: unique on the site
          n[1] = n[9] = 50;
          n[2] = n[10] = static_cast<std::uint8_t>(i + 1);
        }
        t.network = n;
      }
      for (int k = Pick(t.network ? 0 : 1, 2); k > 0; --k) {
        const auto board = static_cast<std::uint8_t>(Pick(1, 8));
        const auto& held = s.boards[board - 1];
        const std::uint8_t kept = IsQi(board) ? held.de : held.eq;
        t.boards[board] = Chance(0.3) ? kept : static_cast<std::uint8_t>(Pick(0, IsQi(board) ? 3 : 7));
      }
      line.targets.push_back(t);
    }
    if (Chance(0.15)) {
      // An ID the file names but no set answers to: a silent set.
      for (std::uint8_t id = 5; id <= 9; ++id) {
        Target t;
        t.id = id;
        t.onChain = false;
        t.boards[1] = 1;
        line.targets.push_back(t);
        break;
      }
    }
    const std::size_t index = lines_.size();
    o.onRequest = [this, index](std::size_t n) {
      if (signal_ == 0 || n != signalAt_[index] || signalled_.exchange(true)) return;
      // The tool's pid is stored just after it is forked: wait for it, never race it.
      for (int wait = 0; wait < 5000 && child_.load() == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Two stops: two different signals, so neither merges into the other.
      if (const pid_t pid = child_.load(); pid > 0) {
        ::kill(pid, signal_);
        if (second_ != 0) ::kill(pid, second_);
      }
    };
    line.sim = std::make_unique<sim::Simulator>(std::move(o));
    lines_.push_back(std::move(line));
  }
}


const char* SignalName(int sig) {
  return sig == SIGINT ? "Ctrl-C" : sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "?";
}

// Per line, perhaps a fault at a random request: a reply after its limit,
// a NAK, a silent set, or the simulator dying (the line drops and stays
// down). Perhaps a signal to the tool when one line takes its Nth request.
void Run::ArmFaults() {
  static const char* const kFaults[] = {"delay:1300", "nak", "silent", "hangup:0", "checkerror"};
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].lateAfterWatch) {
      // Armed first: of two delays the first armed holds.
      std::string why;
      const auto after = static_cast<std::uint32_t>(Pick(0, 10));
      lines_[i].sim->Inject(*sim::ParseFault("delay:1350", &why), 1, after);
      lines_[i].sim->Inject(*sim::ParseFault("delay:300", &why), sim::kAlways, 0);
      faults_.push_back(lines_[i].name + " fixed address, every answer 300 ms late, 1350 ms after " +
                        std::to_string(after));
    }
    for (int k = Chance(0.6) ? Pick(1, 2) : 0; k > 0; --k) {
      const char* fault = kFaults[Pick(0, 4)];
      const auto after = static_cast<std::uint32_t>(Pick(0, 10));
      std::string why;
      lines_[i].sim->Inject(*sim::ParseFault(fault, &why), 1, after);
      faults_.push_back(lines_[i].name + " " + fault + " after " + std::to_string(after));
    }
  }
  if (Chance(0.5)) {
    static const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    signal_ = kSignals[Pick(0, 2)];
    const auto line = static_cast<std::size_t>(Pick(0, static_cast<int>(lines_.size()) - 1));
    signalAt_[line] = static_cast<std::size_t>(Pick(1, 12));
    if (Chance(0.35)) second_ = kSignals[(Pick(1, 2) + (signal_ == SIGINT ? 0 : signal_ == SIGTERM ? 1 : 2)) % 3];
    faults_.push_back(std::string(SignalName(signal_)) +
                      (second_ ? std::string(" and ") + SignalName(second_) : "") + " at " +
                      lines_[line].name + " request " + std::to_string(signalAt_[line]));
  }
}

std::string AddressOf(const NetworkOctets& n, std::size_t at) {
  return std::to_string(n[at]) + "." + std::to_string(n[at + 1]) + "." + std::to_string(n[at + 2]) +
         "." + std::to_string(n[at + 3]);
}

void Run::WriteSiteFile() {
  json site = {{"format", "corvant-site/1"}, {"lines", json::array()}};
  for (const LineSetup& line : lines_) {
    json sets = json::array();
    for (const Target& t : line.targets) {
      json s = {{"id", t.id}};
      if (t.network) {
        static const char* const kKeys[] = {"ip", "mask", "gateway", "dns0", "dns1"};
        json n = json::object();
        for (std::size_t f = 0; f < 5; ++f) n[kKeys[f]] = AddressOf(*t.network, f * 4);
        s["network"] = n;
      }
      if (!t.boards.empty()) {
        json boards = json::array();
        for (const auto& [board, level] : t.boards)
          boards.push_back({{"board", board}, {IsQi(board) ? "de" : "eq", level}});
        s["boards"] = boards;
      }
      sets.push_back(s);
    }
    site["lines"].push_back({{"port", line.spelled}, {"sets", sets}});
  }
  std::ofstream(dir_ + "/site.json") << site.dump(2);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the tool with the map in its environment; its pid is known to the
// simulators' hooks before it can send anything.
int Run::RunTool(const std::vector<std::string>& args) {
  const std::string outFile = dir_ + "/out", errFile = dir_ + "/err";
  std::vector<std::string> argv = {corvant_};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const std::string map = dir_ + "/map";
  std::fflush(stdout);  // else the child's freopen writes the parent's buffer again
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only what is safe after fork in a threaded process, then exec.
    setenv(kSerialMapVariable, map.c_str(), 1);
    std::freopen(outFile.c_str(), "w", stdout);
    std::freopen(errFile.c_str(), "w", stderr);
    std::freopen("/dev/null", "r", stdin);
    if (closed_ == Closed::In) ::close(STDIN_FILENO);
    if (closed_ == Closed::Out) ::close(STDOUT_FILENO);
    if (closed_ == Closed::Err) ::close(STDERR_FILENO);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  child_ = pid;
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(90);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      Mismatch("the tool ran past 90 s and was killed");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  child_ = 0;
  out_ = Slurp(outFile);
  err_ = Slurp(errFile);
  if (WIFSIGNALED(status)) {
    Mismatch(std::string("the tool died of signal ") + strsignal(WTERMSIG(status)));
    return 128 + WTERMSIG(status);
  }
  return WEXITSTATUS(status);
}

std::vector<std::string> Run::Go() {
  char tmpl[] = "/tmp/corvant-site-soak-XXXXXX";
  dir_ = mkdtemp(tmpl);
  MakeLines();
  std::string map;
  for (LineSetup& line : lines_) {
    if (!line.sim->Start()) {
      Mismatch("simulator: " + line.sim->Error());
      return mismatches_;
    }
    map += line.name + " " + line.sim->SlavePath() + "\n";
  }
  std::ofstream(dir_ + "/map") << map;
  ArmFaults();
  snapshot_ = Chance(0.25);
  jsonMode_ = Chance(0.5);
  if (Chance(0.3)) closed_ = static_cast<Closed>(Pick(1, 3));
  if (Chance(0.4)) log_ = Chance(0.5) ? Log::File : Log::FullDevice;
  for (LineSetup& line : lines_) line.settingsBefore = LineSettings(line.sim->SlavePath());
  std::vector<std::string> args;
  if (jsonMode_) args.push_back("--json");
  if (log_ != Log::None) {
    args.push_back("--log");
    args.push_back(log_ == Log::File ? dir_ + "/session.log" : "/dev/full");
  }
  if (snapshot_) {
    std::string ids;
    std::set<int> all;
    for (const LineSetup& l : lines_)
      for (const std::uint8_t id : l.chain) all.insert(id);
    for (const int id : all) ids += (ids.empty() ? "" : ",") + std::to_string(id);
    for (const LineSetup& l : lines_) {
      args.push_back("--port");
      args.push_back(l.spelled);
    }
    args.insert(args.end(), {"snapshot", "--ids", ids, dir_ + "/snapshot.json"});
  } else {
    WriteSiteFile();
    args.insert(args.end(), {"apply", dir_ + "/site.json"});
  }
  description_ = std::string(snapshot_ ? "snapshot" : "apply") + (jsonMode_ ? " --json" : "") +
                 " on " + std::to_string(lines_.size()) + " lines";
  static const char* const kClosed[] = {"", "; stdin closed", "; stdout closed", "; stderr closed"};
  description_ += kClosed[static_cast<int>(closed_)];
  if (log_ != Log::None) description_ += log_ == Log::File ? "; --log FILE" : "; --log /dev/full";
  for (const std::string& f : faults_) description_ += "; " + f;
  exit_ = RunTool(args);
  CheckLineSettings();
  for (LineSetup& line : lines_) line.sim->Stop();
  // Two stops end the run at once: no summary to hold against the lines.
  // Without standard output there is no summary to read either.
  if (!StoppedTwice() && closed_ != Closed::Out) {
    if (snapshot_) CheckSnapshot();
    else CheckApply();
  }
  CheckStop();
  CheckStreamsAndLog();
  if (!mismatches_.empty() || verbose_) {
    std::printf("---- run seed %u: %s\nexit %d\n--- stdout\n%s--- stderr\n%s", seed_,
                description_.c_str(), exit_, out_.c_str(), err_.c_str());
    for (const LineSetup& line : lines_) {
      std::printf("--- %s frames taken:\n", line.name.c_str());
      for (const auto& f : line.sim->Record()) {
        std::string hex;
        for (const std::uint8_t b : f.request) {
          char h[4];
          std::snprintf(h, sizeof h, "%02X ", b);
          hex += h;
        }
        std::printf("  %s%s\n", hex.c_str(), f.note.empty() ? "" : ("(" + f.note + ")").c_str());
      }
    }
  }
  fs::remove_all(dir_);
  return mismatches_;
}

// The parts a set's simulator took a write request for.
std::set<std::string> Run::WritesTaken(const LineSetup& line, std::uint8_t id) const {
  std::set<std::string> parts;
  for (const auto& f : line.sim->Record()) {
    if (f.request.size() < 5 || (f.request[3] >> 4) != id) continue;
    if (f.request[1] == kCmdNetwork && f.request[4] == 0x01) parts.insert("network");
    if (f.request[1] == kCmdAdjustSet) parts.insert(Part(f.request[3] & 0x0F));
  }
  return parts;
}

// Whether the set holds what the file says of `part`.
bool Run::Holds(const LineSetup& line, const Target& t, const std::string& part) const {
  for (std::size_t i = 0; i < line.chain.size(); ++i) {
    const sim::DisplaySet s = line.sim->State(i);
    if (s.id != t.id) continue;
    if (part == "network") return !t.network || s.network == *t.network;
    const auto board = static_cast<std::uint8_t>(std::stoi(part.substr(6)));
    const auto it = t.boards.find(board);
    if (it == t.boards.end()) return true;
    const auto& l = s.boards[board - 1];
    return IsQi(board) ? l.de == it->second && l.eq == 0 : l.eq == it->second && l.de == 0;
  }
  return false;
}

std::map<std::pair<std::string, int>, Claim> Run::ClaimsFromJson(const json& doc) {
  std::map<std::pair<std::string, int>, Claim> claims;
  if (!doc.contains("lines")) {
    Mismatch("the JSON has no \"lines\"");
    return claims;
  }
  for (const json& line : doc["lines"]) {
    for (const json& s : line.value("sets", json::array())) {
      Claim c;
      c.result = s.value("result", "");
      for (const json& w : s.value("written", json::array())) c.written.insert(w.get<std::string>());
      for (const json& u : s.value("unverified", json::array()))
        c.unverified.insert(u.value("part", ""));
      c.failure = s.value("failure", "");
      claims[{line.value("port", ""), s.value("id", 0)}] = c;
    }
  }
  if (doc.value("exit", -1) != exit_)
    Mismatch("the JSON says exit " + std::to_string(doc.value("exit", -1)) + ", the tool exited " +
             std::to_string(exit_));
  return claims;
}

std::set<std::string> SplitParts(const std::string& list) {
  std::set<std::string> parts;
  std::size_t pos = 0;
  while (pos < list.size()) {
    const auto comma = list.find(", ", pos);
    parts.insert(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) break;
    pos = comma + 2;
  }
  return parts;
}

// The rows "PORT  ID  NETWORK  BOARDS  RESULT": port, ID, two columns,
// then the result with the parts it names.
std::map<std::pair<std::string, int>, Claim> Run::ClaimsFromText(const std::string& out) {
  std::map<std::pair<std::string, int>, Claim> claims;
  std::istringstream in(out);
  for (std::string row; std::getline(in, row);) {
    std::istringstream words(row);
    std::string port, id, network, boards;
    if (!(words >> port >> id >> network >> boards) || port == "PORT") continue;
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string rest;
    std::getline(words, rest);
    rest.erase(0, rest.find_first_not_of(' '));
    Claim c;
    const auto take = [&](const char* word) {
      if (rest.rfind(word, 0) != 0) return false;
      c.result = word;
      return true;
    };
    if (take("written, not verified")) {
      const auto close = rest.find(')');
      c.unverified = SplitParts(rest.substr(23, close - 23));
      c.written = c.unverified;
      if (const auto v = rest.find("; verified: "); v != std::string::npos) {
        const auto end = rest.find_first_of(";:", v + 12);
        for (const std::string& p : SplitParts(rest.substr(v + 12, end - v - 12)))
          c.written.insert(p);
      }
    } else if (take("partly written")) {
      const auto close = rest.find(')');
      c.written = SplitParts(rest.substr(16, close - 16));
    } else if (!take("changed") && !take("unchanged") && !take("not tried")) {
      c.result = rest.substr(0, rest.find_first_of(" :"));
    }
    if (const auto colon = rest.find(": "); colon != std::string::npos) c.failure = rest.substr(colon + 2);
    claims[{port, std::stoi(id)}] = c;
  }
  return claims;
}

void Run::CheckApply() {
  if (exit_ == 2) {
    // Refused before anything was sent: then nothing was.
    for (const LineSetup& line : lines_)
      if (!line.sim->Record().empty()) Mismatch(line.name + ": exit 2, but frames were sent");
    Mismatch("the site file was refused: " + err_);  // the soak writes only files that may be applied
    return;
  }
  std::map<std::pair<std::string, int>, Claim> claims;
  if (jsonMode_) {
    try {
      claims = ClaimsFromJson(json::parse(out_));
    } catch (const std::exception& e) {
      Mismatch(std::string("stdout is not JSON: ") + e.what());
      return;
    }
  } else {
    claims = ClaimsFromText(out_);
  }
  bool allHeld = true;
  for (const LineSetup& line : lines_)
    for (const Target& t : line.targets) {
      const std::string who = line.name + " ID " + std::to_string(t.id);
      const std::set<std::string> taken = WritesTaken(line, t.id);
      std::set<std::string> parts;
      if (t.network) parts.insert("network");
      for (const auto& [board, level] : t.boards) parts.insert(Part(board));
      bool holds = t.onChain;
      for (const std::string& p : parts) holds = holds && Holds(line, t, p);
      allHeld = allHeld && holds;
      const auto it = claims.find({line.name, t.id});
      if (it == claims.end()) {
        Mismatch(who + ": no row, though the file names it");
        continue;
      }
      const Claim& c = it->second;
      // Text rows name the parts of the partial results only; JSON always.
      const bool partsKnown = jsonMode_ || c.result == "partly written" ||
                              c.result == "written, not verified" || c.result == "not tried" ||
                              c.result == "unchanged";
      if (partsKnown)
        for (const std::string& p : taken)
          if (!c.written.count(p))
            Mismatch(who + ": the simulator took a write of " + p + ", the tool says \"" +
                     c.result + "\" without it");
      for (const std::string& p : c.written)
        if (!c.unverified.count(p) && !(taken.count(p) && Holds(line, t, p)))
          Mismatch(who + ": " + p + " is said written and verified, but the set " +
                   (taken.count(p) ? "does not hold it" : "never took it"));
      if ((c.result == "changed" || c.result == "unchanged") && !holds)
        Mismatch(who + ": \"" + c.result + "\" but the set does not hold what the file says");
      if (c.result == "changed" && taken.empty())
        Mismatch(who + ": \"changed\" but the set took no write");
      if ((c.result == "unchanged" || c.result == "not tried") && !taken.empty())
        Mismatch(who + ": \"" + c.result + "\" but the set took a write");
      if (c.result == "written, not verified" && c.unverified.empty())
        Mismatch(who + ": \"written, not verified\" names no part");
    }
  for (const auto& [key, claim] : claims) {
    bool known = false;
    for (const LineSetup& line : lines_)
      for (const Target& t : line.targets) known |= line.name == key.first && t.id == key.second;
    if (!known) Mismatch(key.first + " ID " + std::to_string(key.second) + ": a row for no set of the file");
  }
  if (exit_ == 0 && !allHeld) Mismatch("exit 0, but a set does not hold what the file says");
}

void Run::CheckSnapshot() {
  for (const LineSetup& line : lines_)
    for (const std::uint8_t id : line.chain)
      if (!WritesTaken(line, id).empty()) Mismatch(line.name + ": a snapshot wrote to a set");
  const std::string file = dir_ + "/snapshot.json";
  const bool written = fs::exists(file);
  if (exit_ != 0) {
    if (written) Mismatch("exit " + std::to_string(exit_) + ", yet the snapshot was written");
    return;
  }
  if (!written) {
    Mismatch("exit 0, but no snapshot was written");
    return;
  }
  json site;
  try {
    site = json::parse(Slurp(file));
  } catch (const std::exception& e) {
    Mismatch(std::string("the snapshot is not JSON: ") + e.what());
    return;
  }
  for (const LineSetup& line : lines_) {
    const json* found = nullptr;
    for (const json& l : site["lines"])
      if (l["port"] == line.name) found = &l;
    if (!found) {
      Mismatch(line.name + ": not in the snapshot");
      continue;
    }
    if ((*found)["sets"].size() != line.chain.size())
      Mismatch(line.name + ": " + std::to_string((*found)["sets"].size()) + " sets in the snapshot, " +
               std::to_string(line.chain.size()) + " on the chain");
    for (const json& s : (*found)["sets"]) {
      const int id = s.value("id", 0);
      for (std::size_t i = 0; i < line.chain.size(); ++i) {
        const sim::DisplaySet set = line.sim->State(i);
        if (set.id != id) continue;
        const std::string who = line.name + " ID " + std::to_string(id);
        if (s["network"]["ip"] != AddressOf(set.network, 0))
          Mismatch(who + ": the snapshot's IP is not the set's");
        for (const json& b : s["boards"]) {
          const int board = b["board"];
          const auto& l = set.boards[board - 1];
          if (b.value(IsQi(static_cast<std::uint8_t>(board)) ? "de" : "eq", -1) !=
              (IsQi(static_cast<std::uint8_t>(board)) ? l.de : l.eq))
            Mismatch(who + ": board " + std::to_string(board) + "'s level is not the set's");
        }
      }
    }
  }
}

// Every line's settings as before the run, whatever ended it: a line the
// tool opened is handed back as it found it.
void Run::CheckLineSettings() {
  for (const LineSetup& line : lines_) {
    // A line that dropped is gone: its device name may be another
    // program's pseudo-terminal by now.
    if (!line.settingsBefore || line.sim->Unplugged()) continue;
    const auto after = LineSettings(line.sim->SlavePath());
    if (!after) continue;
    const std::string differ = SettingsDiffer(*line.settingsBefore, *after);
    if (!differ.empty())
      Mismatch(line.name + ": the line's settings differ after the run:" + differ);
  }
}

// A run without standard output is no success; a session log is whole and
// ends with the run's own end, or, on a full device, is said to be lost.
void Run::CheckStreamsAndLog() {
  if (closed_ == Closed::Out && exit_ == 0)
    Mismatch("exit 0 without a standard output: output that never arrived is no success");
  if (log_ == Log::FullDevice && closed_ != Closed::Err &&
      err_.find("session log: ") == std::string::npos)
    Mismatch("the session log on a full device failed, and the tool does not say so");
  if (log_ != Log::File) return;
  std::istringstream in(Slurp(dir_ + "/session.log"));
  json last;
  int records = 0;
  for (std::string record; std::getline(in, record);) {
    if (record.empty()) continue;
    try {
      last = json::parse(record);
      ++records;
    } catch (const std::exception&) {
      Mismatch("a session log record is not whole: " + record.substr(0, 80));
    }
  }
  if (records == 0 || last.value("event", "") != "end")
    Mismatch("the session log does not end with the run's end record");
  else if (last.value("exit", -1) != exit_)
    Mismatch("the session log's end says exit " + std::to_string(last.value("exit", -1)) +
             ", the tool exited " + std::to_string(exit_));
}

// A stop is the signal that was sent, said by its name; no stop without one.
// Two stops end the run at once, and say so.
void Run::CheckStop() {
  const bool sent = signalled_;
  if (exit_ == 130 && !sent) Mismatch("exit 130, but no signal was sent");
  if (StoppedTwice()) {
    if (exit_ != 130) Mismatch("stopped twice, but exit " + std::to_string(exit_));
    if (closed_ != Closed::Err && err_.find("stopped at once") == std::string::npos)
      Mismatch("stopped twice, but the tool does not say it stopped at once");
    for (const char* other : {"Ctrl-C", "SIGTERM", "SIGHUP"})
      if (other != std::string(SignalName(signal_)) && other != std::string(SignalName(second_)) &&
          (err_ + out_).find(std::string("stopped by ") + other) != std::string::npos)
        Mismatch(std::string("the tool says \"stopped by ") + other + "\", which was not sent");
    return;
  }
  if (exit_ == 130 && closed_ != Closed::Err) {
    const std::string words = std::string("stopped by ") + SignalName(signal_);
    if (err_.find(words) == std::string::npos && out_.find(words) == std::string::npos)
      Mismatch("stopped by " + std::string(SignalName(signal_)) + ", but the tool does not say \"" +
               words + "\"");
  }
  for (const char* other : {"Ctrl-C", "SIGTERM", "SIGHUP"})
    if (!sent || other != std::string(SignalName(signal_)))
      if ((err_ + out_).find(std::string("stopped by ") + other) != std::string::npos)
        Mismatch(std::string("the tool says \"stopped by ") + other + "\", which was not sent");
}

}  // namespace
}  // namespace corvant::sitesoak

int main(int argc, char** argv) {
  using namespace corvant::sitesoak;
  int runs = 20;
  std::uint32_t seed = 1;
  int maxSeconds = 0;
  bool verbose = false;
  std::string corvant;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--runs") runs = std::atoi(value().c_str());
    else if (a == "--seed") seed = static_cast<std::uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
    else if (a == "--max-seconds") maxSeconds = std::atoi(value().c_str());
    else if (a == "--corvant") corvant = value();
    else if (a == "--verbose") verbose = true;
    else {
      std::fprintf(stderr,
                   "usage: corvant-site-soak --corvant PATH [--runs N] [--seed S] "
                   "[--max-seconds T] [--verbose]\n");
      return 2;
    }
  }
  if (corvant.empty()) {
    std::fprintf(stderr, "corvant-site-soak: --corvant names the tool to check\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const auto start = std::chrono::steady_clock::now();
  int bad = 0, done = 0;
  for (int r = 0; r < runs; ++r) {
    if (maxSeconds > 0 &&
        std::chrono::steady_clock::now() - start > std::chrono::seconds(maxSeconds)) {
      std::printf("site soak: time cap of %d s reached after %d runs\n", maxSeconds, done);
      break;
    }
    Run run(seed + static_cast<std::uint32_t>(r), corvant, verbose);
    const auto mismatches = run.Go();
    ++done;
    if (mismatches.empty()) continue;
    ++bad;
    std::printf("MISMATCH in run seed %u (%s):\n", seed + r, run.Describe().c_str());
    for (const std::string& m : mismatches) std::printf("  %s\n", m.c_str());
    std::printf("replay: scripts/soak-site 1 %u\n", seed + r);
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("site soak: %d runs from seed %u, %d mismatches, %.0f s\n", done, seed, bad, took);
  return bad == 0 ? 0 : 1;
}
