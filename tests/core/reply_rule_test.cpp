// The reply rule with no line: bytes and times in, what it decides out.
// Modules as trials met them, one row a behaviour, then the rule against a
// model of the plain receiver over random modules and schedules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "link/reply_rule.h"
#include "support/pty_port.h"
#include "support/reply_model.h"

namespace corvant {
namespace {

using test::Bytes;
using test::Sealed;


Frame NetworkReply(std::uint8_t address) {
  Frame f = {kStx, kCmdNetwork, 21, address, 10, 0, 0, 11, 255, 255, 255, 0, 10, 0, 0, 1,
             10, 0, 0, 2, 10, 0, 0, 3};
  f.push_back(CalcChecksum(f.data(), static_cast<std::uint8_t>(f.size())));
  f.push_back(kEtx);
  return f;
}

struct Arrival {
  std::uint32_t afterMs;  // after the request went out
  Frame bytes;
};

struct Exchange {
  Request kind;
  Frame request;
  std::vector<Arrival> arrivals;
};

struct Seen {
  ResultCode rc = rcTimeout;
  Frame frame;
  std::vector<SetAside> setAside;
  bool uncertain = false;
  std::uint32_t tookMs = 0;  // from the request to the rule's decision
};

// Drives the rule as the line does: the watch where it asks for one, then
// each byte at its time, and the time whenever nothing is waiting.
struct Driver {
  ReplyRule rule;
  std::uint32_t now = 5000;

  Seen Run(const Exchange& x) {
    Seen seen;
    if (rule.AwaitsAfterAnswer()) rule.AfterAnswer(false);
    if (rule.WatchBefore(x.kind, x.request, false)) {
      rule.StartWatch(now, 0);
      while (rule.WatchIdle(now) == ReplyRule::Step::Wait) now += rule.WaitMs();
    }
    const std::uint32_t start = now;
    rule.Start(x.kind, x.request, InfoFor(x.kind).replyLimitMs, now);
    ReplyRule::Step step = ReplyRule::Step::Wait;
    for (const Arrival& a : x.arrivals) {
      for (const std::uint8_t b : a.bytes) {
        while (step == ReplyRule::Step::Wait && now < start + a.afterMs) {
          step = rule.Idle(now);
          if (step == ReplyRule::Step::Wait) now = std::min(start + a.afterMs, now + rule.WaitMs());
        }
        if (step != ReplyRule::Step::Wait) break;
        step = rule.Byte(b, now);
      }
    }
    while (step == ReplyRule::Step::Wait) {
      step = rule.Idle(now);
      if (step == ReplyRule::Step::Wait) now += rule.WaitMs();
    }
    seen.tookMs = now - start;
    seen.frame.assign(rule.Frame(), rule.Frame() + rule.FrameLength());
    seen.rc = step == ReplyRule::Step::Taken ? rule.Result() : rcTimeout;
    seen.uncertain = rule.Uncertain();
    seen.setAside = rule.TakeSetAside();
    return seen;
  }
};

const Frame kVersion1 = Sealed("02 30 0B 10 31 2E 30 35 41 42 43 44 45 46");

TEST(ReplyRule, AnyModulesAnswerOnACleanLineIsTakenAtOnce) {
  const Frame set1 = BuildNetworkSetRequest(1, NetworkOctets{10, 0, 0, 11});
  const struct {
    const char* what;
    std::vector<Exchange> before;  // answered as shown, each on a clean line
    Exchange x;
    ResultCode want;
  } cases[] = {
      {"writes acknowledged with ACK after a query under its own code",
       {{Request::Version, BuildVersionRequest(1), {{20, kVersion1}}}},
       {Request::NetworkSet, set1, {{20, Sealed("02 06 01 10")}}},
       rcOk},
      {"board replies with the global-form address after a query",
       {{Request::Version, BuildVersionRequest(1), {{20, kVersion1}}},
        {Request::AdjustGet, BuildAdjustGetRequest(1, 1), {{20, Sealed("02 52 03 10 00 02")}}}},
       {Request::AdjustGet, BuildAdjustGetRequest(1, 2), {{20, Sealed("02 52 03 10 00 01")}}},
       rcOk},
      {"a NAK whose closing bytes are neither check nor ETX",
       {{Request::Version, BuildVersionRequest(1), {{20, kVersion1}}}},
       {Request::Mac, BuildMacRequest(1), {{20, Bytes("02 15 01 10 77 88")}}},
       rcNak},
      {"a check-error frame of any shape",
       {{Request::Version, BuildVersionRequest(1), {{20, kVersion1}}}},
       {Request::NetworkGet, BuildNetworkGetRequest(1), {{20, Bytes("02 82 00 99 99")}}},
       rcChecksumError},
      {"Set Default answered under the network code",
       {{Request::NetworkGet, BuildNetworkGetRequest(1), {{20, NetworkReply(0x10)}}}},
       {Request::NetworkDefault, BuildNetworkDefaultRequest(1), {{20, Sealed("02 31 01 10")}}},
       rcOk},
      {"a noisy first reply decides nothing for later ones",
       {{Request::Version, BuildVersionRequest(1), {{20, Bytes("02 9E 02 55 31 07 FF")}}}},
       {Request::Version, BuildVersionRequest(1), {{20, kVersion1}}},
       rcOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Driver d;
    for (const Exchange& b : c.before) {
      d.Run(b);
      ASSERT_TRUE(d.rule.Clean());
      d.now += 100;
    }
    const Seen s = d.Run(c.x);
    EXPECT_EQ(s.rc, c.want);
    EXPECT_EQ(s.frame, c.x.arrivals.front().bytes);
    EXPECT_EQ(s.tookMs, 20u) << "taken with its last byte, never held to the limit";
    EXPECT_TRUE(s.setAside.empty());
    EXPECT_FALSE(s.uncertain);
  }
}

// After a failure: a late answer told apart by what the module has shown of
// each kind is set aside; one that cannot be told apart is taken, said to
// be uncertain; an answer whose data holds a start byte is taken whole.
TEST(ReplyRule, AfterAFailureLateAnswersAreToldApartWhereTheModuleShowsHow) {
  const Frame set1 = BuildNetworkSetRequest(1, NetworkOctets{10, 0, 0, 12});
  const Frame get1 = BuildNetworkGetRequest(1);
  const Frame ack = Sealed("02 31 01 10");
  // A get and a set answered, each with a clean exchange after it (what an
  // answer shows counts once the line went on clean), then a get goes
  // unanswered.
  const std::vector<Exchange> getAndSetSeen = {
      {Request::NetworkGet, get1, {{20, NetworkReply(0x10)}}},
      {Request::NetworkSet, set1, {{20, ack}}},
      {Request::Version, BuildVersionRequest(1), {{20, kVersion1}}},
      {Request::NetworkGet, get1, {}},
  };
  const Frame fixedVersion = Sealed("02 30 0B 00 31 2E 30 35 41 42 43 44 45 46");
  const struct {
    const char* what;
    std::vector<Exchange> before;
    Exchange x;
    ResultCode want;
    Frame taken;
    std::size_t setAside;
    bool uncertain;
  } cases[] = {
      {"the get's late reply during the set is told apart by its length; the set is refused",
       getAndSetSeen,
       {Request::NetworkSet, set1, {{150, NetworkReply(0x10)}, {300, Bytes("02 15 01 10 00 00")}}},
       rcNak, Bytes("02 15 01 10 00 00"), 1, false},
      {"the same, the set acknowledged",
       getAndSetSeen,
       {Request::NetworkSet, set1, {{150, NetworkReply(0x10)}, {300, ack}}},
       rcOk, ack, 1, false},
      {"a fixed address byte: the late version of ID 1 cannot be told from ID 2's",
       {{Request::Version, BuildVersionRequest(1), {{20, fixedVersion}}},
        {Request::Version, BuildVersionRequest(1), {}}},
       {Request::Version, BuildVersionRequest(2), {{150, fixedVersion}}},
       rcOk, fixedVersion, 0, true},
      {"a stray start byte before the answer does not hide it",
       getAndSetSeen,
       {Request::NetworkGet, get1, {{40, Bytes("02 02")}, {50, NetworkReply(0x10)}}},
       rcOk, NetworkReply(0x10), 0, true},
      {"an answer whose data holds 02 is taken whole, none of it set aside (uncertain: "
       "nothing is known of what a MAC answer looks like)",
       {{Request::AdjustGet, BuildAdjustGetRequest(1, 1), {{20, Sealed("02 52 03 11 00 02")}}},
        {Request::Mac, BuildMacRequest(1), {}}},
       {Request::AdjustGet, BuildAdjustGetRequest(1, 1), {{30, Sealed("02 52 03 11 02 00")}}},
       rcOk, Sealed("02 52 03 11 02 00"), 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Driver d;
    for (const Exchange& b : c.before) {
      d.Run(b);
      d.now += 100;
    }
    ASSERT_FALSE(d.rule.Clean());
    const Seen s = d.Run(c.x);
    EXPECT_EQ(s.rc, c.want);
    EXPECT_EQ(s.frame, c.taken);
    std::size_t frames = 0;
    for (const SetAside& a : s.setAside) frames += a.why.empty() ? 0 : 1;
    EXPECT_EQ(frames, c.setAside);
    EXPECT_EQ(s.uncertain, c.uncertain);
  }
}

// The rule and the model of the plain receiver on random modules and
// schedules: identical while the line is clean, apart afterwards only where
// a frame is provably another exchange's. CORVANT_DIFF_RUNS and
// CORVANT_DIFF_SEED run it longer or from another seed.
TEST(ReplyRule, AgreesWithTheModelOfThePlainReceiver) {
  const char* runs = std::getenv("CORVANT_DIFF_RUNS");
  const char* seed = std::getenv("CORVANT_DIFF_SEED");
  const int count = runs ? std::atoi(runs) : 400;
  const std::uint64_t first = seed ? std::strtoull(seed, nullptr, 10) : 1;
  test::DifferentialTally tally;
  for (int r = 0; r < count; ++r) {
    test::Draw draw(first + static_cast<std::uint64_t>(r));
    test::RunDifferential(draw, 40, "seed " + std::to_string(first + r), tally);
  }
  RecordProperty("tally", tally.Text());
  std::printf("%s\n", tally.Text().c_str());
  EXPECT_GT(tally.compared, 0);
  EXPECT_GT(tally.departed, 0) << "no run set a frame aside: the draw misses late answers";
  for (std::size_t i = 0; i < std::min<std::size_t>(tally.mismatches.size(), 20); ++i)
    ADD_FAILURE() << tally.mismatches[i];
}

}  // namespace
}  // namespace corvant
