// What diff and apply say of each set in JSON beyond the summary: the state
// read before, what was (or would be) written, what was read back, and
// whether anything was written. Configuration tools map these keys as they
// stand, so they are checked here member by member.
#include <fstream>

#include "cli_fixture.h"
#include "link/frames.h"
#include "tools/sim/protocol.h"

namespace corvant::cli::test {
namespace {

using nlohmann::json;

const char* const kFactoryNetwork =
    R"({"ip": "192.168.0.10", "mask": "255.255.255.0", "gateway": "192.168.0.1",
        "dns0": "8.8.8.8", "dns1": "8.8.4.4"})";
const char* const kPlannedNetwork =
    R"({"ip": "10.0.0.12", "mask": "255.255.255.0", "gateway": "10.0.0.1",
        "dns0": "10.0.0.2", "dns1": "0.0.0.0"})";

// ID 2 gets a new address and two boards' levels; ID 5 is asked for a level
// it already holds.
std::string WallText() {
  return std::string(R"({"format": "corvant-wall/1", "sets": [
      {"id": 2, "network": )") + kPlannedNetwork + R"(,
       "boards": [{"board": 3, "de": 2}, {"board": 6, "eq": 5}]},
      {"id": 5, "boards": [{"board": 1, "de": 0}]}]})";
}

class PartsOnSim : public OnSim {
 protected:
  void SetUp() override {
    Start({2, 5});
    std::ofstream(file) << WallText();
  }
  TempDir dir;
  std::string file = dir.File("wall.json");
};

TEST_F(PartsOnSim, DiffSaysWhatApplyWouldWriteAndApplyWhatItWroteAndReadBack) {
  const json factory = json::parse(kFactoryNetwork), planned = json::parse(kPlannedNetwork);
  const json heldBoards = json::parse(R"([{"board": 3, "de": 0, "eq": 0},
                                          {"board": 6, "de": 0, "eq": 0}])");
  const json newBoards = json::parse(R"([{"board": 3, "de": 2, "eq": 0},
                                         {"board": 6, "de": 0, "eq": 5}])");
  const json id5Board = json::parse(R"([{"board": 1, "de": 0, "eq": 0}])");

  Outcome r = RunTool({"diff", file, "--json"});
  ASSERT_EQ(r.code, kExitMismatch) << r.err;
  json sets = r.Json()["sets"];
  EXPECT_EQ(sets[0]["before"],
            (json{{"id", 2}, {"version", "1.05ABCDEF"}, {"network", factory}, {"boards", heldBoards}}));
  EXPECT_EQ(sets[0]["wouldWrite"], (json{{"id", 2}, {"network", planned}, {"boards", newBoards}}));
  EXPECT_EQ(sets[0]["changed"], true);
  EXPECT_EQ(sets[1]["wouldWrite"], (json{{"id", 5}})) << "ID 5 already holds its level";
  EXPECT_EQ(sets[1]["changed"], false);
  EXPECT_FALSE(sets[0].contains("wrote")) << "diff writes nothing";
  EXPECT_EQ(Set(0).network, sim::DefaultNetwork());

  r = RunTool({"apply", file, "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  sets = r.Json()["sets"];
  EXPECT_EQ(sets[0]["before"], (json{{"id", 2}, {"network", factory}, {"boards", heldBoards}}));
  EXPECT_EQ(sets[0]["wrote"], (json{{"id", 2}, {"network", planned}, {"boards", newBoards}}));
  EXPECT_EQ(sets[0]["after"], (json{{"id", 2}, {"network", planned}, {"boards", newBoards}}));
  EXPECT_EQ(sets[0]["changed"], true);
  EXPECT_EQ(sets[1]["before"], (json{{"id", 5}, {"boards", id5Board}}));
  EXPECT_EQ(sets[1]["wrote"], (json{{"id", 5}}));
  EXPECT_EQ(sets[1]["after"], sets[1]["before"]);
  EXPECT_EQ(sets[1]["changed"], false);
  EXPECT_EQ(sets[0]["result"], "changed") << "the existing keys stand beside the new ones";
  EXPECT_EQ(sets[0]["written"], json::parse(R"(["network", "board 3", "board 6"])"));

  // Again: read, nothing written, before and after alike.
  r = RunTool({"apply", file, "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const json again = r.Json();  // the range below must not outlive it
  for (const json& s : again["sets"]) {
    EXPECT_EQ(s["changed"], false) << s;
    EXPECT_EQ(s["wrote"], (json{{"id", s["id"]}})) << s;
    EXPECT_EQ(s["after"], s["before"]) << s;
  }
  r = RunTool({"diff", file, "--json"});
  EXPECT_EQ(r.code, kExitOk);
  const json diffed = r.Json();
  for (const json& s : diffed["sets"]) EXPECT_EQ(s["changed"], false) << s;
}

TEST_F(PartsOnSim, ARefusedSetOrAFailedReadFirstWritesNothing) {
  // A file that records another MAC for ID 2: read, refused, not written.
  std::ofstream(file, std::ios::trunc) << R"({"format": "corvant-wall/1", "sets": [
      {"id": 2, "mac": "02:43:56:00:09:09", "boards": [{"board": 3, "de": 2}]}]})";
  Outcome r = RunTool({"apply", file, "--json"});
  EXPECT_EQ(r.code, kExitMismatch);
  json s = r.Json()["sets"][0];
  EXPECT_EQ(s["result"], "refused");
  EXPECT_EQ(s["before"]["mac"], "02:43:56:00:02:01");
  EXPECT_EQ(s["changed"], false);

  // The read before the write is rejected: nothing goes out.
  std::ofstream(file, std::ios::trunc) << R"({"format": "corvant-wall/1", "sets": [
      {"id": 2, "boards": [{"board": 3, "de": 2}]}]})";
  Inject("nak", 1);  // the first request is the read of board 3
  r = RunTool({"apply", file, "--json"});
  EXPECT_EQ(r.code, kExitNak);
  s = r.Json()["sets"][0];
  EXPECT_EQ(s["before"], (json{{"id", 2}}));
  EXPECT_EQ(s["wrote"], (json{{"id", 2}}));
  EXPECT_EQ(s["changed"], false);
}

// A module that takes every request as a display set would, but says
// nothing after the first write it is given: the write went out and was
// kept, and its answer never came.
TEST(PartsMute, AWriteWithoutAnAnswerIsWrittenNotReadBack) {
  bool muted = false;  // the module's thread alone touches it
  HandMadeModule module({1}, [&muted](std::vector<sim::DisplaySet>& sets, const Frame& request) {
    const sim::Answer a = sim::AnswerRequest(sets, request);
    muted = muted || request[1] == kCmdAdjustSet;
    return muted ? std::vector<Frame>{} : a.replies;
  });
  TempDir dir;
  std::ofstream(dir.File("w.json")) << R"({"format": "corvant-wall/1", "sets": [
      {"id": 1, "boards": [{"board": 2, "de": 3}, {"board": 7, "eq": 1}]}]})";
  const Outcome r = RunTool({"apply", dir.File("w.json"), "--json"});
  EXPECT_EQ(r.code, kExitTimeout) << r.err;
  const json s = r.Json()["sets"][0];
  EXPECT_EQ(s["before"], json::parse(R"({"id": 1, "boards": [{"board": 2, "de": 0, "eq": 0}]})"));
  EXPECT_EQ(s["wrote"], json::parse(R"({"id": 1, "boards": [{"board": 2, "de": 3, "eq": 0}]})"));
  EXPECT_EQ(s["after"], (json{{"id", 1}})) << "board 2 was not read back: its old state is no answer";
  EXPECT_EQ(s["changed"], true) << "the write went out";
}

}  // namespace
}  // namespace corvant::cli::test
