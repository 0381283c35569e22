// The form on ports behind ser2net: the list shows them with their URL, and
// representative commands (the ones that carry 0xFF bytes among them) run
// through an RFC 2217 port and a raw TCP port as through a local one.
#include <stdlib.h>

#include <filesystem>

#include "form_fixture.h"
#include "link/frames.h"
#include "link/link.h"
#include "platform/tls.h"
#include "support/certs.h"
#include "support/pty_port.h"
#include "support/ser2net.h"
#include "tools/sim/simulator.h"

namespace corvant::form::test {
namespace {

using corvant::test::Bytes;
using corvant::test::Ser2net;
using corvant::test::Ser2netPort;
using Handler = void (MainForm::*)();

// Position ties the parts together: sims_[0] sits behind server_->Url(0), which the map calls
// COM1, and sims_[1] behind Url(1), called COM2. One number in the test therefore picks both the
// port and the simulator that must see its requests.
class NetworkFormTest : public FormTest {
 public:
  void SetUp() override {
    FormTest::SetUp();
    if (!Ser2net::Installed()) GTEST_SKIP() << "no ser2net (scripts/install-deps)";
    sim::Options options;
    options.sets = sim::MakeChain({1, 3});
    for (auto& s : sims_) {
      s = std::make_unique<sim::Simulator>(options);
      ASSERT_TRUE(s->Start()) << s->Error();
    }
    server_ = std::make_unique<Ser2net>(std::vector<Ser2netPort>{
        {true, sims_[0]->SlavePath()}, {false, sims_[1]->SlavePath()}});
    std::string why;
    ASSERT_TRUE(server_->Start(&why)) << why;
    // The map must stand before Build, whose FormCreate fills the port list from it. COM1 and COM2
    // here show up there as COM01 and COM02.
    map_ = std::make_unique<corvant::test::ScopedDeviceMap>("COM1 " + server_->Url(0) +
                                                            "\nCOM2 " + server_->Url(1) + "\n");
    Build();
  }
  // Undoes SetUp in reverse: the window and the port go while the server still runs, and the
  // server goes before the simulators whose paths it was given. It also runs after a skip or a
  // failed start, when the pointers not yet set are null and resetting them does nothing.
  void TearDown() override {
    FormTest::TearDown();
    map_.reset();
    server_.reset();
    for (auto& s : sims_) s.reset();
  }

  std::unique_ptr<sim::Simulator> sims_[2];
  std::unique_ptr<Ser2net> server_;
  std::unique_ptr<corvant::test::ScopedDeviceMap> map_;
};

TEST_F(NetworkFormTest, ListsTheNetworkPortsWithTheirUrlAndRunsCommandsThroughBoth) {
  PlainSelector& list = W().List("Comport_select");
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.items[0].hint, server_->Url(0));
  EXPECT_EQ(list.items[1].hint, server_->Url(1));

  // The rows run in order on one window, so what a command leaves in the fields carries over to
  // the next: the set must stay below the get that fills its fields.
  const struct {
    const char* name;
    Handler handler;
    Frame request;
    const char* status;
  } commands[] = {
      {"version", &MainForm::checkVersionClick, Bytes("02 30 01 10 BC 03"), "CHECK THE VERSION..."},
      {"get tcp/ip (mask 255.255.255.0 back)", &MainForm::getIPClick, Bytes("02 31 02 10 00 BA 03"),
       "GET THE TCP/IP INFORMATION VALUES(IP)..."},
      // The fields hold what the get read: the module's settings, mask and all.
      {"set tcp/ip (0xFF bytes out)", &MainForm::setIPClick,
       BuildNetworkSetRequest(1, sim::DefaultNetwork()),
       "SET THE TCP/IP INFORMATION VALUES(IP)..."},
      {"get mac", &MainForm::getMACClick, Bytes("02 33 01 10 B9 03"),
       "GET THE TCP/IP INFORMATION VALUES(MAC)..."},
      {"get adjust", &MainForm::getAdjustClick, Bytes("02 52 01 11 99 03"),
       "GET DE-EMPHASIS/EQUALIZTION DATA..."},
      {"default tcp/ip", &MainForm::defaultIPClick, Bytes("02 32 01 10 BA 03"),
       "SET THE TCP/IP INFORMATION DEFAULT VALUES(IP)..."},
  };
  for (int port = 0; port < 2; ++port) {
    SCOPED_TRACE(server_->Url(static_cast<std::size_t>(port)));
    Choose("Comport_select", port == 0 ? "COM01" : "COM02");
    W().Radio("rbComOpen").Click();
    ASSERT_TRUE(W().Radio("rbComOpen").Checked()) << Bar();
    for (const auto& c : commands) {
      SCOPED_TRACE(c.name);
      // Empties the record, so that the size check counts this command's frames alone: one passes,
      // while none or a second stops the test before requests[0] is read.
      sims_[port]->ClearRecord();
      (F().*c.handler)();
      EXPECT_EQ(Bar(), c.status);
      const auto requests = sims_[port]->Requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0], c.request);
    }
    // The get read the mask's 0xFF bytes back whole into the fields.
    EXPECT_EQ(W().Field("Mask0").Text(), "255");
    EXPECT_EQ(W().Field("Mask2").Text(), "255");
    // Close unchecks its partner, rbComOpen. A radio raises its click only on going from unchecked
    // to checked, so an Open left checked would ignore the click of the next pass.
    W().Radio("rbComClose").Click();
  }
}

// A TLS port in the map is listed and worked like the others; one opened
// with insecure says in its hints, on every open, that nothing is checked.
TEST_F(FormTest, ATlsPortRunsCommandsAndAnInsecureOneWarnsOnEachOpen) {
  if (!Ser2net::Installed()) GTEST_SKIP() << "no ser2net (scripts/install-deps)";
  // mkdtemp writes over the six X's in place, so dir then names the new directory.
  std::string dir = ::testing::TempDir() + "corvant-tls-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const auto ca = corvant::test::MakeCert(dir + "/ca", {"CA", {}, {}, -1, 30, true});
  const auto cert = corvant::test::MakeCert(dir + "/server", {"localhost", {}, {"127.0.0.1"}}, &ca);
  sim::Options options;
  options.sets = sim::MakeChain({1, 3});
  sim::Simulator sim(options);
  ASSERT_TRUE(sim.Start()) << sim.Error();
  Ser2net server(
      std::vector<Ser2netPort>{{true, sim.SlavePath(), 0, "key=" + cert.key + ",cert=" + cert.cert}});
  std::string why;
  ASSERT_TRUE(server.Start(&why)) << why;
  // Both entries lead to the same server and simulator and differ only in the query, so a
  // difference in the hints comes from the map entry.
  const std::string checked = server.Url(0) + "?ca=" + ca.cert;
  const std::string insecure = server.Url(0) + "?insecure";
  corvant::test::ScopedDeviceMap map("COM1 " + checked + "\nCOM2 " + insecure + "\n");
  Build();
  PlainSelector& list = W().List("Comport_select");
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.items[0].hint, checked);
  EXPECT_EQ(list.items[1].hint, insecure + "\n" + tls::kInsecureWarning);
  // COM02 comes twice to show that a second open warns again; COM01 shows that a checked port
  // leaves the hint empty.
  for (const char* name : {"COM01", "COM02", "COM02"}) {
    SCOPED_TRACE(name);
    Choose("Comport_select", name);
    W().Radio("rbComOpen").Click();
    ASSERT_TRUE(W().Radio("rbComOpen").Checked()) << Bar() << W().Radio("rbComOpen").Hint();
    EXPECT_EQ(W().Radio("rbComOpen").Hint(),
              std::string(name) == "COM02" ? tls::kInsecureWarning : "");
    sim.ClearRecord();
    F().checkVersionClick();
    EXPECT_EQ(Bar(), "CHECK THE VERSION...");
    EXPECT_EQ(sim.Requests().size(), 1u);
    // Closes while server and sim still exist: they are locals, gone before TearDown runs.
    W().Radio("rbComClose").Click();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvant::form::test
