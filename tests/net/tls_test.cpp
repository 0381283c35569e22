// Serial lines over TLS: ser2net's ssl gensio in front of the simulator,
// with certificates the test makes, and every check failing on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "../cli/cli_fixture.h"
#include "platform/comm.h"
#include "support/certs.h"
#include "support/ser2net.h"
#include "tools/cli/exit_codes.h"

namespace corvant::cli::test {
namespace {

using Clock = std::chrono::steady_clock;
using corvant::test::CertFiles;
using corvant::test::MakeCert;
using corvant::test::Ser2net;
using corvant::test::Ser2netPort;
using corvant::test::ScopedDeviceMap;

long MsSince(Clock::time_point t0) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// A fingerprint as ssh-keygen prints one: "SHA256:" and unpadded base64.
std::string Base64Pin(const std::string& hex) {
  static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "SHA256:";
  unsigned value = 0;
  int bits = 0;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    value = (value << 8) | static_cast<unsigned>(std::stoul(hex.substr(i, 2), nullptr, 16));
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kB64[(value >> bits) & 63];
    }
  }
  if (bits > 0) out += kB64[(value << (6 - bits)) & 63];
  return out;
}

// The ports ser2net serves, by what each case needs of the server.
enum Server {
  kGood, kWrongName, kExpired, kPlain, kClientAuth, kRawGood, kRawPlain, kRawClientAuth, kServers
};

// One simulator and one ser2net for the whole suite: each case opens one
// port at a time, and starting them per case would cost most of the time.
class OverTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Ser2net::Installed()) return;
    dir_ = new TempDir;
    ca_ = MakeCert(dir_->File("ca"), {"Corvant test CA", {}, {}, -1, 30, true});
    otherCa_ = MakeCert(dir_->File("other-ca"), {"Another CA", {}, {}, -1, 30, true});
    good_ = MakeCert(dir_->File("good"), {"localhost", {"localhost"}, {"127.0.0.1"}}, &ca_);
    wrong_ = MakeCert(dir_->File("wrong"), {"ds.example", {"ds.example"}, {"10.9.9.9"}}, &ca_);
    const CertFiles expired = MakeCert(
        dir_->File("expired"), {"localhost", {"localhost"}, {"127.0.0.1"}, -30, -1}, &ca_);
    const CertFiles clientCa = MakeCert(dir_->File("client-ca"), {"Client CA", {}, {}, -1, 30, true});
    client_ = MakeCert(dir_->File("client"), {"technician"}, &clientCa);
    stranger_ = MakeCert(dir_->File("stranger"), {"technician"}, &otherCa_);

    // ser2net checks a client's certificate against its user's allowed
    // certificates (the user is the certificate's common name): there, the
    // CA that issues the technicians' certificates.
    const std::string auth = dir_->File("auth");
    std::filesystem::create_directories(auth + "/technician/allowed_certs");
    std::filesystem::copy_file(clientCa.cert, auth + "/technician/allowed_certs/" + clientCa.hashName);

    // A simulator for each port: ser2net takes a while after a close to
    // let go of a device, and one device behind two ports would be busy.
    std::vector<std::string> devs;
    for (int i = 0; i < kServers; ++i) {
      sim::Options options;
      options.sets = sim::MakeChain({2, 5, 7});
      sims_[i] = new sim::Simulator(std::move(options));
      if (!sims_[i]->Start()) return;
      devs.push_back(sims_[i]->SlavePath());
    }
    const auto ssl = [](const CertFiles& c) { return "key=" + c.key + ",cert=" + c.cert; };
    server_ = new Ser2net({{true, devs[kGood], 0, ssl(good_)},
                           {true, devs[kWrongName], 0, ssl(wrong_)},
                           {true, devs[kExpired], 0, ssl(expired)},
                           {true, devs[kPlain], 0, ""},
                           {true, devs[kClientAuth], 0, ssl(good_) + ",clientauth", auth},
                           {false, devs[kRawGood], 0, ssl(good_)},
                           {false, devs[kRawPlain], 0, ""},
                           {false, devs[kRawClientAuth], 0, ssl(good_) + ",clientauth", auth}});
    std::string why;
    if (!server_->Start(&why)) startProblem_ = why;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    for (sim::Simulator*& sim : sims_) {
      delete sim;
      sim = nullptr;
    }
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!Ser2net::Installed()) GTEST_SKIP() << "no ser2net (scripts/install-deps)";
    ASSERT_TRUE(server_) << "a simulator did not start";
    ASSERT_TRUE(startProblem_.empty()) << startProblem_;
  }
  void TearDown() override { CloseComPort(); }

  // "rfc2217+tls://127.0.0.1:PORT" with `query`; `scheme` for the others.
  static std::string Url(Server s, const std::string& query,
                         const std::string& scheme = "rfc2217+tls", const std::string& host = "127.0.0.1") {
    return scheme + "://" + host + ":" + std::to_string(server_->Port(s)) + query;
  }
  static std::string Ca(const CertFiles& c) { return "?ca=" + c.cert; }

  static TempDir* dir_;
  static CertFiles ca_, otherCa_, good_, wrong_, client_, stranger_;
  static sim::Simulator* sims_[kServers];
  static Ser2net* server_;
  static std::string startProblem_;
};

TempDir* OverTls::dir_ = nullptr;
CertFiles OverTls::ca_, OverTls::otherCa_, OverTls::good_, OverTls::wrong_,
    OverTls::client_,
    OverTls::stranger_;
sim::Simulator* OverTls::sims_[kServers] = {};
Ser2net* OverTls::server_ = nullptr;
std::string OverTls::startProblem_;

// A good chain and name carry every command: version, an address set and
// read back, a wall applied; by address and by name, RFC 2217 and raw.
TEST_F(OverTls, AGoodChainAndNameWorkEndToEnd) {
  const std::string port = Url(kGood, Ca(ca_));
  Outcome r = RunTool({"--port", port, "--id", "5", "version", "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err << r.out;
  EXPECT_EQ(r.Json()["version"], sims_[kGood]->State(1).version);
  EXPECT_EQ(r.err, "");

  r = RunTool({"--port", port, "--id", "7", "set-ip", "--ip", "10.20.30.47", "--mask",
               "255.255.255.0", "--gateway", "10.20.30.1", "--dns0", "10.20.30.2", "--dns1",
               "10.20.30.3", "--yes"});
  ASSERT_EQ(r.code, kExitOk) << r.err << r.out;
  r = RunTool({"--port", port, "--id", "7", "get-ip", "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.Json()["network"]["ip"], "10.20.30.47") << r.out;

  TempDir work;
  const std::string plan = work.File("plan.json");
  r = RunTool({"plan", "--base", "192.168.40.21", "--mask", "255.255.255.0", "--gateway",
               "192.168.40.1", "--dns0", "192.168.40.2", "--dns1", "192.168.40.3", "--ids", "2,5,7",
               "-o", plan});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  r = RunTool({"--port", Url(kGood, Ca(ca_), "rfc2217+tls", "localhost"), "apply", plan});
  ASSERT_EQ(r.code, kExitOk) << r.err << r.out;
  EXPECT_EQ(sims_[kGood]->State(2).network, Octets("192.168.40.23", "255.255.255.0", "192.168.40.1",
                                           "192.168.40.2", "192.168.40.3"));

  r = RunTool({"--port", Url(kRawGood, Ca(ca_), "socket+tls"), "--id", "2", "version", "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err << r.out;
  EXPECT_EQ(r.Json()["version"], sims_[kRawGood]->State(0).version);
}

// The map's names, `ports` and a site file take TLS ports as they take
// any other: a site planned on a TLS URL (its '=' in the options and all)
// is applied over TLS, and an insecure port warns in `ports` too.
TEST_F(OverTls, TheMapPortsAndASiteFileTakeTlsPorts) {
  const std::string checked = Url(kGood, Ca(ca_)), insecure = Url(kWrongName, "?insecure");
  ScopedDeviceMap map("COM1 " + checked + "\nCOM2 " + insecure + "\n");
  Outcome r = RunTool({"ports", "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const auto ports = r.Json()["ports"];
  ASSERT_EQ(ports.size(), 2u) << r.out;
  EXPECT_EQ(ports[0]["canOpen"], true) << r.out;
  EXPECT_EQ(ports[1]["canOpen"], true) << r.out;
  EXPECT_FALSE(ports[0].contains("warning"));
  EXPECT_TRUE(Has(r.err, "corvant: warning: COM02: insecure")) << r.err;
  EXPECT_FALSE(Has(r.err, "COM01")) << r.err;

  r = RunTool({"--port", "COM1", "--id", "5", "version"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  r = RunTool({"--port", "COM2", "--id", "5", "version"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_TRUE(Has(r.err, "corvant: warning: COM2: insecure")) << r.err;

  TempDir work;
  const std::string site = work.File("site.json");
  r = RunTool({"plan", "--base", "192.168.50.21", "--mask", "255.255.255.0", "--gateway",
               "192.168.50.1", "--dns0", "192.168.50.2", "--dns1", "192.168.50.3", "--site",
               Url(kRawGood, Ca(ca_), "socket+tls") + "=2,5", "-o", site});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  r = RunTool({"apply", site});
  ASSERT_EQ(r.code, kExitOk) << r.err << r.out;
  EXPECT_EQ(sims_[kRawGood]->State(1).network,
            Octets("192.168.50.22", "255.255.255.0", "192.168.50.1", "192.168.50.2", "192.168.50.3"));
}

// Each check that fails refuses the open at once, in its own words, with
// what the server presented; and what a pin alone, a client certificate
// or insecure lets through.
TEST_F(OverTls, EachCheckFailsFastWithItsOwnMessage) {
  const std::string wrongPin = "?pin=sha256:" + std::string(64, '0');
  struct Case {
    std::string name, port;
    std::vector<std::string> said;  // empty: the command works
  };
  const std::string presented = "CN=localhost,O=Corvant tests, sha256:" + good_.sha256;
  const std::vector<Case> cases = {
      {"wrong name", Url(kWrongName, Ca(ca_)),
       {"TLS: name check failed: the certificate is not for 127.0.0.1", "CN=ds.example"}},
      {"wrong name by name", Url(kWrongName, Ca(ca_), "rfc2217+tls", "localhost"),
       {"name check failed: the certificate is not for localhost"}},
      {"unknown CA", Url(kGood, Ca(otherCa_)),
       {"chain check failed: no CA in " + otherCa_.cert + " issued the certificate", presented}},
      {"no CA file: the system's store", Url(kGood, ""),
       {"chain check failed: no CA of the system's store issued the certificate"}},
      {"expired", Url(kExpired, Ca(ca_)), {"chain check failed: the certificate has expired"}},
      {"wrong pin", Url(kGood, wrongPin),
       {"pin check failed: the server's certificate is not sha256:0000", presented}},
      {"wrong pin with a good CA", Url(kGood, Ca(ca_) + "&" + wrongPin.substr(1)),
       {"pin check failed"}},
      {"plain server behind a TLS URL", Url(kPlain, Ca(ca_)),
       {"the server does not speak TLS", "is it a plain port? write rfc2217:// or socket://"}},
      {"plain raw server behind a TLS URL", Url(kRawPlain, Ca(ca_), "socket+tls"),
       {"TLS: ", "is it a plain port? write rfc2217:// or socket://"}},
      {"TLS server behind a plain URL", Url(kGood, "", "rfc2217"),
       {"the server speaks TLS: write rfc2217+tls://"}},
      {"TLS raw server behind a plain URL", Url(kRawGood, "", "socket"),
       {"the server speaks TLS"}},
      {"no client certificate", Url(kClientAuth, Ca(ca_)),
       {"TLS: the server ended the session: the server asked for a client certificate and none "
        "was given: give cert= and key="}},
      // A raw port opens before the server has judged the client: the
      // first exchange ends the session, and that is said as a port error.
      {"no client certificate on a raw port", Url(kRawClientAuth, Ca(ca_), "socket+tls"),
       {"TLS: the server ended the session"}},
      {"a client certificate it does not let in",
       Url(kClientAuth, Ca(ca_) + "&cert=" + stranger_.cert + "&key=" + stranger_.key),
       {"TLS: the server ended the session: the server asked for a client certificate and closed "
        "after this one"}},
      {"the pin alone, whatever the name", Url(kWrongName, "?pin=sha256:" + wrong_.sha256), {}},
      {"the pin in ssh's base64", Url(kGood, "?pin=" + Base64Pin(good_.sha256)), {}},
      {"a client certificate it trusts",
       Url(kClientAuth, Ca(ca_) + "&cert=" + client_.cert + "&key=" + client_.key), {}},
      {"a client certificate it trusts on a raw port",
       Url(kRawClientAuth, Ca(ca_) + "&cert=" + client_.cert + "&key=" + client_.key,
           "socket+tls"),
       {}},
      {"insecure", Url(kWrongName, "?insecure"), {}},
      // This machine's files: said as such, not as the server's refusal.
      {"a CA file that is not there", Url(kGood, "?ca=/nonexistent/ca.pem"),
       {"cannot open", "TLS: cannot read the CA file /nonexistent/ca.pem: No such file"}},
      {"a CA file that holds no certificate", Url(kGood, "?ca=" + good_.key),
       {"cannot open", "TLS: cannot read the CA file " + good_.key}},
      {"a key that is not the certificate's",
       Url(kClientAuth, Ca(ca_) + "&cert=" + client_.cert + "&key=" + stranger_.key),
       {"TLS: the client key " + stranger_.key + " is not the certificate's"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.port);
    const auto t0 = Clock::now();
    const Outcome r = RunTool({"--port", c.port, "--id", "2", "version"});
    const long ms = MsSince(t0);
    if (c.said.empty()) {
      EXPECT_EQ(r.code, kExitOk) << r.err << r.out;
    } else {
      EXPECT_EQ(r.code, kExitPort) << r.err << r.out;
      EXPECT_LT(ms, 3000) << "fails fast";
      for (const std::string& part : c.said) EXPECT_TRUE(Has(r.err, part)) << r.err;
      EXPECT_EQ(Has(r.err, "the serial device server refused the port"),
                !Has(c.said[0], "cannot open") && !Has(c.said[0], "client key"))
          << r.err;
    }
    // Only insecure warns, and on every run.
    EXPECT_EQ(Has(r.err, "warning: " + c.port + ": insecure: the server's certificate is not checked"),
              c.name == "insecure")
        << r.err;
    CloseComPort();
  }
}

}  // namespace
}  // namespace corvant::cli::test
