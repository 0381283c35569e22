// The simulator's pure parts: check over long frames, framing under noise,
// the shapes of modules we have not met, the command line, and the map file
// the program finds it through.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/device_map.h"
#include "support/pty_port.h"
#include "tools/sim/control.h"
#include "tools/sim/map_file.h"
#include "tools/sim/protocol.h"

namespace corvant::sim {
namespace {

// Compares the simulator's check with the core's where both apply, then with values worked by hand
// where the core's eight-bit count cannot reach.
TEST(SumCheck, AgreesWithTheCoreAndCarriesOverLongFrames) {
  std::vector<std::uint8_t> bytes(255);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // 255 is the largest count CalcChecksum can take; 0 covers the empty run.
  for (std::size_t n : {0u, 1u, 4u, 26u, 255u})
    EXPECT_EQ(SumCheck(bytes.data(), n), CalcChecksum(bytes.data(), static_cast<std::uint8_t>(n)))
        << n;
  // Past 255 bytes, worked by hand: 258 x FF sums to a multiple of 255
  // (one's-complement FF, check 00); 300 x 01 sums to 0x12C, folded 0x2D.
  const struct { std::size_t count; std::uint8_t value; std::uint8_t check; } cases[] = {
      {258, 0xFF, 0x00},
      {300, 0x01, 0xD2},
  };
  // 258 x FF is 0x100FE, the first run of FF bytes to pass 16 bits. It folds to 0x1FE, then FF,
  // check 00; a sum that dropped the top carry would keep FE and give 01. For 300 x 01, 2C + 1 is
  // 2D, whose complement is D2.
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> run(c.count, c.value);
    EXPECT_EQ(SumCheck(run.data(), run.size()), c.check) << c.count;
  }
}

TEST(FrameReader, TakesFramesOutOfNoiseAndNeverGrowsPastOneFrame) {
  // Any byte stream: frames come out whole or not at all, each no longer
  // than a length byte allows, and the chain's answers stay well formed.
  std::mt19937 rng(7);
  // Global ID 3 appears twice, so the pairing of sets with replies is also tried where an ID is
  // not unique.
  std::vector<DisplaySet> sets = MakeChain({1, 3, 3});
  FrameReader reader;
  std::size_t frames = 0, answered = 0;
  const Frame version = BuildVersionRequest(1);
  // With a real request at every 5000th step, 60 are mixed into the 300000 noise bytes.
  for (int i = 0; i < 300000; ++i) {
    // Mostly noise, now and then a real request dropped in.
    if (i % 5000 == 0) {
      // Noise may have left a frame half read, and it would swallow the first bytes of the
      // request.
      reader.Reset();
      bool complete = false;
      // Each Feed overwrites the flag, so what is asserted is that the last byte completes the
      // frame.
      for (const auto b : version) complete = reader.Feed(b);
      ASSERT_TRUE(complete);
      EXPECT_EQ(reader.Taken(), version);
      EXPECT_FALSE(AnswerRequest(sets, version).replies.empty());
    }
    // One byte in eight is forced to STX. Plain random bytes would give one in 256, and far fewer
    // frames would ever begin.
    const auto b = static_cast<std::uint8_t>(rng() % 8 == 0 ? kStx : rng());
    if (!reader.Feed(b)) continue;
    ++frames;
    const Frame& f = reader.Taken();
    ASSERT_LE(f.size(), kMaxFrame);
    // Code and length byte together fix the size of a request, so a frame cut short or run on
    // would show here.
    ASSERT_EQ(f.size(), RequestFrameSize(f[1], f[2]));
    const Answer a = AnswerRequest(sets, f);
    // The two lists run side by side: each reply belongs to the set at the same index.
    ASSERT_EQ(a.sets.size(), a.replies.size());
    for (const auto& r : a.replies) {
      // Five bytes is a reply without payload: STX, code, length, check, ETX. The length byte
      // counts only what lies between itself and the check, so 02 40 01 01 BB 03 has length 1 and
      // 6 bytes.
      ASSERT_GE(r.size(), 5u);
      EXPECT_EQ(r.size(), r[2] + 5u);
      EXPECT_EQ(r.back(), kEtx);
    }
    if (!a.sets.empty()) ++answered;
  }
  // Guards the checks inside the loop, which would pass unseen if noise hardly ever formed a
  // frame.
  EXPECT_GT(frames, 1000u);
  EXPECT_GT(answered, 0u) << "noise that happens to name a set gets a refusal";
  std::vector<std::uint8_t> shown;
  // Most of the stream was skipped, yet no more than 16 bytes of it may be kept for display.
  reader.TakeSkipped(&shown);
  EXPECT_LE(shown.size(), 16u);
}

// A reply head closed as our module closes it: sum check and ETX.
Frame Sum(const std::string& hex) {
  Frame f = test::Bytes(hex);
  f.push_back(CalcChecksum(f.data(), static_cast<std::uint8_t>(f.size())));
  f.push_back(kEtx);
  return f;
}

// A trait list that does not parse fails the test but gives back a default personality, so the
// caller's remaining cases still run.
Personality Module(const char* items) {
  std::string error;
  const auto p = ParsePersonality(items, &error);
  EXPECT_TRUE(p) << items << ": " << error;
  return p.value_or(Personality{});
}

// Each shape acts on the kinds it names and leaves the others' replies as
// our module sends them. Set 1 throughout, set 3 where it says.
TEST(ModuleShapes, EachShapeGivesItsBytesToEachKind) {
  const Frame setIp = BuildNetworkSetRequest(1, DefaultNetwork());
  // The address byte holds the Global ID in its high half and the adjustment's number in its low
  // half: set 1, number 5 is 15. A board-global-address module answers 10 instead.
  const Frame adjustSet5 = BuildAdjustSetRequest(1, 5, 3, 0);
  const Frame adjustGet1 = BuildAdjustGetRequest(1, 1);
  const Frame mac = BuildMacRequest(1);
  // Length 07 is the address byte and the six bytes of the MAC.
  const Frame macReply = Sum("02 33 07 10 02 43 56 00 01 01");
  // Expected frames built with Sum carry a correct check and ETX; those spelled out with
  // test::Bytes have a close of another form. For factory-xor, 02^FE^01^01 is FC; for power-plain
  // the check is simply 00.
  const struct {
    const char* items;
    Frame request;
    Frame given;
  } cases[] = {
      {"ack-writes", setIp, Sum("02 06 01 10")},
      {"ack-writes", BuildNetworkDefaultRequest(1), Sum("02 06 01 10")},
      {"ack-writes", adjustSet5, Sum("02 06 03 15 03 00")},
      {"ack-writes", adjustGet1, Sum("02 52 03 11 00 00")},
      {"ack-writes", mac, macReply},
      {"board-global-address", adjustGet1, Sum("02 52 03 10 00 00")},
      {"board-global-address", adjustSet5, Sum("02 51 03 10 03 00")},
      {"board-global-address", BuildPowerRequest(kCmdPowerOn, 1), Sum("02 40 01 01")},
      {"power-plain", BuildPowerRequest(kCmdPowerOn, 1), test::Bytes("02 40 01 10 00 03")},
      {"power-plain", BuildPowerRequest(kCmdPowerOff, 3), test::Bytes("02 41 01 30 00 03")},
      {"power-plain", mac, macReply},
      {"factory-xor", BuildFactoryModeRequest(1), test::Bytes("02 FE 01 01 FC 03")},
      {"factory-xor", adjustGet1, Sum("02 52 03 11 00 00")},
      // Writes answered under another request's code, as trials saw.
      {"code:31=default-ip", BuildNetworkDefaultRequest(1), Sum("02 31 01 10")},
      {"code:52=adjust-set", adjustSet5, Sum("02 52 03 15 03 00")},
      {"code:32=set-ip", setIp, Sum("02 32 01 10")},
      {"code:32=set-ip", BuildNetworkGetRequest(1),
       Sum("02 31 15 10 C0 A8 00 0A FF FF FF 00 C0 A8 00 01 08 08 08 08 08 08 04 04")},
      {"ack-code=set-ip,default-ip,adjust-set,check-none=power", adjustSet5,
       Sum("02 06 03 15 03 00")},
      {"ack-code=set-ip,default-ip,adjust-set,check-none=power",
       BuildPowerRequest(kCmdPowerOff, 1), test::Bytes("02 41 01 01 00 03")},
      {"no-etx=power-on", BuildPowerRequest(kCmdPowerOn, 1), test::Bytes("02 40 01 01 BB 00")},
      {"global-address,fixed-address:7F=mac", mac, Sum("02 33 07 7F 02 43 56 00 01 01")},
      // Refusals keep their code whatever the module's, and take its other traits.
      {"ack-code", BuildAdjustGetRequest(1, 9), Sum("02 15 01 19")},
      {"fixed-address", BuildAdjustGetRequest(1, 9), Sum("02 15 01 00")},
      {"board-global-address", BuildAdjustGetRequest(1, 9), Sum("02 15 01 10")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.items) + ", case " + std::to_string(&c - cases));
    // Some rows write settings, so each row starts from a new chain; the network row counts on
    // finding the defaults.
    std::vector<DisplaySet> sets = MakeChain({1, 3});
    const Answer a = AnswerRequest(sets, c.request);
    // Set 3 is on the chain as well but must stay silent when another set is addressed.
    ASSERT_EQ(a.replies.size(), 1u);
    // AnswerRequest knows nothing of the module and gives the plain reply; Dress then reshapes it,
    // with the request telling which kind it answers.
    EXPECT_EQ(Dress(a.replies[0], c.request, Module(c.items), 0), c.given);
  }
}

// Such a module's refusals end in bytes of its own; its answers do not.
TEST(ModuleShapes, NakAnyCloseEndsOnlyRefusalsInDrawnBytes) {
  std::vector<DisplaySet> sets = MakeChain({1});
  const Personality p = Module("nak-any-close");
  Frame badCheck = BuildVersionRequest(1);
  // Byte 4 of the six is the check; flipping all its bits cannot leave it right, BC becoming 43.
  badCheck[4] ^= 0xFF;
  // Two grounds for refusal are tried: an adjustment number the set does not have, and a request
  // whose check is wrong.
  for (const Frame& request : {BuildAdjustGetRequest(1, 9), badCheck}) {
    const Frame plain = AnswerRequest(sets, request).replies.at(0);
    // The close is the last two bytes, the check and ETX.
    const Frame plainClose(plain.end() - 2, plain.end());
    std::set<Frame> closes;
    for (std::uint64_t draw = 0; draw < 256; ++draw) {
      const Frame f = Dress(plain, request, p, draw);
      ASSERT_EQ(f.size(), plain.size());
      EXPECT_TRUE(std::equal(plain.begin(), plain.end() - 2, f.begin())) << draw;
      const Frame close(f.end() - 2, f.end());
      // No draw may happen to give the regular close, or that refusal would look like one from our
      // own module.
      EXPECT_NE(close, plainClose) << draw;
      closes.insert(close);
    }
    // 256 draws give at most 256 closes; the bound leaves room for some to coincide.
    EXPECT_GT(closes.size(), 200u) << "drawn, not fixed";
  }
  const Frame version = BuildVersionRequest(1);
  const Frame answer = AnswerRequest(sets, version).replies.at(0);
  // A normal answer has to come through byte for byte, whatever the draw.
  for (std::uint64_t draw = 0; draw < 16; ++draw) EXPECT_EQ(Dress(answer, version, p, draw), answer);
}

// Noise goes before some replies of the kinds it names, STX among it, and
// the same draw gives the same bytes.
TEST(ModuleShapes, NoiseComesBeforeSomeRepliesAndRepeatsWithItsDraw) {
  std::vector<DisplaySet> sets = MakeChain({1});
  const Personality p = Module("noise=mac");
  const Frame mac = BuildMacRequest(1);
  const Frame version = BuildVersionRequest(1);
  const Frame macReply = AnswerRequest(sets, mac).replies.at(0);
  const Frame versionReply = AnswerRequest(sets, version).replies.at(0);
  std::size_t noisy = 0, withStx = 0;
  const std::uint64_t draws = 64;
  for (std::uint64_t draw = 0; draw < draws; ++draw) {
    const Frame line = Dress(macReply, mac, p, draw);
    // Dressing twice with one draw must give equal bytes, so a run can be repeated from its seed.
    EXPECT_EQ(Dress(macReply, mac, p, draw), line);
    ASSERT_GE(line.size(), macReply.size());
    // The reply itself stays whole at the end of the line; whatever precedes it is the noise.
    EXPECT_TRUE(std::equal(macReply.begin(), macReply.end(), line.end() - macReply.size()));
    const Frame noise(line.begin(), line.end() - macReply.size());
    noisy += !noise.empty();
    // An STX in the noise means a receiver cannot take the first STX it sees for the start of the
    // reply.
    withStx += std::count(noise.begin(), noise.end(), kStx) > 0;
    EXPECT_EQ(Dress(versionReply, version, p, draw), versionReply) << "noise=mac only";
  }
  EXPECT_GT(noisy, 0u);
  // Together with the check above, this asks for at least one noisy and one clean reply among the
  // 64.
  EXPECT_LT(noisy, draws) << "before some replies, not all";
  EXPECT_GT(withStx, 0u);
}

// Status and the control interface show a personality as text; the text
// reads back as the same personality, and existing words keep their text.
TEST(Personalities, TextReadsBackAsTheSamePersonality) {
  // The text is a normal form and need not repeat the input. Traits and kinds come in a fixed
  // order, set-ip,default-ip,adjust-set shrinks to writes, and code:06=mac vanishes beside
  // ack-code because it says the same.
  const struct {
    const char* items;
    const char* text;
  } cases[] = {
      {"", "plain"},
      {"plain", "plain"},
      {"ack-code,fixed-address,check-none,no-etx", "ack-code,fixed-address,check-none,no-etx"},
      {"check-xor", "check-xor"},
      {"ack-writes", "ack-code=writes,bare-data=set-ip,default-ip"},
      {"power-plain,board-global-address",
       "global-address=power,adjust,check-none=power"},
      {"ack-code=set-ip,default-ip,adjust-set,check-none=power", "ack-code=writes,check-none=power"},
      {"code:31=default-ip,code:52=adjust-set,code:32=set-ip",
       "code:32=set-ip,code:31=default-ip,code:52=adjust-set"},
      {"check-xor,check-sum=power", "check-xor,check-sum=power"},
      {"noise,nak-any-close,no-noise=version", "nak-any-close,noise,no-noise=version"},
      {"factory-xor,fixed-address:7F=mac,adjust-get,version",
       "fixed-address:7F=version,mac,adjust-get,check-xor=factory-mode"},
      {"ack-code,code:06=mac,own-code=adjust", "ack-code,own-code=adjust"},
  };
  for (const auto& c : cases) {
    const Personality p = Module(c.items);
    EXPECT_EQ(PersonalityText(p), c.text) << c.items;
    // Personalities are compared here, not texts, since several inputs may share one normal form.
    EXPECT_EQ(Module(PersonalityText(p).c_str()), p) << c.items;
  }
  std::set<std::string> texts;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    // A drawn personality must survive two ways back: through its text, and through random: with
    // the same seed.
    const Personality r = RandomPersonality(seed);
    const std::string text = PersonalityText(r);
    EXPECT_EQ(Module(text.c_str()), r) << seed << ": " << text;
    EXPECT_EQ(Module(("random:" + std::to_string(seed)).c_str()), r) << seed;
    texts.insert(text);
  }
  // Up to nine of the 200 seeds may repeat another's module, since draws can coincide.
  EXPECT_GT(texts.size(), 190u) << "each seed draws a module of its own";
}

// A comma separates traits and also the kinds after an equals sign, so a kind is accepted only
// where a list is open. In check-none,power the bare trait opened none, and power is refused.
TEST(Personalities, RefuseWhatTheyCannotReadWithAReason) {
  // 100 in hex is 256, one more than a byte holds. The shorthand ack-writes already names its
  // kinds and takes no list.
  const struct { const char* items; const char* says; } cases[] = {
      {"frob", "'frob' is not a module trait"},
      {"set-ip", "is a kind of request: write TRAIT=KINDS"},
      {"check-none,power", "is a kind of request"},
      {"ack-code=frob", "'frob' is not a kind of request"},
      {"ack-code=", "is not a kind of request"},
      {"frob=power", "'frob' is not a module trait"},
      {"ack-writes=power", "not a module trait"},
      {"code:ZZ=mac", "byte in hex"},
      {"fixed-address:100", "byte in hex"},
      {"random:x", "random takes a seed"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParsePersonality(c.items, &error)) << c.items;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.items << ": " << error;
  }
}

// Values differ from the defaults, so an option that was read but dropped would show; the second,
// nearly bare command line pins the defaults themselves.
TEST(CommandLine, TakesEveryOption) {
  std::string error;
  const auto cl = ParseCommandLine({"--ids", "1,3,3", "--map", "/tmp/m", "--com", "2", "--baud",
                                    "115200", "--fault", "delay:700@3", "--fault", "nak@always",
                                    "--fault", "split", "--version", "2.00XYZ123", "--same-mac",
                                    "--quiet", "--replace", "--adapter-latency", "16", "--seed",
                                    "7", "--module", "ack-writes,check-none=power"},
                                   &error);
  ASSERT_TRUE(cl) << error;
  ASSERT_EQ(cl->options.sets.size(), 3u);
  // Repeated IDs are kept in the order given, one set for each.
  EXPECT_EQ(cl->options.sets[1].id, 3);
  EXPECT_EQ(cl->options.sets[2].id, 3);
  // The firmware text reaches the last set too, not just the first.
  EXPECT_EQ(cl->options.sets[2].version, "2.00XYZ123");
  EXPECT_EQ(cl->options.sets[2].mac, cl->options.sets[0].mac);
  EXPECT_EQ(cl->options.baud, 115200u);
  EXPECT_EQ(cl->options.adapterLatencyMs, 16u);
  EXPECT_EQ(cl->mapFile, "/tmp/m");
  EXPECT_EQ(cl->com, 2);
  EXPECT_TRUE(cl->quiet);
  EXPECT_TRUE(cl->replace);
  // Each --fault adds to the list, in the order given.
  ASSERT_EQ(cl->faults.size(), 3u);
  EXPECT_EQ(FaultText(cl->faults[0].fault), "delay:700");
  // After the colon comes the fault's argument, after @ its count: delay:700@3 is 700, three
  // times. FaultText leaves the count out, and a fault without @ counts once.
  EXPECT_EQ(cl->faults[0].remaining, 3u);
  EXPECT_EQ(cl->faults[1].remaining, kAlways);
  EXPECT_EQ(cl->faults[2].remaining, 1u);
  EXPECT_EQ(cl->options.seed, 7u);
  // The shorthand ack-writes comes back spelled out, merged with the second trait.
  EXPECT_EQ(PersonalityText(cl->options.module),
            "ack-code=writes,bare-data=set-ip,default-ip,check-none=power");

  const auto plain = ParseCommandLine({"--ids", "1,3"}, &error);
  ASSERT_TRUE(plain);
  EXPECT_NE(plain->options.sets[0].mac, plain->options.sets[1].mac) << "MACs differ unless asked";
  EXPECT_EQ(plain->options.baud, 0u) << "unpaced unless asked";
  EXPECT_EQ(plain->options.adapterLatencyMs, 0u) << "no adapter unless asked";
  EXPECT_FALSE(plain->replace) << "a name in the map is not taken over unless asked";
}

// --version alone is the program's own version, as every program answers
// it; with a value it still sets the firmware, as it always did.
TEST(CommandLine, VersionAloneAsksForTheProgramsVersion) {
  const struct {
    std::vector<std::string> args;
    bool programVersion;
    const char* firmware;
  } cases[] = {
      {{"--version"}, true, nullptr},
      {{"--ids", "2", "--version"}, true, nullptr},
      {{"--version", "--quiet"}, true, nullptr},
      {{"--version", "2.00XYZ123"}, false, "2.00XYZ123"},
      {{"--firmware", "3.10ABCDEF"}, false, "3.10ABCDEF"},
      {{"--firmware", "--quiet"}, false, "--quiet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " ... (" + std::to_string(c.args.size()) + " words)");
    std::string error;
    const auto cl = ParseCommandLine(c.args, &error);
    ASSERT_TRUE(cl) << error;
    EXPECT_EQ(cl->version, c.programVersion);
    // A null firmware marks the rows that ask for the program's version, where the sets' own text
    // is not checked.
    if (c.firmware) {
      EXPECT_EQ(cl->options.sets[0].version, c.firmware);
    }
  }
  std::string error;
  EXPECT_FALSE(ParseCommandLine({"--firmware"}, &error));
  EXPECT_NE(error.find("needs a value"), std::string::npos) << error;
  // 255 characters is one too many: with the address byte before it, a text of 254 already fills
  // the 255 that a length byte can state.
  EXPECT_FALSE(ParseCommandLine({"--firmware", std::string(255, 'V')}, &error));
  EXPECT_NE(error.find("--firmware: at most 254"), std::string::npos) << error;
}

TEST(CommandLine, RefusesWhatItCannotServeWithAReason) {
  // Many rows sit just past a limit: com 61, latency 256, oversize 256, and seed 4294967296, which
  // is 2 to the 32nd. A trailing comma in --ids leaves an empty ID, and nak:3 fails because that
  // fault takes no argument.
  const struct { std::vector<std::string> args; const char* says; } cases[] = {
      {{"--ids", "0"}, "Global ID"},
      {{"--ids", "1,10"}, "Global ID"},
      {{"--ids", "1,"}, "Global ID"},
      {{"--ids", "1,2,3,4,5,6,7,8,9,1"}, "at most 9"},
      {{"--ids"}, "needs a value"},
      {{"--map", "/tmp/m"}, "go together"},
      {{"--replace"}, "needs --map"},
      {{"--com", "61", "--map", "/tmp/m"}, "1..60"},
      {{"--baud", "10"}, "50..4000000"},
      {{"--adapter-latency", "256"}, "1..255"},
      {{"--adapter-latency", "-1"}, "1..255"},
      {{"--fault", "flaky"}, "unknown fault"},
      {{"--fault", "nak:3"}, "at most 0"},
      {{"--fault", "delay:soon"}, "not a number"},
      {{"--fault", "delay:999999"}, "outside"},
      {{"--fault", "split:1"}, "outside"},
      {{"--fault", "oversize:256"}, "outside"},
      {{"--fault", "nak@0"}, "count"},
      {{"--fault", "nak@sometimes"}, "count"},
      {{"--module", "set-ip"}, "--module: 'set-ip' is a kind of request"},
      {{"--seed", "-1"}, "--seed: '-1' is not a number"},
      {{"--seed", "4294967296"}, "is not a number"},
      {{"--loud"}, "unknown option"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseCommandLine(c.args, &error)) << c.args[0];
    // Only a part of the message is matched, enough to show that the refusal has the right cause.
    EXPECT_NE(error.find(c.says), std::string::npos) << c.args[0] << ": " << error;
  }
}

class MapFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvant-sim-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    file_ = dir_ + "/map";
  }
  void TearDown() override {
    ::unlink(file_.c_str());
    ::rmdir(dir_.c_str());
  }
  // A missing file reads as empty text, so tests that care whether it exists ask access() instead.
  std::string Text() const {
    std::ifstream in(file_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_, file_;
};

TEST_F(MapFileTest, OurLineWinsTheNameAndGoesAgainLeavingTheRest) {
  const std::string before = "# bench\nCOM1 /dev/pts/99\nCOM2 /dev/ttyUSB0\n";
  std::ofstream(file_) << before;
  std::vector<std::string> replaced;
  // Starts out true so that the later check for false proves the call wrote it.
  bool created = true;
  std::string error;
  // The refusal must leave everything as it was: the file byte for byte, and the list of replaced
  // devices empty.
  EXPECT_FALSE(AddMapLine(file_, "COM1", "/dev/pts/7", false, &replaced, &created, &error))
      << "a name the map holds is not taken unasked";
  EXPECT_NE(error.find("COM1 is already there, for /dev/pts/99"), std::string::npos) << error;
  EXPECT_NE(error.find("--replace"), std::string::npos) << error;
  EXPECT_EQ(Text(), before);
  EXPECT_TRUE(replaced.empty());
  ASSERT_TRUE(AddMapLine(file_, "COM1", "/dev/pts/7", true, &replaced, &created, &error)) << error;
  EXPECT_FALSE(created);
  // The caller is told which device lost the name, so the takeover can be reported.
  EXPECT_EQ(replaced, std::vector<std::string>{"/dev/pts/99"}) << "a stale line would hide ours";
  const auto map = ParseDeviceMap(Text());
  EXPECT_EQ(DeviceForName(map, "COM1"), "/dev/pts/7");
  EXPECT_EQ(DeviceForName(map, "COM2"), "/dev/ttyUSB0");

  // A line goes only if name and device both match. Here the name is right but the device is the
  // one replaced; the next call has the device right and the name wrong.
  EXPECT_FALSE(RemoveMapLine(file_, "COM1", "/dev/pts/99", true)) << "only our own line goes";
  EXPECT_FALSE(RemoveMapLine(file_, "COM2", "/dev/pts/7", true));
  // The last argument says that we made the file. Even so it stays, because a comment and the COM2
  // line are still in it.
  EXPECT_TRUE(RemoveMapLine(file_, "COM1", "/dev/pts/7", true));
  EXPECT_EQ(Text(), "# bench\nCOM2 /dev/ttyUSB0\n") << "the file still holds others' lines";
  EXPECT_FALSE(RemoveMapLine(file_, "COM1", "/dev/pts/7", true)) << "nothing left to take out";
}

TEST_F(MapFileTest, AFileWeMadeGoesWithOurLine) {
  bool created = false;
  // The list of replaced devices and the error text are optional; null is accepted for both.
  ASSERT_TRUE(AddMapLine(file_, "COM4", "/dev/pts/3", false, nullptr, &created, nullptr));
  EXPECT_TRUE(created);
  EXPECT_EQ(Text(), "COM4 /dev/pts/3\n");
  // The flag from AddMapLine is handed back here; with our line gone the file is empty, and so it
  // is deleted.
  EXPECT_TRUE(RemoveMapLine(file_, "COM4", "/dev/pts/3", created));
  EXPECT_NE(::access(file_.c_str(), F_OK), 0);
  EXPECT_FALSE(RemoveMapLine(file_, "COM4", "/dev/pts/3", created));
  EXPECT_NE(::access(file_.c_str(), F_OK), 0) << "removal must not create the file again";

  std::string error;
  EXPECT_FALSE(AddMapLine(dir_ + "/no/such/dir/map", "COM1", "/dev/pts/1", false, nullptr,
                          nullptr, &error));
  EXPECT_NE(error.find("no/such/dir"), std::string::npos) << error;
}

// Another program reads the map (without locking) while a simulator adds
// and takes out its line: every read shows the lines of the others.
TEST_F(MapFileTest, AReaderNeverMissesAnotherLineWhileWeRewrite) {
  std::ofstream(file_) << "# bench\nCOM2 /dev/ttyUSB0\n";
  // An unusual mode, so that a rewrite which made a new file with default permissions would be
  // noticed below.
  ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
  std::atomic<bool> done{false};
  // The reader thread only counts; the checks are made on the main thread after it has ended.
  std::atomic<int> reads{0}, misses{0};
  std::thread reader([&] {
    while (!done) {
      // Rewriting in place would empty the file for a moment, and a read at that moment would miss
      // COM2.
      const auto map = ParseDeviceMap(Text());
      if (DeviceForName(map, "COM2") != "/dev/ttyUSB0") ++misses;
      ++reads;
    }
  });
  // 50 rounds of adding and removing make 100 rewrites for the reader to run into. The device
  // changes each time, so a line left over from an earlier round could not pass for the current
  // one.
  for (int i = 0; i < 50; ++i) {
    const std::string device = "/dev/pts/" + std::to_string(i);
    ASSERT_TRUE(AddMapLine(file_, "COM1", device, false, nullptr, nullptr, nullptr));
    ASSERT_TRUE(RemoveMapLine(file_, "COM1", device, false));
  }
  // The reader loops until it sees this, so it has to be set before the join.
  done = true;
  reader.join();
  // Without a single read, zero misses would prove nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(misses, 0) << "of " << reads << " reads";
  EXPECT_EQ(Text(), "# bench\nCOM2 /dev/ttyUSB0\n");
  struct stat st{};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the map keeps its permissions";
  // Lists the directory without its two standing entries, so that anything a rewrite left beside
  // the map would appear.
  std::vector<std::string> entries;
  if (DIR* d = ::opendir(dir_.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") entries.push_back(e->d_name);
    ::closedir(d);
  }
  EXPECT_EQ(entries, std::vector<std::string>{"map"}) << "no temporary file left behind";
}

}  // namespace
}  // namespace corvant::sim
