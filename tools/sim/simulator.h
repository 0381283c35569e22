// The simulated module on a pseudo-terminal: a chain of display sets on the
// master side, the slave side offered as the serial port. One thread serves
// the line, waiting in poll; everything else here is safe to call from any
// thread while it runs.
//
//   sim::Simulator sim(options);
//   sim.Start();
//   sim::ScopedComMapping com1(sim, 1);   // the core now opens it as COM1
//   sim.Inject(*sim::ParseFault("nak", nullptr));
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sim/faults.h"
#include "tools/sim/protocol.h"

namespace corvant::sim {

struct Options {
  std::vector<DisplaySet> sets = MakeChain({1});  // up to kMaxSets
  // Bits per second to pace the line at, 10 bit times per byte both ways;
  // 0 writes at once.
  std::uint32_t baud = 0;
  // A frame that stops arriving for this long is dropped, so a stray STX
  // cannot swallow the next request.
  std::uint32_t frameGapMs = 100;
  // Receives one line per event: frames taken and given in hex, faults,
  // the line's state. Called from the serving thread, with the simulator's
  // lock held: it must not call back into the simulator. Null: quiet.
  std::function<void(std::string_view)> log;
  // Called with the count of frames taken so far (1 for the first) as each
  // frame is taken, before it is answered: a test acts at request N (a
  // stop, a signal) without watching from a thread of its own. Same thread
  // and lock as `log`.
  std::function<void(std::size_t)> onRequest;
  // How the module shapes its replies (a module we have not met).
  Personality module = {};
  // Seeds the module's random bytes (noise, nak-any-close): one seed, one
  // run's bytes, request for request.
  std::uint32_t seed = 0;
  // A USB adapter between the line and the program, holding what comes off
  // the line as FTDI chips do: until 62 bytes are waiting (a full USB
  // packet) or this many ms after the first waiting byte. 0: no adapter,
  // bytes reach the program as they come off the line.
  std::uint32_t adapterLatencyMs = 0;
};

// One frame taken from the line and what went back.
struct ServedFrame {
  Frame request;
  Frame given;       // the bytes put on the line for it, faults included
  std::string note;  // refusal or fault notes; empty for a plain answer
};

class Simulator {
 public:
  explicit Simulator(Options options = {});
  ~Simulator();  // Stop()
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Opens the pseudo-terminal and starts serving. False, with Error() set,
  // when there is no pseudo-terminal to be had or the options are unusable.
  bool Start();
  // Stops serving, closes the line and takes out the map line. Idempotent.
  void Stop();
  std::string Error() const;

  // The serial device to open, e.g. "/dev/pts/5"; empty before Start.
  std::string SlavePath() const;
  // The line was dropped by a hang-up fault (or the pty failed).
  bool Unplugged() const;
  // Plugs in again: a new pseudo-terminal, with the map line moved to it.
  bool Replug();

  // Writes "COM<n> <slave path>" into `file` (see AddMapLine), keeps it
  // there across Replug and takes it out on Stop. A name already in the file
  // is refused unless `replace`.
  bool RegisterInMap(const std::string& file, int comNumber, bool replace = false);
  void UnregisterMap();

  // Arms a fault for the next `count` requests the chain answers (requests
  // to no set on the chain don't count), once `after` of them have passed:
  // armed before a run, it hits request after+1 however fast the run goes.
  // Armed faults act together.
  void Inject(const Fault& fault, std::uint32_t count = 1, std::uint32_t after = 0);
  void Clear();
  std::vector<PendingFault> PendingFaults() const;

  // The module's shape, changed while running: the next reply has it.
  void SetModule(const Personality& module);
  Personality Module() const;

  std::size_t SetCount() const;
  DisplaySet State(std::size_t index) const;  // a copy; index < SetCount()
  void Update(std::size_t index, const std::function<void(DisplaySet&)>& change);

  // The last 1024 frames taken, oldest first.
  std::vector<ServedFrame> Record() const;
  std::vector<Frame> Requests() const;
  void ClearRecord();

  // Line, sets, armed faults; several lines of text.
  std::string Status() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// For code running the simulator in-process (tests, benchmarks, other
// tools): a private map file naming the simulator COM<n>, with
// CORVANT_SERIAL_MAP pointing at it while this object lives. Declare it
// after the simulator so it goes first.
class ScopedComMapping {
 public:
  ScopedComMapping(Simulator& sim, int comNumber);
  ~ScopedComMapping();
  ScopedComMapping(const ScopedComMapping&) = delete;
  ScopedComMapping& operator=(const ScopedComMapping&) = delete;
  const std::string& File() const { return file_; }
  bool Ok() const { return ok_; }

 private:
  Simulator& sim_;
  std::string file_;
  bool ok_ = false;
  bool hadPrevious_ = false;
  std::string previous_;
};

// "1.05ABCDEF", with bytes outside printable ASCII as \xNN.
std::string Printable(std::string_view bytes);
std::string MacLabel(const Mac& mac);             // "02:43:56:00:01:01"
std::string NetworkText(const NetworkOctets& o);  // "IP a.b.c.d mask ... DNS ... ..."

}  // namespace corvant::sim
