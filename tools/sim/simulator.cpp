/*
 * Runs a chain of display sets behind a pseudo-terminal, so that a program can open it like a
 * serial port. One thread reads request bytes, has the protocol code answer each complete frame,
 * and queues the reply with due times; later passes of its loop write the bytes that are due,
 * directly or through a simulated adapter buffer. Faults and the module personality alter a reply
 * before it is queued. Public methods may run on other threads: they share state with the serving
 * thread under one mutex, while a second mutex orders starting, stopping, replugging and map
 * registration. A simulator that has been stopped cannot be started again.
 */
#include "tools/sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "link/traffic_log.h"
#include "platform/device_map.h"
#include "tools/sim/map_file.h"

namespace corvant::sim {
namespace {

using Clock = std::chrono::steady_clock;

// The record keeps this many of the latest requests; older ones fall off the front.
constexpr std::size_t kRecordCap = 1024;
// Replies nobody reads pile up in the pty; past this the chain stops
// queueing more rather than grow without end.
constexpr std::size_t kQueueCap = 64 * 1024;
// Data bytes in one USB packet of an FTDI adapter (64 less 2 status bytes).
constexpr std::size_t kAdapterPacket = 62;

std::string Hex(const Frame& bytes) {
  std::string line = HexLine("", bytes.data(), bytes.size());
  if (!line.empty()) line.pop_back();  // the blank after the last byte
  return line;
}

// Splits a wait into whole seconds and nanoseconds: 1.5 s becomes 1 and 500000000. A due time
// already past gives a negative wait, which ppoll would reject with EINVAL, so it is raised to
// zero and means an immediate return.
timespec ToTimespec(Clock::duration d) {
  if (d < Clock::duration::zero()) d = Clock::duration::zero();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  return ts;
}

}  // namespace

// Lock order is life before mu, never the reverse. SlavePath() takes mu itself, so methods here
// call it only while they do not hold mu. The serving thread never takes life, which is why
// StopThread can join it while the caller holds that mutex.
struct Simulator::Impl {
  // Bytes to write from `start` on, one every perByte when paced.
  struct Outgoing {
    Clock::time_point start;
    Frame bytes;
    // Bytes of this piece already written to the pty or moved into the adapter buffer; the rest
    // still counts in queued.
    std::size_t sent = 0;
    bool hangUpAfter = false;
  };

  // The live sets start as a copy of options.sets. This relies on options being declared before
  // sets, since members are initialized in declaration order.
  explicit Impl(Options o) : options(std::move(o)), sets(options.sets) {}

  // Fixed after construction except for module, which SetModule replaces under mu. The serving
  // thread may therefore read the other options without a lock.
  Options options;
  Clock::time_point t0 = Clock::now();
  // Time one byte takes on the line; zero means unpaced. Set before the thread starts and constant
  // from then on.
  Clock::duration perByte{};

  // Shared with callers; guarded by mu.
  mutable std::mutex mu;
  std::vector<DisplaySet> sets;
  std::vector<PendingFault> faults;
  std::deque<ServedFrame> record;
  std::string error;
  std::string slavePath;
  bool unplugged = false;
  // Counts the replies planned, giving PlanLine a different seed for each answered request.
  std::uint32_t seed = 0;
  std::size_t taken = 0;  // frames taken since Start
  std::uint32_t dressed = 0;  // replies shaped by the module since Start

  // Start, Stop, Replug and the map line, one caller at a time.
  std::mutex life;
  bool running = false;
  bool stopped = false;
  std::string mapFile;
  int com = 0;
  bool mapCreated = false;

  // The serving thread's own; touched by others only while it is stopped.
  std::thread thread;
  std::atomic<bool> quit{false};
  // Both pty descriptors are -1 while the line is down. The serving thread then polls only the
  // wake pipe and waits for Replug or Stop.
  int master = -1;
  int slaveKeep = -1;
  int wake[2] = {-1, -1};
  FrameReader reader;
  std::deque<Outgoing> out;
  std::size_t queued = 0;
  // Set when a write would block or was interrupted. Until the pty reports room, Serve asks for
  // POLLOUT and sets no timer for pending output, because a due time already past would make it
  // spin.
  bool writeBlocked = false;
  // When the last queued byte will have left the line; the next reply starts no earlier.
  Clock::time_point lineFree{};
  // When the last received byte will have fully arrived on a paced line.
  Clock::time_point inboundFree{};
  Clock::time_point lastByte{};
  // Off the line, held in the adapter (adapterLatencyMs), since heldSince.
  Frame held;
  Clock::time_point heldSince{};

  // Callers hold mu, so lines from different threads keep their order. The log callback runs under
  // that lock and must not call a Simulator method that takes it, or it would deadlock.
  void Log(const std::string& line) const {
    if (!options.log) return;
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%8.3f] ", s);
    options.log(stamp + line);
  }

  // Opens a fresh pty and clears whatever belonged to the old line. Runs only while the serving
  // thread is stopped, since it touches that thread's members without a lock.
  bool OpenPty() {
    int m = -1, s = -1;
    termios raw{};
    // Raw mode keeps the terminal layer from echoing, translating or line-buffering the binary
    // frames.
    cfmakeraw(&raw);
    if (openpty(&m, &s, nullptr, &raw, nullptr) != 0) {
      std::lock_guard lock(mu);
      error = std::string("no pseudo-terminal: ") + std::strerror(errno);
      return false;
    }
    char name[128] = {};
    if (ptsname_r(m, name, sizeof name) != 0) {
      ::close(m);
      ::close(s);
      std::lock_guard lock(mu);
      error = "no name for the pseudo-terminal";
      return false;
    }
    // Only the master is non-blocking: a program that stops reading must not stall the serving
    // thread in write.
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    // Close-on-exec keeps a child process from inheriting a descriptor and holding the line up
    // after it is closed here.
    fcntl(m, F_SETFD, FD_CLOEXEC);
    fcntl(s, F_SETFD, FD_CLOEXEC);
    master = m;
    // Held, never read: with it the line stays up while the program opens
    // and closes the port, as a real adapter's does.
    slaveKeep = s;
    reader.Reset();
    out.clear();
    held.clear();
    queued = 0;
    writeBlocked = false;
    std::lock_guard lock(mu);
    slavePath = name;
    unplugged = false;
    return true;
  }

  // Harmless when already closed, so failed starts and hang-ups can share it with the normal stop.
  void ClosePty() {
    if (master >= 0) ::close(master);
    if (slaveKeep >= 0) ::close(slaveKeep);
    master = slaveKeep = -1;
  }

  bool StartThread() {
    // Both ends are non-blocking, so the drain loop in Serve ends when the pipe is empty instead
    // of waiting for another byte.
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
      std::lock_guard lock(mu);
      error = std::string("pipe: ") + std::strerror(errno);
      return false;
    }
    quit = false;
    thread = std::thread([this] { Serve(); });
    return true;
  }

  void StopThread() {
    if (!thread.joinable()) return;
    // The flag is set before the byte is written: the thread that wakes from ppoll then finds quit
    // already true.
    quit = true;
    const char c = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake[1], &c, 1);
    thread.join();
    ::close(wake[0]);
    ::close(wake[1]);
    wake[0] = wake[1] = -1;
  }

  // Drops the line as an unplugged adapter does: the program's next read
  // fails at once.
  void HangUp(const char* why) {
    {
      // Marked before the line goes: whoever sees the hang-up must also
      // see the simulator say it is unplugged.
      std::lock_guard lock(mu);
      unplugged = true;
    }
    // Runs on the serving thread, which goes on living without a line. mu is free while the
    // descriptors close and is taken twice in all, so callers must not hold it.
    ClosePty();
    out.clear();
    held.clear();
    queued = 0;
    reader.Reset();
    std::lock_guard lock(mu);
    Log(std::string("line dropped: ") + why);
  }

  // Returns the faults that act on the request being answered and uses up one turn of each; the
  // caller holds mu. A fault with after 2 and remaining 1 is passed over twice, acts on the third
  // answered request and is then erased. One with kAlways is never counted down.
  std::vector<Fault> TakeFaults() {
    std::vector<Fault> active;
    for (auto& p : faults) {
      if (p.after > 0) {
        --p.after;
        continue;
      }
      active.push_back(p.fault);
      if (p.remaining != kAlways) --p.remaining;
    }
    std::erase_if(faults, [](const PendingFault& p) { return p.remaining == 0; });
    return active;
  }

  void Remember(ServedFrame ex) {
    record.push_back(std::move(ex));
    while (record.size() > kRecordCap) record.pop_front();
  }

  // Answers a request at once but schedules the reply from `complete`, the moment its last byte
  // would be in on a paced line. The whole body holds mu, so a caller's Update or Inject falls
  // entirely before or after it.
  void Take(const Frame& request, Clock::time_point complete) {
    std::lock_guard lock(mu);
    Log("taken  " + Hex(request));
    // Called with the running count, starting at 1, before the sets answer. It runs under mu, so
    // the callback must not call back into methods that take it.
    if (options.onRequest) options.onRequest(++taken);
    ServedFrame ex{request, {}, {}};
    Answer a = AnswerRequest(sets, request);
    // A request nobody answers is recorded but uses up no fault and no fault delay.
    if (a.sets.empty()) {
      ex.note = a.note;
      Log("quiet  (" + a.note + ")");
      Remember(std::move(ex));
      return;
    }
    const std::vector<Fault> active = TakeFaults();
    for (auto& r : a.replies) {
      // The seed fills the upper 32 bits and the reply's number the lower: seed 3 gives (3 << 32)
      // + 1 for the first reply. The same seed and sequence of replies thus repeat the same random
      // bytes.
      const std::uint64_t draw = (std::uint64_t{options.seed} << 32) | ++dressed;
      // Faults reshape the reply first and the module's habits are applied to the result. Only
      // then are the replies of several sets interleaved and cut into timed pieces.
      r = Dress(ReshapeReply(r, active), request, options.module, draw);
    }
    const LinePlan plan = PlanLine(Collide(a.replies), active, ++seed);

    std::vector<std::string> notes;
    if (!a.note.empty()) notes.push_back(a.note);
    if (a.replies.size() > 1)
      notes.push_back(std::to_string(a.replies.size()) + " sets answer at once: collision");
    for (const auto& f : active) notes.push_back("fault " + FaultText(f));
    for (std::size_t i = 0; i < notes.size(); ++i) ex.note += (i ? "; " : "") + notes[i];

    std::size_t total = 0;
    for (const auto& p : plan.pieces) total += p.bytes.size();
    // A plan is queued whole or not at all, so no reply is cut short by the cap. The faults taken
    // above stay used, and lineFree does not move for bytes that will never be sent.
    if (queued + total > kQueueCap) {
      ex.note += (ex.note.empty() ? "" : "; ") + std::string("not sent: nobody reads the line");
      Log("held   (" + ex.note + ")");
      Remember(std::move(ex));
      return;
    }
    // A reply waits for both its request and earlier replies. With 1 ms per byte, a request
    // complete at 10 ms and one piece of 8 bytes after a 5 ms pause, the piece starts at 15 ms and
    // lineFree becomes 23 ms.
    Clock::time_point t = std::max(complete, lineFree);
    for (const auto& p : plan.pieces) {
      t += std::chrono::milliseconds(p.pauseMs);
      out.push_back({t, p.bytes, 0, false});
      queued += p.bytes.size();
      t += perByte * static_cast<long>(p.bytes.size());
      ex.given.insert(ex.given.end(), p.bytes.begin(), p.bytes.end());
    }
    // The flag sits on the last piece, so the line drops only after every byte queued before it
    // has gone.
    if (!out.empty() && plan.hangUp) out.back().hangUpAfter = true;
    lineFree = t;
    Log("given  " + Hex(ex.given) + (ex.note.empty() ? "" : " (" + ex.note + ")"));
    Remember(std::move(ex));
  }

  // With 1 ms per byte, 2.5 ms after the start two bytes are due: the third is still on the line.
  std::size_t DueCount(const Outgoing& o, Clock::time_point now) const {
    if (now < o.start) return 0;
    if (perByte == Clock::duration::zero()) return o.bytes.size();
    // Byte i is complete on a real line (i + 1) byte times after the start.
    const auto n = static_cast<std::size_t>((now - o.start) / perByte);
    return std::min(n, o.bytes.size());
  }

  Clock::time_point NextDue(const Outgoing& o) const {
    // Agrees with DueCount: with two bytes sent at 1 ms each, the next is due 3 ms after the
    // start. Unpaced, the whole piece is due at its start.
    return o.start + perByte * static_cast<long>(o.sent + (perByte == Clock::duration::zero() ? 0 : 1));
  }

  Clock::duration AdapterLatency() const {
    return std::chrono::milliseconds(options.adapterLatencyMs);
  }

  // Bytes come off the line when due; they reach the program at once, or
  // through the adapter's buffer.
  void Flush(Clock::time_point now) {
    while (!out.empty() && master >= 0) {
      Outgoing& o = out.front();
      const std::size_t due = DueCount(o, now);
      if (o.sent < due && options.adapterLatencyMs > 0) {
        // Read before sent moves on, so the latency timer counts from when that byte was due and
        // not from when this thread got round to it.
        if (held.empty()) heldSince = NextDue(o);  // when its first byte came off the line
        held.insert(held.end(), o.bytes.begin() + static_cast<long>(o.sent),
                    o.bytes.begin() + static_cast<long>(due));
        queued -= due - o.sent;
        o.sent = due;
      } else if (o.sent < due) {
        const ssize_t n = ::write(master, o.bytes.data() + o.sent, due - o.sent);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
          writeBlocked = true;
          return;
        }
        if (n < 0) {
          // HangUp empties the queue and leaves `o` dangling, so the function must return without
          // touching it.
          HangUp(std::strerror(errno));
          return;
        }
        o.sent += static_cast<std::size_t>(n);
        queued -= static_cast<std::size_t>(n);
      }
      // The front piece is not finished, and later pieces must not overtake it.
      if (o.sent < o.bytes.size()) break;
      if (o.hangUpAfter) {
        Release(now, true);  // what the adapter holds goes out before the line drops
        // Release may itself have dropped the line on a write error; the check keeps it from being
        // dropped and logged twice.
        if (master >= 0) HangUp("hang-up fault");
        return;
      }
      out.pop_front();
    }
    Release(now, false);
  }

  // The adapter sends a full packet as soon as it has one, and whatever it
  // holds when its latency timer runs out (or, `all`, now).
  void Release(Clock::time_point now, bool all) {
    while (!held.empty() && master >= 0) {
      const bool timerRan = all || now >= heldSince + AdapterLatency();
      // With 150 bytes held and the timer still running, two packets of 62 go out and 26 stay.
      // Once the timer has run out, all of them go in one write.
      if (!timerRan && held.size() < kAdapterPacket) return;
      const std::size_t count = timerRan ? held.size() : kAdapterPacket;
      const ssize_t n = ::write(master, held.data(), count);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        writeBlocked = true;
        return;
      }
      if (n < 0) {
        HangUp(std::strerror(errno));
        return;
      }
      // A write may take fewer bytes than offered; only those taken leave the buffer, and the loop
      // offers the rest again.
      held.erase(held.begin(), held.begin() + n);
      heldSince = now;  // what stays has waited from now on
    }
  }

  void Receive(Clock::time_point now) {
    std::uint8_t buf[512];
    const ssize_t n = ::read(master, buf, sizeof buf);
    // Nothing to read yet is no failure; the next poll reports new input. Any other error or an
    // end of file drops the line.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      HangUp(n < 0 ? std::strerror(errno) : "end of line");
      return;
    }
    lastByte = now;
    for (ssize_t i = 0; i < n; ++i) {
      // On a paced line a byte is in only a byte time after the previous one.
      const Clock::time_point arrival = std::max(now, inboundFree) + perByte;
      inboundFree = arrival;
      // One read can hold several requests. Each is taken here before the next byte is fed,
      // because the reader keeps a completed frame only until then.
      if (reader.Feed(buf[i])) Take(reader.Taken(), arrival);
    }
    std::vector<std::uint8_t> shown;
    if (const std::size_t skipped = reader.TakeSkipped(&shown); skipped > 0) {
      std::lock_guard lock(mu);
      Log("skipped " + std::to_string(skipped) + " byte(s) before STX: " + Hex(shown) +
          (skipped > shown.size() ? "..." : ""));
    }
  }

  // Each pass writes what is due, gives up a stale partial frame, then sleeps until input, the
  // wake byte or the nearest deadline. With no deadline it sleeps without limit.
  void Serve() {
    const auto gap = std::chrono::milliseconds(options.frameGapMs);
    for (;;) {
      Clock::time_point now = Clock::now();
      Flush(now);
      if (reader.Partial() && now - lastByte >= gap) {
        std::lock_guard lock(mu);
        Log("dropped incomplete frame " + Hex(reader.Taken()));
        reader.Reset();
      }
      std::optional<Clock::time_point> wakeAt;
      // Takes the nearest of three times: the next byte due, the adapter's timer and the end of
      // the frame gap. A blocked write leaves out the first two, as POLLOUT will wake the loop
      // instead.
      if (!out.empty() && !writeBlocked && master >= 0) wakeAt = NextDue(out.front());
      if (!held.empty() && !writeBlocked && master >= 0)
        wakeAt = std::min(wakeAt.value_or(Clock::time_point::max()), heldSince + AdapterLatency());
      if (reader.Partial()) wakeAt = std::min(wakeAt.value_or(Clock::time_point::max()), lastByte + gap);

      pollfd fds[2] = {{wake[0], POLLIN, 0}, {master, POLLIN, 0}};
      if (writeBlocked) fds[1].events |= POLLOUT;
      const nfds_t count = master >= 0 ? 2 : 1;
      timespec ts{};
      if (wakeAt) ts = ToTimespec(*wakeAt - now);
      const int r = ppoll(fds, count, wakeAt ? &ts : nullptr, nullptr);
      if (r < 0 && errno == EINTR) continue;
      // Checked before the result, so a stop is noticed even when ppoll merely timed out.
      if (quit) return;
      if (r <= 0) continue;
      if (fds[0].revents & POLLIN) {
        char drain[16];
        while (::read(wake[0], drain, sizeof drain) > 0) {
        }
      }
      // With the line down only the pipe was polled, and the second entry holds no result.
      if (count < 2) continue;
      now = Clock::now();
      if (fds[1].revents & POLLOUT) writeBlocked = false;
      // Input comes before hang-up conditions, so bytes that arrived before a failure are still
      // read.
      if (fds[1].revents & POLLIN) {
        Receive(now);
      } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        HangUp("the pseudo-terminal failed");  // never spin on a dead descriptor
      }
    }
  }

  std::string MapName() const { return "COM" + std::to_string(com); }
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Simulator::~Simulator() { Stop(); }

// A failure here leaves the simulator neither running nor stopped, so Start may be called again;
// Error() gives the reason.
bool Simulator::Start() {
  Impl& d = *impl_;
  std::lock_guard life(d.life);
  if (d.running || d.stopped) {
    std::lock_guard lock(d.mu);
    d.error = d.running ? "already started" : "stopped; make a new simulator";
    return false;
  }
  {
    std::lock_guard lock(d.mu);
    if (d.sets.empty() || d.sets.size() > kMaxSets) {
      d.error = "a chain holds 1 to 9 display sets";
      return false;
    }
    if (d.options.baud != 0 && (d.options.baud < 50 || d.options.baud > 4000000)) {
      d.error = "baud rate outside 50..4000000";
      return false;
    }
    if (d.options.adapterLatencyMs > 255) {
      d.error = "adapter latency timer outside 0..255 ms";
      return false;
    }
  }
  // Ten bit times per byte: start bit, eight data bits and stop bit. At 9600 baud that is 1041666
  // ns. A baud of 0 leaves perByte at zero, which is unpaced.
  if (d.options.baud != 0)
    d.perByte = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
        10ull * 1000000000ull / d.options.baud));
  if (!d.OpenPty()) return false;
  if (!d.StartThread()) {
    d.ClosePty();
    return false;
  }
  d.running = true;
  {
    std::lock_guard lock(d.mu);
    d.Log("line up on " + d.slavePath);
  }
  return true;
}

void Simulator::Stop() {
  Impl& d = *impl_;
  std::lock_guard life(d.life);
  if (!d.running) return;
  // The thread is joined first, since it uses the descriptors closed next. The map line is removed
  // while the slave path and COM number still name it.
  d.StopThread();
  d.ClosePty();
  if (!d.mapFile.empty())
    RemoveMapLine(d.mapFile, d.MapName(), SlavePath(), d.mapCreated);
  d.mapFile.clear();
  d.running = false;
  d.stopped = true;
}

std::string Simulator::Error() const {
  std::lock_guard lock(impl_->mu);
  return impl_->error;
}

std::string Simulator::SlavePath() const {
  std::lock_guard lock(impl_->mu);
  return impl_->slavePath;
}

bool Simulator::Unplugged() const {
  std::lock_guard lock(impl_->mu);
  return impl_->unplugged;
}

// Gives the same sets a new pty, usually under another path, while faults, record and set state
// carry on. If the new line cannot be opened, the simulator counts as stopped for good.
bool Simulator::Replug() {
  Impl& d = *impl_;
  std::lock_guard life(d.life);
  if (!d.running) return false;
  d.StopThread();
  d.ClosePty();
  // OpenPty overwrites the path, and the map line can only be found by the old one.
  const std::string old = SlavePath();
  if (!d.OpenPty() || !d.StartThread()) {
    d.ClosePty();
    d.running = false;
    d.stopped = true;
    return false;
  }
  std::string lost;
  if (!d.mapFile.empty() && !MoveMapLine(d.mapFile, d.MapName(), old, SlavePath(), &lost)) {
    // Another simulator took the name over meanwhile: its line stays.
    lost = "map: " + d.MapName() + " not moved: " + lost;
    d.mapFile.clear();
  }
  std::lock_guard lock(d.mu);
  if (!lost.empty()) d.Log(lost);
  d.Log("plugged in again on " + d.slavePath);
  return true;
}

bool Simulator::RegisterInMap(const std::string& file, int comNumber, bool replace) {
  Impl& d = *impl_;
  std::lock_guard life(d.life);
  const auto fail = [&](std::string why) {
    std::lock_guard lock(d.mu);
    d.error = std::move(why);
    return false;
  };
  if (!d.running) return fail("not started");
  if (comNumber < 1 || comNumber > 60) return fail("COM number outside 1..60");
  // The earlier registration goes first, while com still holds its number. If adding the new line
  // then fails, the simulator is left with no registration.
  if (!d.mapFile.empty()) RemoveMapLine(d.mapFile, d.MapName(), SlavePath(), d.mapCreated);
  d.mapFile.clear();
  std::vector<std::string> replaced;
  std::string error;
  bool created = false;
  const std::string name = "COM" + std::to_string(comNumber);
  if (!AddMapLine(file, name, SlavePath(), replace, &replaced, &created, &error))
    return fail(error);
  d.mapFile = file;
  d.com = comNumber;
  d.mapCreated = created;
  std::lock_guard lock(d.mu);
  for (const auto& dev : replaced) d.Log("map: " + name + " took over from " + dev);
  d.Log("map: " + name + " " + d.slavePath + " in " + file);
  return true;
}

void Simulator::UnregisterMap() {
  Impl& d = *impl_;
  std::lock_guard life(d.life);
  if (d.mapFile.empty()) return;
  RemoveMapLine(d.mapFile, d.MapName(), SlavePath(), d.mapCreated);
  d.mapFile.clear();
}

// A count of zero arms nothing. `after` counts answered requests to let pass before the fault
// first acts.
void Simulator::Inject(const Fault& fault, std::uint32_t count, std::uint32_t after) {
  if (count == 0) return;
  std::lock_guard lock(impl_->mu);
  impl_->faults.push_back({fault, count, after});
  impl_->Log("fault armed: " + FaultText(fault) + " (" + CountText(count) +
             (after ? ", after " + std::to_string(after) + " requests" : "") + ")");
}

void Simulator::Clear() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
  impl_->Log("faults cleared");
}

std::vector<PendingFault> Simulator::PendingFaults() const {
  std::lock_guard lock(impl_->mu);
  return impl_->faults;
}

// Applies to replies shaped from now on; those already queued keep their bytes.
void Simulator::SetModule(const Personality& module) {
  std::lock_guard lock(impl_->mu);
  impl_->options.module = module;
  impl_->Log("module " + PersonalityText(module));
}

Personality Simulator::Module() const {
  std::lock_guard lock(impl_->mu);
  return impl_->options.module;
}

std::size_t Simulator::SetCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->sets.size();
}

// Returns a copy taken under the lock; an index past the last set throws std::out_of_range.
DisplaySet Simulator::State(std::size_t index) const {
  std::lock_guard lock(impl_->mu);
  return impl_->sets.at(index);
}

// The change runs under mu, so no request sees a half-changed set. The function must not call back
// into the simulator, which would deadlock.
void Simulator::Update(std::size_t index, const std::function<void(DisplaySet&)>& change) {
  std::lock_guard lock(impl_->mu);
  change(impl_->sets.at(index));
}

// A snapshot: requests served later do not change it.
std::vector<ServedFrame> Simulator::Record() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->record.begin(), impl_->record.end()};
}

std::vector<Frame> Simulator::Requests() const {
  std::lock_guard lock(impl_->mu);
  std::vector<Frame> frames;
  for (const auto& e : impl_->record) frames.push_back(e.request);
  return frames;
}

void Simulator::ClearRecord() {
  std::lock_guard lock(impl_->mu);
  impl_->record.clear();
}

std::string Simulator::Status() const {
  Impl& d = *impl_;
  // life covers the map file and COM number, mu the rest. A call made during a replug therefore
  // waits for it to finish.
  std::lock_guard life(d.life);
  std::lock_guard lock(d.mu);
  std::string s = "line: ";
  if (d.slavePath.empty()) s += "not started";
  else s += d.slavePath + (d.unplugged ? " (unplugged: 'replug' plugs in again)" : "");
  if (!d.mapFile.empty()) s += ", " + d.MapName() + " in " + d.mapFile;
  s += d.options.baud ? ", paced at " + std::to_string(d.options.baud) + " baud" : ", unpaced";
  if (!d.options.module.Plain())
    s += ", module " + PersonalityText(d.options.module) + ", seed " + std::to_string(d.options.seed);
  if (d.options.adapterLatencyMs > 0)
    s += ", behind an adapter with a " + std::to_string(d.options.adapterLatencyMs) +
         " ms latency timer";
  s += "\n";
  for (const auto& set : d.sets) {
    s += "set " + std::to_string(set.id) + ": version \"" + Printable(set.version) + "\", MAC " +
         MacLabel(set.mac) + ", power " + (set.powerOn ? "on" : "off") +
         (set.factoryMode ? ", factory mode" : "") + "\n";
    s += "  " + NetworkText(set.network) + "\n  boards (eq/de):";
    for (std::size_t b = 0; b < kBoards; ++b)
      s.append(" ")
          .append(std::to_string(b + 1))
          .append(":")
          .append(std::to_string(set.boards[b].eq))
          .append("/")
          .append(std::to_string(set.boards[b].de));
    s += "\n";
  }
  s += "faults:";
  if (d.faults.empty()) s += " none";
  for (std::size_t i = 0; i < d.faults.size(); ++i)
    s += std::string(i ? "," : "") + " " + FaultText(d.faults[i].fault) + " (" +
         CountText(d.faults[i].remaining) +
         (d.faults[i].after ? ", after " + std::to_string(d.faults[i].after) + " requests" : "") +
         ")";
  s += "\nframes taken: " + std::to_string(d.record.size()) + "\n";
  return s;
}

ScopedComMapping::ScopedComMapping(Simulator& sim, int comNumber) : sim_(sim) {
  char tmpl[] = "/tmp/corvant-sim-map-XXXXXX";
  const int fd = mkstemp(tmpl);
  // file_ stays empty here, which tells the destructor that there is nothing to undo and the
  // environment was never touched.
  if (fd < 0) return;
  ::close(fd);
  file_ = tmpl;
  if (const char* prev = std::getenv(kSerialMapVariable)) {
    hadPrevious_ = true;
    previous_ = prev;
  }
  ok_ = sim_.RegisterInMap(file_, comNumber);
  // Set even when the registration failed, so lookups then use this private file and not the
  // previous map. The simulator must outlive this object, whose destructor calls it.
  setenv(kSerialMapVariable, file_.c_str(), 1);
}

ScopedComMapping::~ScopedComMapping() {
  if (file_.empty()) return;
  sim_.UnregisterMap();
  ::unlink(file_.c_str());
  // An earlier value is put back and an earlier absence restored, so nested mappings unwind in
  // reverse order.
  if (hadPrevious_) setenv(kSerialMapVariable, previous_.c_str(), 1);
  else unsetenv(kSerialMapVariable);
}

std::string Printable(std::string_view bytes) {
  std::string s;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // The backslash and the quote are escaped too, so an escape cannot be confused with literal
    // text and the result can stand between quotes: a quote becomes \x22, a line feed \x0A. The
    // unsigned cast keeps bytes from 0x80 up out of the negative range.
    if (b >= 0x20 && b < 0x7F && b != '\\' && b != '"') {
      s += c;
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      s += esc;
    }
  }
  return s;
}

std::string MacLabel(const Mac& mac) {
  char s[24];
  std::snprintf(s, sizeof s, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return s;
}

std::string NetworkText(const NetworkOctets& o) {
  // Takes four octets from offset i. The five addresses lie end to end, so offsets 0, 4, 8, 12 and
  // 16 cover all 20 octets.
  const auto addr = [&](std::size_t i) {
    return std::to_string(o[i]) + "." + std::to_string(o[i + 1]) + "." + std::to_string(o[i + 2]) +
           "." + std::to_string(o[i + 3]);
  };
  return "IP " + addr(0) + ", mask " + addr(4) + ", gateway " + addr(8) + ", DNS " + addr(12) +
         ", " + addr(16);
}

}  // namespace corvant::sim
