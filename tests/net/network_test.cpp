// Serial lines over the network: the tool and the core's port logic through
// ser2net (RFC 2217 and raw TCP) in front of the simulator's
// pseudo-terminal, and the ways a server or the network fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "../cli/cli_fixture.h"
#include "link/link.h"
#include "platform/comm_drivers.h"
#include "serial/util.h"
#include "support/ser2net.h"
#include "platform/telnet.h"
#include "tools/cli/wall_model.h"
#include "tools/cli/exit_codes.h"

extern char** environ;

namespace corvant::cli::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using corvant::test::Ser2net;
using corvant::test::Ser2netPort;
using corvant::test::ScopedDeviceMap;

long MsSince(Clock::time_point t0) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// The simulator's chain behind ser2net, reached as COM1 of a private map.
class OverNetwork : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!Ser2net::Installed()) GTEST_SKIP() << "no ser2net (scripts/install-deps)";
    sim::Options options;
    options.sets = sim::MakeChain({2, 5, 7});
    sim_ = std::make_unique<sim::Simulator>(std::move(options));
    ASSERT_TRUE(sim_->Start()) << sim_->Error();
    server_ = std::make_unique<Ser2net>(
        std::vector<Ser2netPort>{{GetParam(), sim_->SlavePath()},
                                 {GetParam(), "/dev/corvant-no-such-device"}});
    std::string why;
    ASSERT_TRUE(server_->Start(&why)) << why;
    map_ = std::make_unique<ScopedDeviceMap>("COM1 " + server_->Url(0) + "\nCOM2 " +
                                             server_->Url(1) + "\n");
  }
  void TearDown() override {
    CloseComPort();
    map_.reset();
    server_.reset();
    sim_.reset();
  }
  void Inject(const char* fault) {
    std::string why;
    const auto f = sim::ParseFault(fault, &why);
    ASSERT_TRUE(f) << why;
    sim_->Inject(*f);
  }

  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<Ser2net> server_;
  std::unique_ptr<ScopedDeviceMap> map_;
};

INSTANTIATE_TEST_SUITE_P(Kinds, OverNetwork, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "Rfc2217" : "Raw"; });

TEST_P(OverNetwork, MainCommandsAndAWholeWallApplyReachTheModules) {
  Outcome r = RunTool({"--port", "COM1", "--id", "5", "version", "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err << r.out;
  EXPECT_EQ(r.Json()["version"], sim_->State(1).version);
  r = RunTool({"--port", "COM1", "--id", "7", "mac", "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.Json()["mac"], sim::MacLabel(sim_->State(2).mac));
  r = RunTool({"--port", "COM1", "scan", "--ids", "2,3,5,7", "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err << r.out;
  EXPECT_EQ(r.Json()["answering"], 3) << r.out;
  r = RunTool({"--port", "COM1", "--id", "2", "adjust-set", "--board", "3", "--level", "2"});
  ASSERT_EQ(r.code, kExitOk) << r.err;

  // A plan for the wall: every set's mask is 255.255.255.0, so 0xFF bytes
  // go out in every write and come back in every read-back.
  TempDir dir;
  const std::string plan = dir.File("plan.json");
  r = RunTool({"plan", "--base", "192.168.10.21", "--mask", "255.255.255.0", "--gateway",
               "192.168.10.1", "--dns0", "192.168.10.255", "--dns1", "255.255.255.255", "--ids",
               "2,5,7", "-o", plan});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  r = RunTool({"--port", "COM1", "apply", plan});
  ASSERT_EQ(r.code, kExitOk) << r.err << r.out;
  EXPECT_EQ(sim_->State(2).network, Octets("192.168.10.23", "255.255.255.0", "192.168.10.1",
                                           "192.168.10.255", "255.255.255.255"));
  r = RunTool({"--port", "COM1", "--id", "5", "get-ip", "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.Json()["network"]["mask"], "255.255.255.0") << r.out;
  EXPECT_EQ(r.Json()["network"]["dns1"], "255.255.255.255") << r.out;
}

// Ctrl-C on a network line is a stop, said as one, as on a local line: the
// real program, SIGINT sent when the module takes a given request.
TEST(NetworkStop, CtrlCOnANetworkLineIsAStop) {
  if (!Ser2net::Installed()) GTEST_SKIP() << "no ser2net (scripts/install-deps)";
  const struct {
    std::vector<std::string> args;
    std::size_t at;  // the request SIGINT comes with
    int code;
    const char* said;  // on standard error; null: nothing of a stop
  } cases[] = {
      {{"scan", "--ids", "1-8"}, 2, kExitInterrupted, "stopped by Ctrl-C; 7 of 8 IDs not asked"},
      // The one exchange runs to its end: the stop cut nothing short.
      {{"--id", "1", "version"}, 1, kExitOk, nullptr},
  };
  for (const bool rfc2217 : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(rfc2217 ? "rfc2217 " : "socket ") + c.args.back());
      std::atomic<pid_t> pid{0};
      sim::Options options;
      options.sets = sim::MakeChain({1});
      options.onRequest = [&](std::size_t n) {
        if (n != c.at) return;
        while (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(pid, SIGINT);
      };
      sim::Simulator simulator(options);
      ASSERT_TRUE(simulator.Start()) << simulator.Error();
      std::string why;
      simulator.Inject(*sim::ParseFault("delay:300", &why), sim::kAlways);  // the stop comes mid-exchange
      Ser2net server({{rfc2217, simulator.SlavePath()}});
      ASSERT_TRUE(server.Start(&why)) << why;
      TempDir dir;
      std::vector<std::string> args = {"--port", server.Url(0)};
      args.insert(args.end(), c.args.begin(), c.args.end());
      std::vector<char*> argv{const_cast<char*>(CORVANT_CLI_EXE)};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t files;
      posix_spawn_file_actions_init(&files);
      posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&files, 2, dir.File("err").c_str(), O_WRONLY | O_CREAT, 0600);
      pid_t child = -1;
      ASSERT_EQ(posix_spawn(&child, CORVANT_CLI_EXE, &files, nullptr, argv.data(), environ), 0);
      posix_spawn_file_actions_destroy(&files);
      pid = child;
      int status = 0;
      waitpid(child, &status, 0);
      const std::string err = Slurp(dir.File("err"));
      ASSERT_TRUE(WIFEXITED(status)) << err;
      EXPECT_EQ(WEXITSTATUS(status), c.code) << err;
      if (c.said) {
        EXPECT_TRUE(Has(err, c.said)) << err;
      }
      for (const char* wrong : {"port was lost", "Interrupted system call", "Unkonwn"})
        EXPECT_FALSE(Has(err, wrong)) << err;
    }
  }
}

TEST_P(OverNetwork, TheUrlWorksAsThePortAndPortsSaysWhetherEachConnects) {
  Outcome r = RunTool({"--port", server_->Url(0), "--id", "2", "version", "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.Json()["device"], server_->Url(0));

  r = RunTool({"ports", "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const auto ports = r.Json()["ports"];
  ASSERT_EQ(ports.size(), 2u) << r.out;
  EXPECT_EQ(ports[0]["device"], server_->Url(0));
  EXPECT_EQ(ports[0]["canOpen"], true);
  const Outcome human = RunTool({"ports"});
  EXPECT_TRUE(Has(human.out, server_->Url(0))) << human.out;
  // A raw port connects before the server tries the device: its words and
  // close after the connection still say the port cannot be had.
  EXPECT_EQ(ports[1]["canOpen"], false);
  EXPECT_EQ(ports[1]["state"], "server-refused");
  EXPECT_TRUE(Has(human.out, "Device open failure")) << human.out;
}

// A raw port connects before the server tries the device: the server's
// text and close come at the open or during the first exchange, and either
// way the port is refused with the server's words.
TEST_P(OverNetwork, ADeviceMissingOrBusyAtTheServerFailsTheOpenWithTheServersText) {
  const auto refused = [&](const Outcome& r, const char* text) {
    EXPECT_EQ(r.code, kExitPort) << r.err;
    EXPECT_TRUE(Has(r.err, std::string("the serial device server refused the port: ") + text))
        << r.err;
  };
  refused(RunTool({"--port", "COM2", "--id", "2", "version"}), "Device open failure");

  // Another client holds the line at the server.
  CommDriver& driver = NetworkCommDriver();
  const CommHandle holder = driver.Open("COM1");
  ASSERT_NE(holder, kInvalidCommHandle) << driver.LastOpenFailure().detail;
  refused(RunTool({"--port", "COM1", "--id", "2", "version"}), "Port already in use");
  driver.Close(holder);
  EXPECT_EQ(RunTool({"--port", "COM1", "--id", "2", "version"}).code, kExitOk)
      << "the close waited for the server to let go of the line";
}

// ser2net's own refusals in a run over every port and in `ports`: a line
// another client holds ("Port already in use") and a missing device, each
// listed with the server's words as a port that did not open, never as an
// opened line whose sets fail.
TEST_P(OverNetwork, EveryPortRunsAndPortsListAPortTheServerRefusesWithItsWords) {
  CommDriver& driver = NetworkCommDriver();
  const CommHandle holder = driver.Open("COM1");
  ASSERT_NE(holder, kInvalidCommHandle) << driver.LastOpenFailure().detail;
  const std::string words[] = {"Port already in use", "Device open failure"};

  Outcome r = RunTool({"ports", "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  for (std::size_t i = 0; i < 2; ++i) {
    const auto port = r.Json()["ports"][i];
    EXPECT_EQ(port["state"], "server-refused") << port;
    EXPECT_TRUE(Has(port.value("serverText", ""), words[i])) << port;
  }
  EXPECT_FALSE(Has(RunTool({"ports"}).out, "connects"));

  r = RunTool({"scan", "--all-ports", "--ids", "2"});
  EXPECT_EQ(r.code, kExitPort) << r.out << r.err;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string com = "COM" + std::to_string(i + 1);
    EXPECT_TRUE(Has(r.out, com + "  cannot open " + com + " (" + server_->Url(i) +
                               "): the serial device server refused the port: " + words[i]))
        << r.out;
  }
  EXPECT_FALSE(Has(r.out + r.err, "read error")) << r.out << r.err;
  EXPECT_EQ(r.err, "corvant: --all-ports: no port of the map opens now\n");

  driver.Close(holder);
  r = RunTool({"scan", "--all-ports", "--ids", "2", "--json"});
  EXPECT_EQ(r.code, kExitOk) << r.out << r.err;
  EXPECT_EQ(r.Json()["lines"][0]["answering"], 1) << r.out;
  EXPECT_EQ(r.Json()["lines"][1]["opened"], false) << r.out;
}

TEST_P(OverNetwork, AConnectionDroppedMidReplyIsAReadErrorAtOnce) {
  Inject("split:3:400");  // the reply comes in three pieces, 400 ms apart
  std::thread killer([&] {
    std::this_thread::sleep_for(250ms);
    server_->Stop();
  });
  const auto t0 = Clock::now();
  const Outcome r = RunTool({"--port", "COM1", "--id", "2", "version"});
  const long ms = MsSince(t0);
  killer.join();
  EXPECT_EQ(r.code, kExitReadError) << r.err << r.out;
  EXPECT_LT(ms, 600) << "not waiting for the reply's rest nor for the timeout";
}

TEST_P(OverNetwork, AServerRestartedBetweenCommandsServesTheNextOne) {
  ASSERT_TRUE(OpenComPort8N1(1));
  server_->Stop();
  std::uint8_t b = 0;
  EXPECT_EQ(ReadComPort(&b, 1), -3) << "the hang-up shows in the status query";
  CloseComPort();

  std::string why;
  ASSERT_TRUE(server_->Start(&why)) << why;
  const Outcome r = RunTool({"--port", "COM1", "--id", "7", "version"});
  EXPECT_EQ(r.code, kExitOk) << r.err << r.out;
}

// A server that is not there, and one that takes the connection but never
// negotiates.
class NetworkFaults : public ::testing::Test {};

TEST_F(NetworkFaults, NoServerIsAPortErrorAndASilentServerFailsAtTheLimit) {
  const int port = corvant::test::FreeTcpPort();
  ScopedDeviceMap map("COM1 rfc2217://127.0.0.1:" + std::to_string(port) + "\nCOM2 socket://[::1]:" +
                      std::to_string(port) + "\n");
  auto t0 = Clock::now();
  Outcome r = RunTool({"--port", "COM1", "--id", "2", "version"});
  EXPECT_EQ(r.code, kExitPort);
  EXPECT_TRUE(Has(r.err, "no connection to the serial device server")) << r.err;
  EXPECT_LT(MsSince(t0), kNetOpenLimitMs);
  r = RunTool({"--port", "COM2", "--id", "2", "version"});
  EXPECT_EQ(r.code, kExitPort) << r.err;
  r = RunTool({"--port", "rfc2217://127.0.0.1", "--id", "2", "version"});
  EXPECT_EQ(r.code, kExitUsage) << r.err;
  EXPECT_TRUE(Has(r.err, "no port: write HOST:PORT")) << r.err;

  // Listens and accepts, and says nothing.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  ASSERT_EQ(listen(listener, 4), 0);
  t0 = Clock::now();
  r = RunTool({"--port", "COM1", "--id", "2", "version"});
  const long ms = MsSince(t0);
  EXPECT_EQ(r.code, kExitPort);
  EXPECT_TRUE(Has(r.err, "no RFC 2217 negotiation within 3 s")) << r.err;
  EXPECT_GE(ms, kNetOpenLimitMs - 50);
  EXPECT_LT(ms, kNetOpenLimitMs + 2000);

  // Says a byte and nothing more: that is no refusal, and the byte is no reason.
  std::thread dripping([&] {
    std::vector<int> held;  // the first run's connection too, already closed by the tool
    for (int fd; (fd = accept(listener, nullptr, nullptr)) >= 0;) {
      [[maybe_unused]] const ssize_t n = write(fd, "1", 1);
      held.push_back(fd);
    }
    for (const int fd : held) close(fd);
  });
  r = RunTool({"--port", "COM1", "--id", "2", "version"});
  shutdown(listener, SHUT_RDWR);
  dripping.join();
  close(listener);
  EXPECT_EQ(r.code, kExitPort);
  EXPECT_TRUE(Has(r.err, "no RFC 2217 negotiation within 3 s (the server sent: 1)")) << r.err;
}

// A small RFC 2217 server of our own, for what ser2net cannot be made to do
// on demand: answer line settings with other values, report line errors,
// flood the line. It agrees to every option, answers each COM port command
// with `answer` (by default the value asked for), and hands every data byte
// it gets to `onData`, which may send.
class FakeServer {
 public:
  using Answer = std::function<std::vector<std::uint8_t>(std::uint8_t command,
                                                         const std::vector<std::uint8_t>& value)>;
  FakeServer(bool rfc2217, Answer answer, std::function<void(int fd)> onData)
      : rfc2217_(rfc2217), answer_(std::move(answer)), onData_(std::move(onData)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 4);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::string Url() const {
    return std::string(rfc2217_ ? "rfc2217" : "socket") + "://127.0.0.1:" + std::to_string(port_);
  }

  static void Send(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      if (rfc2217_)
        Send(fd, {telnet::kIac, telnet::kDo, 44, telnet::kIac, telnet::kWill, 0, telnet::kIac,
                  telnet::kDo, 0});
      telnet::Decoder decoder;
      while (!stop_) {
        pollfd q{fd, POLLIN, 0};
        if (poll(&q, 1, 20) <= 0) continue;
        std::uint8_t buf[512];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        std::vector<std::uint8_t> data;
        std::vector<telnet::Event> events;
        if (rfc2217_)
          decoder.Feed(buf, static_cast<std::size_t>(n), data, events);
        else
          data.assign(buf, buf + n);
        for (const auto& e : events) {
          if (e.kind != telnet::Event::Kind::Subnegotiation || e.payload.empty()) continue;
          const std::uint8_t command = e.payload[0];
          const std::vector<std::uint8_t> value(e.payload.begin() + 1, e.payload.end());
          if (command == telnet::kSetControl) continue;  // as servers often do
          std::vector<std::uint8_t> out;
          telnet::AppendComPort(out, static_cast<std::uint8_t>(command + telnet::kServerOffset),
                                answer_ ? answer_(command, value) : value);
          Send(fd, out);
        }
        if (!data.empty() && onData_) onData_(fd);
      }
      close(fd);
    }
  }

  bool rfc2217_;
  Answer answer_;
  std::function<void(int)> onData_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(NetworkFaults, LineSettingsTheServerWillNotTakeFailTheOpen) {
  // It answers every baud rate with 9600: the line is not what was asked for.
  FakeServer server(
      true,
      [](std::uint8_t command, const std::vector<std::uint8_t>& value) {
        return command == telnet::kSetBaudrate ? std::vector<std::uint8_t>{0, 0, 0x25, 0x80}
                                               : value;
      },
      nullptr);
  ScopedDeviceMap map("COM1 " + server.Url() + "\n");
  const Outcome r = RunTool({"--port", "COM1", "--id", "2", "version"});
  EXPECT_EQ(r.code, kExitPort);
  EXPECT_TRUE(Has(r.err, "refused the port: the server set other line settings")) << r.err;
}

TEST_F(NetworkFaults, LineErrorsTheServerReportsAreReadErrors) {
  // Every request is met with a framing error report, then a whole reply.
  FakeServer server(true, nullptr, [](int fd) {
    std::vector<std::uint8_t> out;
    telnet::AppendComPort(out, telnet::kNotifyLinestate + telnet::kServerOffset,
                          {telnet::kLineFraming});
    FakeServer::Send(fd, out);
  });
  ScopedDeviceMap map("COM1 " + server.Url() + "\n");
  ASSERT_TRUE(OpenComPort8N1(1)) << OpenFailureText(LastPortFailure().kind);
  const std::uint8_t request[] = {0x02, 0x30, 0x01, 0x10, 0xBC, 0x03};
  ASSERT_EQ(WriteComPort(request, sizeof request), 1);
  WaitComPort(1000);
  std::uint8_t b = 0;
  EXPECT_EQ(ReadComPort(&b, 1), -3);
  CloseComPort();
}

TEST_F(NetworkFaults, AServerThatFloodsTheLineGivesAFailedCommandNotAHang) {
  // 4 MiB of bytes that are no frame, for every request, on a raw port and
  // an RFC 2217 one (where they are half IACs to unescape).
  for (const bool rfc2217 : {false, true}) {
    FakeServer server(rfc2217, nullptr, [rfc2217](int fd) {
      const std::vector<std::uint8_t> junk(4 << 20, rfc2217 ? 0xFF : 0x55);
      FakeServer::Send(fd, junk);
    });
    ScopedDeviceMap map("COM1 " + server.Url() + "\n");
    const Outcome r = RunTool({"--port", "COM1", "--id", "2", "version"});
    EXPECT_TRUE(r.code == kExitReadError || r.code == kExitTimeout) << r.code << r.err;
  }
}

// A raw server that takes the connection and refuses the line only when
// the first request reaches it: its words and close come during the first
// exchange, never at the open. Every command says the server refused the
// port; a run over every port lists it as a port that did not open.
TEST_F(NetworkFaults, ARawServerThatRefusesAtTheFirstRequestIsAPortThatDidNotOpen) {
  sim::Options options;
  options.sets = sim::MakeChain({1});
  sim::Simulator answering(options);
  ASSERT_TRUE(answering.Start()) << answering.Error();
  FakeServer refuser(false, nullptr, [](int fd) {
    FakeServer::Send(fd, {'P', 'o', 'r', 't', ' ', 'b', 'u', 's', 'y', '\r', '\n'});
    shutdown(fd, SHUT_RDWR);
  });
  ScopedDeviceMap map("COM1 " + answering.SlavePath() + "\nCOM2 " + refuser.Url() + "\n");
  const std::string refused =
      "cannot open COM2 (" + refuser.Url() + "): the serial device server refused the port: Port busy";

  const struct {
    std::vector<std::string> args;
    const char* wrong;  // what the refusal was taken for before
  } cases[] = {
      {{"--port", "COM2", "scan", "--ids", "1-2"}, "the port was lost"},
      {{"--port", "COM2", "--id", "1", "version"}, "read error"},
      {{"--port", "COM2", "--id", "1", "get-ip"}, "read error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome r = RunTool(c.args);
    EXPECT_EQ(r.code, kExitPort) << r.err;
    EXPECT_TRUE(Has(r.err, "the serial device server refused the port: Port busy")) << r.err;
    EXPECT_FALSE(Has(r.err, c.wrong)) << r.err;
  }

  Outcome r = RunTool({"scan", "--all-ports", "--ids", "1-2"});
  EXPECT_EQ(r.code, kExitOk) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "COM2  " + refused + "\n")) << r.out;
  EXPECT_FALSE(Has(r.out, "COM2   1")) << "no rows for a port that did not open\n" << r.out;
  EXPECT_EQ(r.err, "");
  r = RunTool({"scan", "--all-ports", "--ids", "1-2", "--json"});
  const auto line = r.Json()["lines"][1];
  EXPECT_EQ(line["opened"], false) << line;
  EXPECT_EQ(line["exit"], kExitPort) << line;
  EXPECT_EQ(line["error"], refused) << line;
  EXPECT_FALSE(line.contains("sets")) << line;

  // Named with --port among others, it is the worst line: a port error.
  r = RunTool({"--port", "COM1", "--port", "COM2", "scan", "--ids", "1-2"});
  EXPECT_EQ(r.code, kExitPort) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "COM2: corvant: " + refused)) << r.err;
}

// Servers that accept and never say a word: network ports that never
// negotiate. They count the connections open at once, and `onAccept` hears
// the running count of accepts (a test acts there, at a known point).
class MuteServers {
 public:
  MuteServers(int count, std::function<void(int accepted)> onAccept = {})
      : onAccept_(std::move(onAccept)) {
    for (int i = 0; i < count; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      listen(fd, 8);
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      listeners_.push_back(fd);
      ports_.push_back(ntohs(a.sin_port));
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~MuteServers() {
    stop_ = true;
    thread_.join();
    for (const int fd : listeners_) close(fd);
  }
  std::string Url(std::size_t i) const {
    return "rfc2217://127.0.0.1:" + std::to_string(ports_[i]);
  }
  int MostAtOnce() const { return most_; }

 private:
  void Serve() {
    std::vector<int> open;
    int accepted = 0;
    while (!stop_) {
      std::vector<pollfd> fds;
      for (const int fd : listeners_) fds.push_back({fd, POLLIN, 0});
      for (const int fd : open) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (i < listeners_.size()) {
          const int fd = accept(fds[i].fd, nullptr, nullptr);
          if (fd < 0) continue;
          open.push_back(fd);
          most_ = std::max<int>(most_, static_cast<int>(open.size()));
          if (onAccept_) onAccept_(++accepted);
          continue;
        }
        std::uint8_t buf[256];
        if (recv(fds[i].fd, buf, sizeof buf, 0) > 0) continue;  // its offers, unanswered
        close(fds[i].fd);
        open.erase(std::find(open.begin(), open.end(), fds[i].fd));
      }
    }
    for (const int fd : open) close(fd);
  }

  std::function<void(int)> onAccept_;
  std::vector<int> listeners_;
  std::vector<int> ports_;
  std::atomic<int> most_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Every port of the map, each in its own worker: answering and silent
// lines, five servers that never negotiate, a missing device and a busy
// one. The five opens wait out their limit side by side, and every port
// that would not open is listed with why without failing the census.
TEST(AllPorts, EveryPortIsOpenedInItsOwnWorkerAndThoseThatWillNotAreListed) {
  sim::Options one, other, held;
  one.sets = sim::MakeChain({1});
  other.sets = sim::MakeChain({5});  // nothing answers IDs 1-2 there
  sim::Simulator answering(one), silent(other), busy(held);
  ASSERT_TRUE(answering.Start() && silent.Start() && busy.Start());
  MuteServers mute(5);
  std::string map = "COM1 " + answering.SlavePath() + "\nCOM2 " + silent.SlavePath() + "\n";
  for (int i = 0; i < 5; ++i) map += "COM" + std::to_string(3 + i) + " " + mute.Url(i) + "\n";
  map += "COM8 /dev/corvant-no-such-device\nCOM9 " + busy.SlavePath() + "\n";
  ScopedDeviceMap scoped(map);
  const int holder = ::open(busy.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

  const Outcome r = RunTool({"scan", "--all-ports", "--ids", "1-2", "--json"});
  ::close(holder);
  EXPECT_EQ(r.code, kExitOk) << r.out << r.err;
  const auto j = r.Json();
  ASSERT_EQ(j["lines"].size(), 9u) << r.out;
  EXPECT_EQ(j["lines"][0]["answering"], 1);
  EXPECT_EQ(j["lines"][1]["exit"], kExitTimeout) << "the line's own status stays";
  EXPECT_FALSE(j["lines"][1].contains("opened"));
  for (int i = 2; i < 7; ++i) {
    EXPECT_EQ(j["lines"][i]["opened"], false);
    EXPECT_EQ(j["lines"][i]["exit"], kExitPort);
    EXPECT_TRUE(Has(j["lines"][i]["error"], "no RFC 2217 negotiation within 3 s")) << j["lines"][i];
  }
  EXPECT_TRUE(Has(j["lines"][7]["error"], "device missing")) << j["lines"][7];
  EXPECT_TRUE(Has(j["lines"][8]["error"], "busy: another program holds the port")) << j["lines"][8];
  EXPECT_EQ(mute.MostAtOnce(), 5) << "the opens waited one after another";
  EXPECT_TRUE(busy.Requests().empty());
}

// Ctrl-C while five opens wait for a negotiation that never comes: the
// stop is armed at the fifth accept, so every open is under way when it
// comes, and each gives up at once instead of at its limit.
TEST(AllPorts, CtrlCStopsTheOpensInProgress) {
  sim::Options one;
  one.sets = sim::MakeChain({1});
  sim::Simulator answering(one);
  ASSERT_TRUE(answering.Start());
  MuteServers mute(5, [](int accepted) {
    if (accepted == 5) RequestStop();
  });
  std::string map = "COM1 " + answering.SlavePath() + "\n";
  for (int i = 0; i < 5; ++i) map += "COM" + std::to_string(3 + i) + " " + mute.Url(i) + "\n";
  ScopedDeviceMap scoped(map);

  const Outcome r = RunTool({"scan", "--all-ports", "--ids", "1-2"});
  EXPECT_EQ(r.code, kExitInterrupted) << r.out << r.err;
  for (int i = 0; i < 5; ++i) {
    const std::string com = "COM" + std::to_string(3 + i);
    const std::string row = com + "  " + com + " (" + mute.Url(i) + ") not opened: stopped by Ctrl-C";
    EXPECT_TRUE(Has(r.out, row)) << r.out;
  }
  EXPECT_FALSE(Has(r.out + r.err, "within 3 s")) << r.out << r.err;
}

// Nothing to open at all: said, exit 3; every port still listed.
TEST(AllPorts, NoPortThatOpensIsAPortError) {
  ScopedDeviceMap scoped("COM1 /dev/corvant-no-such-device\nCOM2 /dev/corvant-none-either\n");
  const Outcome r = RunTool({"scan", "--all-ports"});
  EXPECT_EQ(r.code, kExitPort);
  EXPECT_TRUE(Has(r.out, "COM1  cannot open COM1 (/dev/corvant-no-such-device): device missing"))
      << r.out;
  EXPECT_EQ(r.err, "corvant: --all-ports: no port of the map opens now\n");
}

}  // namespace
}  // namespace corvant::cli::test
