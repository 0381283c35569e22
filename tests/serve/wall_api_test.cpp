// The wall view's API through real HTTP against simulated lines: the
// documents are the tool's own --json ones, a line has one job at a time
// however its port is spelled, apply writes only when confirmed and says
// exactly what the simulator then holds, and a stop ends the jobs between
// exchanges with each answering what was done.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <thread>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http_client.h"
#include "support/pty_port.h"
#include "tests/cli/cli_fixture.h"
#include "tools/serve/server.h"
#include "tools/sim/simulator.h"
#include "tools/wallview/wall_view.h"
#include "wall/stop.h"

namespace corvant::serve::test {
namespace {

using json = nlohmann::ordered_json;

std::string Percent(char c) {
  char text[4];
  std::snprintf(text, sizeof text, "%%%02X", static_cast<unsigned char>(c));
  return text;
}

// A raw TCP device server that takes each connection, says the line is
// another client's, and closes it, as ser2net does.
class RefusingServer {
 public:
  RefusingServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) != 1) continue;
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        const char words[] = "Port already in use\r\n";
        (void)!write(c, words, sizeof words - 1);
        close(c);
      }
    });
  }
  ~RefusingServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string Url() const { return "socket://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class WallApi : public ::testing::Test {
 protected:
  // Two lines: COM1 holds IDs 1-3, COM2 holds 1 and 2, every MAC and
  // address distinct.
  void SetUp() override {
    wall::ClearStop();
    const std::vector<std::vector<std::uint8_t>> chains = {{1, 2, 3}, {1, 2}};
    std::string map;
    for (std::size_t i = 0; i < chains.size(); ++i) {
      sim::Options o;
      o.sets = sim::MakeChain(chains[i]);
      for (auto& s : o.sets) {
        s.mac[3] = static_cast<std::uint8_t>(0x10 + i);
        s.network[3] = static_cast<std::uint8_t>(10 * (i + 1) + s.id);
      }
      // A stop armed by request count, never by a racing thread.
      o.onRequest = [this, i](std::size_t n) {
        if (stopLine_ == static_cast<int>(i) && n == stopAt_) wall::RequestStop();
      };
      sims_.push_back(std::make_unique<sim::Simulator>(o));
      ASSERT_TRUE(sims_.back()->Start()) << sims_.back()->Error();
      map += "COM" + std::to_string(i + 1) + " " + sims_.back()->SlavePath() + "\n";
    }
    map_ = std::make_unique<corvant::test::ScopedDeviceMap>(map);
    server_ = std::make_unique<Server>(Options{});
    view_ = std::make_unique<wallview::WallView>(*server_, wallview::Settings{});
    std::string why;
    ASSERT_TRUE(server_->Start(&why)) << why;
  }
  void TearDown() override {
    wall::RequestStop();  // a job a failed test left running ends now
    view_.reset();
    server_.reset();
    map_.reset();
    sims_.clear();
    wall::ClearStop();
  }

  HttpReply Post(const std::string& target, const std::string& body = {}) {
    return Fetch(server_->Port(), "POST", target, {}, body);
  }
  json Doc(const HttpReply& r) {
    try {
      return json::parse(r.body);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not JSON: " << r.body;
      return json::object();
    }
  }
  // The tool's own --json document of the same command, in-process.
  json Tool(const std::vector<std::string>& args) {
    const auto r = cli::test::RunTool(args);
    return json::parse(r.out);
  }
  // A wall file for COM1: each set's address moved to .50+ID.
  std::string MovedWall() {
    json sets = json::array();
    for (std::uint8_t id = 1; id <= 3; ++id)
      sets.push_back({{"id", id},
                      {"network",
                       {{"ip", "192.168.0." + std::to_string(50 + id)},
                        {"mask", "255.255.255.0"},
                        {"gateway", "192.168.0.1"},
                        {"dns0", "8.8.8.8"},
                        {"dns1", "8.8.4.4"}}}});
    return json{{"format", "corvant-wall/1"}, {"sets", sets}}.dump(2);
  }
  std::size_t Writes(std::size_t line) {
    std::size_t n = 0;
    for (const Frame& f : sims_[line]->Requests())
      n += (f[1] == kCmdNetwork && f[4] == 0x01) || f[1] == kCmdAdjustSet;
    return n;
  }

  std::vector<std::unique_ptr<sim::Simulator>> sims_;
  std::unique_ptr<corvant::test::ScopedDeviceMap> map_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<wallview::WallView> view_;
  std::atomic<int> stopLine_{-1};
  std::atomic<std::size_t> stopAt_{0};
};

TEST_F(WallApi, EveryJobAnswersTheToolsOwnDocument) {
  cli::test::TempDir dir;
  const std::string wallPath = dir.File("moved.json");
  {
    std::ofstream(wallPath) << MovedWall();
  }
  // census and diff are read-only, so the tool's run and the API's see one wall.
  EXPECT_EQ(Doc(Post("/api/lines/COM1/census?ids=1-4")),
            Tool({"--port", "COM1", "--json", "scan", "--ids", "1-4"}));
  EXPECT_EQ(Doc(Post("/api/lines/COM2/census?ids=1-3")),
            Tool({"--port", "COM2", "--json", "scan", "--ids", "1-3"}));
  json diff = Doc(Post("/api/lines/COM1/diff?file=moved.json", MovedWall()));
  json toolDiff = Tool({"--port", "COM1", "--json", "diff", wallPath});
  toolDiff["file"] = "moved.json";
  toolDiff["error"] = "the wall differs from moved.json";
  EXPECT_EQ(diff, toolDiff);

  // The snapshot's wall file is the one the tool writes, but for its time.
  const json snap = Doc(Post("/api/lines/COM1/snapshot"));
  ASSERT_EQ(snap["exit"], 0) << snap.dump();
  ASSERT_EQ(Tool({"--port", "COM1", "--json", "snapshot", dir.File("snap.json")})["exit"], 0);
  json fromTool = json::parse(cli::test::Slurp(dir.File("snap.json")));
  json fromApi = json::parse(snap["wallFile"].get<std::string>());
  fromTool.erase("taken");
  fromApi.erase("taken");
  EXPECT_EQ(fromApi, fromTool);
  EXPECT_EQ(snap["wall"], json::parse(snap["wallFile"].get<std::string>()));

  // The report of that wall keeps its inline style when opened on its own,
  // and may run nothing.
  const HttpReply report = Fetch(server_->Port(), "GET", "/api/report?format=html");
  EXPECT_EQ(report.status, 200);
  EXPECT_EQ(report.Header("content-security-policy"),
            "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
  EXPECT_NE(report.body.find("<style"), std::string::npos);

  // What the line holds now is in its listing, for a page that comes back.
  const json lines = Doc(Fetch(server_->Port(), "GET", "/api/lines"));
  ASSERT_EQ(lines["lines"].size(), 2u) << lines.dump();
  EXPECT_EQ(lines["lines"][0]["census"]["answering"], 3);
  EXPECT_EQ(lines["lines"][0]["plan"], "moved.json");
  EXPECT_EQ(lines["lines"][1]["reading"], nullptr);
}

TEST_F(WallApi, ApplyWritesOnlyWhenConfirmedAndSaysWhatTheSetsHold) {
  const struct {
    const char* confirm;
    int status;
  } refused[] = {{"", 428}, {"&confirm=COM2", 428}, {"&confirm=COM9", 428}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.confirm);
    const HttpReply reply = Post(std::string("/api/lines/COM1/apply?file=w.json") + r.confirm, MovedWall());
    EXPECT_EQ(reply.status, r.status) << reply.body;
    EXPECT_EQ(Doc(reply)["exitName"], "declined");
  }
  EXPECT_EQ(Writes(0), 0u) << "nothing is written unconfirmed";
  EXPECT_EQ(sims_[0]->Requests().size(), 0u);

  // A file apply refuses is refused before anything goes out.
  json clash = json::parse(MovedWall());
  clash["sets"][1]["network"]["ip"] = "192.168.0.51";
  const HttpReply bad = Post("/api/lines/COM1/apply?file=clash.json&confirm=COM1", clash.dump());
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(Doc(bad)["problems"].size(), 1u) << bad.body;
  EXPECT_EQ(Post("/api/lines/COM1/apply?confirm=COM1", "{\"format\": 1}").status, 400);
  EXPECT_EQ(sims_[0]->Requests().size(), 0u);

  // Confirmed, spelled as an operator types it: written, read back, said.
  const json done = Doc(Post("/api/lines/COM1/apply?file=w.json&confirm=com01", MovedWall()));
  EXPECT_EQ(done["exit"], 0) << done.dump();
  EXPECT_EQ(done["summary"], "Every set holds what w.json says.");
  EXPECT_EQ(done["changed"], 3);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(done["sets"][i]["result"], "changed");
    EXPECT_EQ(sims_[0]->State(i).network[3], 51 + i) << "the simulator holds what was said";
  }
  EXPECT_EQ(Writes(0), 3u);
  const json again = Doc(Post("/api/lines/COM1/apply?file=w.json&confirm=COM1", MovedWall()));
  EXPECT_EQ(again["unchanged"], 3) << again.dump();
  EXPECT_EQ(Writes(0), 3u) << "a second apply of the same file writes nothing";
}

TEST_F(WallApi, ALineHasOneJobAtATimeHoweverItsPortIsSpelled) {
  HttpClient events(server_->Port());
  events.Send(RequestText("GET", "/api/events", {{"Host", "127.0.0.1:" + std::to_string(server_->Port())}}));
  ASSERT_EQ(events.ReadStreamHeader().status, 200);

  // IDs 4-9 are silent on COM1: the census takes their reply limits, and
  // the line is busy from its "busy" event to its "idle" one.
  auto census = std::async(std::launch::async, [&] { return Post("/api/lines/COM1/census"); });
  for (auto e = events.NextEvent();; e = events.NextEvent()) {
    ASSERT_TRUE(e);
    if (e->name == "line" && json::parse(e->data)["state"] == "busy") break;
  }
  const HttpReply second = Post("/api/lines/com01/snapshot");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(Doc(second)["error"].get<std::string>().rfind("COM1 is busy with scan (since ", 0), 0u)
      << second.body;
  // Another line works meanwhile.
  EXPECT_EQ(Doc(Post("/api/lines/COM2/census?ids=1-2"))["exit"], 0);
  const json first = Doc(census.get());
  EXPECT_EQ(first["answering"], 3) << first.dump();
  EXPECT_EQ(Post("/api/lines/COM1/census?ids=1").status, 200) << "free again";

  // No line of that name: neither in the map nor added.
  EXPECT_EQ(Post("/api/lines/COM5/census").status, 404);
  EXPECT_EQ(Post("/api/lines/COM1/census?ids=1-12").status, 400);
}

TEST_F(WallApi, AStopEndsTheJobBetweenExchangesAndItsAnswerSaysWhatWasDone) {
  // Stopped as the 5th request arrives: set 1's read, write and read-back
  // are through, and set 2's write is on the line. Apply's answer must say
  // exactly what went out, and the simulator must hold exactly that.
  stopLine_ = 0;
  stopAt_ = 5;
  const json stopped = Doc(Post("/api/lines/COM1/apply?file=w.json&confirm=COM1", MovedWall()));
  EXPECT_EQ(stopped["exit"], 130) << stopped.dump();
  EXPECT_EQ(stopped["error"].get<std::string>().rfind("stopped by Ctrl-C: ", 0), 0u);
  ASSERT_EQ(stopped["sets"].size(), 3u);
  std::size_t written = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const bool said = stopped["sets"][i]["written"].size() == 1;
    written += said;
    EXPECT_EQ(sims_[0]->State(i).network[3] == 51 + i, said) << stopped["sets"][i].dump();
  }
  EXPECT_EQ(written, Writes(0));
  EXPECT_EQ(Writes(0), 2u) << "the stop came during set 2's write";
  EXPECT_EQ(stopped["sets"][1]["result"], "written, not verified") << stopped["sets"][1].dump();
  EXPECT_EQ(stopped["sets"][2]["result"], "not tried");
  EXPECT_EQ(Post("/api/lines/COM2/census").status, 503) << "no job starts after a stop";
}

TEST_F(WallApi, RefusalsSayWhyInTheDocumentsShape) {
  const struct {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* said;
  } cases[] = {
      {"POST", "/api/lines", "{\"port\": \"ftp://x\"}", 400, ""},
      {"POST", "/api/lines", "[]", 400, "{\"port\""},
      {"GET", "/api/report", "", 409, "no wall has been read yet"},
      {"GET", "/api/report?format=pdf", "", 400, "html or csv"},
      {"GET", "/api/log", "", 404, "--log FILE"},
      {"POST", "/api/lines/COM1/diff", "not json", 400, "the uploaded file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpReply r = Fetch(server_->Port(), c.method, c.target, {}, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(Doc(r)["error"].get<std::string>().find(c.said), std::string::npos) << r.body;
  }
  // A port added by URL is a line; spelled again it is the same one.
  EXPECT_EQ(Fetch(server_->Port(), "POST", "/api/lines", {}, "{\"port\": \"socket://127.0.0.1:9\"}").status, 201);
  EXPECT_EQ(Fetch(server_->Port(), "POST", "/api/lines", {}, "{\"port\": \"socket://127.000.0.1:9\"}").status, 200);
  EXPECT_EQ(Doc(Fetch(server_->Port(), "GET", "/api/lines"))["lines"].size(), 3u);

  // A raw server that refuses the line after taking the connection: the
  // port did not open, said with the server's words, as the tool says it.
  RefusingServer refusing;
  ASSERT_EQ(Fetch(server_->Port(), "POST", "/api/lines", {}, json{{"port", refusing.Url()}}.dump()).status,
            201);
  std::string encoded;
  for (const char c : refusing.Url())
    encoded += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : Percent(c);
  const json refused = Doc(Post("/api/lines/" + encoded + "/census?ids=1"));
  EXPECT_EQ(refused["exitName"], "port-error") << refused.dump();
  EXPECT_NE(refused.value("error", "").find("Port already in use"), std::string::npos) << refused.dump();
  // Whether the words come at the open or with the first request is the
  // server's timing; either way it is the port error the tool gives.
  const json tool = Tool({"--port", refusing.Url(), "--json", "scan", "--ids", "1"});
  EXPECT_EQ(refused["error"], tool["error"]);
  EXPECT_EQ(refused["exit"], tool["exit"]);

  // A TLS line told to check nothing says so in every answer, as the tool
  // does on every run.
  const std::string insecure = "rfc2217+tls://127.0.0.1:9?insecure";
  EXPECT_EQ(Fetch(server_->Port(), "POST", "/api/lines", {}, json{{"port", insecure}}.dump()).status, 201);
  const json census = Doc(Post("/api/lines/" + std::string("rfc2217%2Btls%3A%2F%2F127.0.0.1%3A9%3Finsecure") +
                               "/census?ids=1"));
  EXPECT_EQ(census["exitName"], "port-error") << census.dump();
  EXPECT_NE(census.value("warning", "").find("insecure"), std::string::npos) << census.dump();
}

}  // namespace
}  // namespace corvant::serve::test
