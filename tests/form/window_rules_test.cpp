// The form's rules without a toolkit: start-up, the control states around
// the connection, the top bar, the message bar, the port list, Open and
// Close, the Global ID, and the guard around the handlers.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "form_fixture.h"
#include "support/pty_port.h"
#include "support/scripted_comm.h"
#include "tools/sim/simulator.h"

namespace corvant::form::test {
namespace {

using corvant::test::PtyPort;
using corvant::test::ScopedDeviceMap;

// True when nobody holds the device: our own open must have been closed.
bool DeviceFree(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the terminal from
  // becoming the test's controlling one. The flock below belongs to this new open file
  // description, not to the process, so it also collides with a lock that the form itself still
  // holds in this same process.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // LOCK_NB answers at once instead of waiting for the holder. A lock won here is only a probe:
  // the close that follows drops it again. A path that cannot be opened at all has already counted
  // as not free.
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Another process holding the device, as a second program would.
class OtherHolder {
 public:
  explicit OtherHolder(const std::string& path) {
    // Two pipes keep the processes in step: the child sends one byte on `ready` with the result of
    // its lock attempt, then blocks on `release` until the parent's write end closes. If a pipe
    // cannot be made, the members keep their defaults, so Held() is false and the destructor does
    // nothing.
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    // The child first closes its inherited copy of release[1]. While it kept that write end open,
    // its read on release[0] would never see end of file, and the destructor's waitpid would hang.
    if (pid_ == 0) {
      ::close(release[1]);
      ::close(ready[0]);
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      const char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(release[0], &c, 1);  // until the parent lets go
      // _exit skips the exit handlers and the stdio buffers copied from the test process by fork,
      // which would otherwise run or print twice. The end of the process also closes the device
      // and so drops its lock.
      _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = '0';
    // The read blocks until the child has tried the lock, so the outcome is settled when the
    // constructor returns. If fork failed, the last write end of `ready` is already closed, the
    // read returns 0 and held_ stays false.
    held_ = read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
  }
  ~OtherHolder() {
    // The pipe must close before the wait: its end of file is what lets the child leave its read.
    // In the other order waitpid would wait for a child that waits for this process.
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool Held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// A file standing in for a device of a group: what the advice looks at.
class DeviceFile {
 public:
  explicit DeviceFile(gid_t group) {
    char path[] = "/tmp/corvant-device-XXXXXX";
    const int fd = mkstemp(path);
    // Copied only after mkstemp, which writes the real name over the XXXXXX in place.
    path_ = path;
    if (fd >= 0) {
      // A uid of -1 leaves the owner alone and changes the group only. Without privileges this
      // succeeds just for groups the user belongs to, so Ok() tells the test whether it can run
      // here at all.
      ok_ = fchown(fd, static_cast<uid_t>(-1), group) == 0;
      ::close(fd);
    }
  }
  bool Ok() const { return ok_; }
  ~DeviceFile() { ::unlink(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

// PortHandle holds one of two marker values or a real handle. Whatever is neither kPortNeverOpened
// nor kPortClosed counts as Open, so a failed or finished open must leave kPortClosed behind to be
// told from a live line.
enum class Port { NeverOpened, Closed, Open };
Port PortState() {
  if (PortHandle == kPortNeverOpened) return Port::NeverOpened;
  return PortHandle == kPortClosed ? Port::Closed : Port::Open;
}

// One column of the control-state table.
struct Controls {
  bool openChecked, closeChecked, radiosEnabled, portListEnabled, resultPanelEnabled,
      commandButtonsEnabled, topBarEnabled, memosEmpty;
  std::string bar;
  Port port;
  // The defaulted comparison takes in every field, so a field added to the struct is compared
  // without further work. It must still be added by hand to Read(), where the order counts, and to
  // the stream operator.
  bool operator==(const Controls&) const = default;
};

// The test framework prints both sides of a failed EXPECT_EQ through this operator. The quotes
// around the bar make the start-up text of three blanks distinguishable from an emptied bar.
std::ostream& operator<<(std::ostream& os, const Controls& c) {
  return os << "open " << c.openChecked << " close " << c.closeChecked << " radios "
            << c.radiosEnabled << " list " << c.portListEnabled << " Panel7 "
            << c.resultPanelEnabled << " buttons " << c.commandButtonsEnabled << " top "
            << c.topBarEnabled << " memosEmpty " << c.memosEmpty << " bar '" << c.bar << "' port "
            << static_cast<int>(c.port);
}

class WindowRulesTest : public FormTest {
 protected:
  // Takes a snapshot of the window in which one member speaks for its group, such as rbComOpen for
  // both radios; the checks at the top confirm that the group agrees. They are EXPECTs because an
  // ASSERT returns without a value, which a function returning Controls cannot do.
  Controls Read() {
    PlainWindow& w = W();
    // The seven buttons and the radio pair always move together.
    for (Switchable* b : F().Controls().CommandButtons())
      EXPECT_EQ(b->Enabled(), w.CommandButtonsEnabled());
    EXPECT_EQ(w.Radio("rbComOpen").Enabled(), w.Radio("rbComClose").Enabled());
    EXPECT_EQ(w.Button("sbClear").Enabled(), w.Button("sbClose").Enabled());
    // These values are matched to the fields of Controls by position. The first eight are all
    // bool, so swapping two of them would compile and silently compare the wrong controls.
    return {w.Radio("rbComOpen").Checked(),
            w.Radio("rbComClose").Checked(),
            w.Radio("rbComOpen").Enabled(),
            w.List("Comport_select").Enabled(),
            w.Panel("Panel7").Enabled(),
            w.CommandButtonsEnabled(),
            w.Button("sbClose").Enabled(),
            w.Memo("oRead").Text().empty() && w.Memo("mRead").Text().empty() &&
                w.Memo("tRead").Text().empty(),
            Bar(),
            PortState()};
  }

  // Gives each memo and the bar some text, so that a later check for emptiness proves something
  // was cleared and not merely never written.
  void FillMemosAndBar() {
    W().Memo("oRead").SetText("tx\n");
    W().Memo("mRead").SetText("rx\n");
    W().Memo("tRead").SetText("result\n");
    F().ShowStatus("busy");
  }
};

TEST_F(WindowRulesTest, EveryColumnOfTheStateTable) {
  const std::string kBlanks = "   ";
  struct Column {
    const char* name;
    bool missingDevice;
    std::function<void()> act;
    Controls expected;
  };
  // The lambdas only store what to do; nothing is built until the loop calls act(), after that
  // row's port and map exist. Expected values are absolute states, not changes from the row
  // before.
  const Column columns[] = {
      {"constructor",
       false,
       [&] { Build(false); },
       {.openChecked = false, .closeChecked = false, .radiosEnabled = true, .portListEnabled = true,
        .resultPanelEnabled = true, .commandButtonsEnabled = false, .topBarEnabled = true,
        .memosEmpty = true, .bar = kBlanks, .port = Port::NeverOpened}},
      {"FormCreate",
       false,
       [&] { Build(); },
       {.openChecked = false, .closeChecked = true, .radiosEnabled = true, .portListEnabled = true,
        .resultPanelEnabled = false, .commandButtonsEnabled = false, .topBarEnabled = true,
        .memosEmpty = true, .bar = kBlanks, .port = Port::NeverOpened}},
      {"Open succeeded",
       false,
       [&] {
         Build();
         // After a successful Open the radio stays checked while the port is expected Closed: Open
         // tries the device and lets it go. The line is held only from BeginCommand on, as the
         // rows further down show with Port::Open.
         OpenPort();
       },
       {.openChecked = true, .closeChecked = false, .radiosEnabled = true, .portListEnabled = false,
        .resultPanelEnabled = true, .commandButtonsEnabled = true, .topBarEnabled = true,
        .memosEmpty = true, .bar = kBlanks, .port = Port::Closed}},
      {"Open failed",
       true,
       [&] {
         Build();
         // The port ends as Closed, not NeverOpened: even a failed attempt moves PortHandle off
         // its starting value. The radio falls back to Close, and the port list stays enabled so
         // that another port can be chosen.
         OpenPort();
       },
       {.openChecked = false, .closeChecked = true, .radiosEnabled = true, .portListEnabled = true,
        .resultPanelEnabled = false, .commandButtonsEnabled = false, .topBarEnabled = true,
        .memosEmpty = true, .bar = kBlanks, .port = Port::Closed}},
      {"Close",
       false,
       [&] {
         Build();
         OpenPort();
         W().Radio("rbComClose").Click();
       },
       {.openChecked = false, .closeChecked = true, .radiosEnabled = true, .portListEnabled = true,
        .resultPanelEnabled = false, .commandButtonsEnabled = false, .topBarEnabled = true,
        .memosEmpty = true, .bar = kBlanks, .port = Port::Closed}},
      {"BeginCommand",
       false,
       [&] {
         Build();
         OpenPort();
         FillMemosAndBar();
         F().BeginCommand();
       },
       {.openChecked = true, .closeChecked = false, .radiosEnabled = false,
        .portListEnabled = false, .resultPanelEnabled = true, .commandButtonsEnabled = false,
        .topBarEnabled = true, .memosEmpty = true, .bar = "", .port = Port::Open}},
      {"EndCommand, Open",
       false,
       [&] {
         Build();
         OpenPort();
         F().BeginCommand();
         // BeginCommand leaves the top bar enabled, so these two buttons are switched off by hand.
         // Only then does topBarEnabled = true show that EndCommand itself switches them on again.
         W().Button("sbClose").SetEnabled(false);
         W().Button("sbClear").SetEnabled(false);
         F().EndCommand();
       },
       {.openChecked = true, .closeChecked = false, .radiosEnabled = true, .portListEnabled = false,
        .resultPanelEnabled = true, .commandButtonsEnabled = true, .topBarEnabled = true,
        .memosEmpty = true, .bar = "", .port = Port::Open}},
      {"EndCommand, Close",
       false,
       [&] {
         Build();
         // A port is chosen but Open is never clicked, so rbComClose is still checked when the
         // command ends. EndCommand then restores the closed look, with buttons off and list on,
         // although PortHandle is still open: the radio decides, not the handle.
         Choose("Comport_select", "COM01");
         F().BeginCommand();
         F().EndCommand();
       },
       {.openChecked = false, .closeChecked = true, .radiosEnabled = true, .portListEnabled = true,
        .resultPanelEnabled = false, .commandButtonsEnabled = false, .topBarEnabled = true,
        .memosEmpty = true, .bar = "", .port = Port::Open}},
  };
  for (const Column& c : columns) {
    SCOPED_TRACE(c.name);
    PtyPort pty(1);
    std::unique_ptr<ScopedDeviceMap> missing;
    // Made after the pseudo-terminal and destroyed before it, so this map covers only the row that
    // needs a COM1 whose device does not exist.
    if (c.missingDevice) missing = std::make_unique<ScopedDeviceMap>("COM1 /dev/corvant-missing\n");
    c.act();
    EXPECT_EQ(Read(), c.expected);
    // The framework calls SetUp and TearDown once per test, not once per row, so each row rebuilds
    // the fixture itself. The SetUp after the last row is matched by the framework's own TearDown.
    TearDown();
    SetUp();
  }
}

TEST_F(WindowRulesTest, ClearEmptiesTheLogsAndTheBarOnly) {
  PtyPort pty(1);
  PlainWindow& w = Build();
  OpenPort();
  FillMemosAndBar();
  // Values outside the logs, there to catch a Clear that empties too much. Both digits and the
  // word in DE_Data must survive the click.
  w.Field("IP0").SetText("12");
  w.Field("MAC3").SetText("77");
  w.Field("DE_Data").SetText("Unknow");
  w.Button("sbClear").Click();
  EXPECT_EQ(Read(), (Controls{.openChecked = true, .closeChecked = false, .radiosEnabled = true,
                               .portListEnabled = false, .resultPanelEnabled = true,
                               .commandButtonsEnabled = true, .topBarEnabled = true,
                               .memosEmpty = true, .bar = "", .port = Port::Closed}));
  EXPECT_EQ(w.Field("IP0").Text(), "12");
  EXPECT_EQ(w.Field("MAC3").Text(), "77");
  EXPECT_EQ(w.Field("DE_Data").Text(), "Unknow");
  EXPECT_TRUE(Seen().empty());
}

// Entries are sorted by number and shown with two digits, so COM3, COM1, COM12 become COM01,
// COM03, COM12. Names must match exactly: COM60 is listed, while COM61, COM05 with its leading
// zero, lower-case com7 and ttyS0 are passed over without stopping the rest.
TEST_F(WindowRulesTest, PortListFromTheDeviceMap) {
  const struct {
    const char* name;
    const char* map;
    std::vector<std::string> items;
    std::vector<int> ports;  // what choosing each item sets
    std::vector<std::string> devices;
  } cases[] = {
      {"ordered by number",
       "COM3 /dev/ttyA\nCOM1 /dev/ttyB\nCOM12 /dev/ttyC\n",
       {"COM01", "COM03", "COM12"},
       {1, 3, 12},
       {"/dev/ttyB", "/dev/ttyA", "/dev/ttyC"}},
      {"a foreign name is skipped, the rest listed",
       "COM61 /dev/ttyX\nCOM1 /dev/ttyB\nttyS0 /dev/ttyS0\nCOM05 /dev/ttyY\ncom7 /dev/ttyZ\nCOM60 "
       "/dev/ttyD\n",
       {"COM01", "COM60"},
       {1, 60},
       {"/dev/ttyB", "/dev/ttyD"}},
      {"a duplicate reaches the port it names",
       "COM3 /dev/ttyA\nCOM5 /dev/ttyB\nCOM3 /dev/ttyA\n",
       {"COM03", "COM03", "COM05"},
       {3, 3, 5},
       {"/dev/ttyA", "/dev/ttyA", "/dev/ttyB"}},
      {"no ports: the window starts all the same", "", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedDeviceMap map(c.map);
    PlainSelector& list = Build().List("Comport_select");
    std::vector<std::string> items, devices;
    for (const auto& item : list.items) {
      items.push_back(item.text);
      devices.push_back(item.hint);
    }
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(devices, c.devices);
    EXPECT_EQ(list.Text(), "") << "nothing chosen yet";
    EXPECT_EQ(list.Hint(), "Com Port selcet");
    // Items are chosen by index, because the text cannot tell two "COM03" entries apart. Each must
    // set the number it shows, not its place in the list: index 2 of the duplicate case gives 5.
    for (std::size_t i = 0; i < c.ports.size(); ++i) {
      list.Choose(static_cast<int>(i));
      EXPECT_EQ(PortNumber, c.ports[i]) << "item " << i;
    }
    // In the first case PortNumber is 12 from the last choice, so a 0 here shows that unmatched
    // text clears the port instead of keeping the earlier one.
    list.Type("COM99");
    EXPECT_EQ(PortNumber, 0) << "typed text naming no item";
    TearDown();
    SetUp();
  }
}

TEST_F(WindowRulesTest, TheSecondCopyOfADuplicateOpensThePortItNames) {
  PtyPort com3(3), com5(5);
  // The file order is COM3, COM5, COM3 but the list order is COM03, COM03, COM05. Index 1
  // therefore means COM3 in the list and COM5 in the file, so a lookup by file line would open the
  // wrong device.
  ScopedDeviceMap map("COM3 " + com3.SlavePath() + "\nCOM5 " + com5.SlavePath() + "\nCOM3 " +
                      com3.SlavePath() + "\n");
  PlainWindow& w = Build();
  w.List("Comport_select").Choose(1);  // the second "COM03"
  w.Radio("rbComOpen").Click();
  ASSERT_TRUE(w.Radio("rbComOpen").Checked());
  F().BeginCommand();  // reopens the chosen port and keeps it
  EXPECT_FALSE(DeviceFree(com3.SlavePath()));
  EXPECT_TRUE(DeviceFree(com5.SlavePath()));
  F().EndCommand();
}

TEST_F(WindowRulesTest, OpenOpensThenClosesOrShowsThePortError) {
  enum class Setup { Pty, MissingDevice, HeldByAnother, NothingChosen };
  const struct {
    const char* name;
    Setup setup;
    bool opens;
  } cases[] = {{"a free pseudo-terminal", Setup::Pty, true},
               {"a missing device", Setup::MissingDevice, false},
               {"a port another process holds", Setup::HeldByAnother, false},
               {"nothing chosen", Setup::NothingChosen, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtyPort pty(1);
    std::unique_ptr<ScopedDeviceMap> missing;
    if (c.setup == Setup::MissingDevice)
      missing = std::make_unique<ScopedDeviceMap>("COM1 /dev/corvant-missing\n");
    std::unique_ptr<OtherHolder> other;
    if (c.setup == Setup::HeldByAnother) {
      // The holder must be another process and must have its lock before the click. Its
      // constructor returns only once the child has reported, and the assertion stops the test if
      // the lock was not won.
      other = std::make_unique<OtherHolder>(pty.SlavePath());
      ASSERT_TRUE(other->Held());
    }
    PlainWindow& w = Build();
    if (c.setup != Setup::NothingChosen) Choose("Comport_select", "COM01");
    w.Radio("rbComOpen").Click();
    EXPECT_EQ(w.Radio("rbComOpen").Checked(), c.opens);
    EXPECT_EQ(w.Radio("rbComClose").Checked(), !c.opens);
    EXPECT_EQ(w.List("Comport_select").Enabled(), !c.opens);
    EXPECT_EQ(w.Panel("Panel7").Enabled(), c.opens);
    EXPECT_EQ(w.Button("getIP").Enabled(), c.opens);
    EXPECT_TRUE(w.Radio("rbComOpen").Enabled());
    // Holds for every row: a successful Open closes the line again, and a failed one leaves no
    // handle behind.
    EXPECT_EQ(PortHandle, kPortClosed);
    if (c.opens) {
      EXPECT_TRUE(Seen().empty());
      EXPECT_TRUE(DeviceFree(pty.SlavePath())) << "closed again at the end of Open";
      w.Radio("rbComOpen").Click();  // already checked: nothing happens
      EXPECT_TRUE(!w.List("Comport_select").Enabled() && Seen().empty());
    } else {
      ASSERT_EQ(Seen().size(), 1u);
      EXPECT_EQ(Seen()[0].text, "Com. Port Error.. Try again!!");
      EXPECT_EQ(Seen()[0].kind, BoxKind::Error);
      EXPECT_EQ(Seen()[0].buttons, BoxButtons::Yes);
    }
    // Ends the child and waits for it, so its lock on the device is gone before the fixture is
    // rebuilt.
    other.reset();
    TearDown();
    SetUp();
  }
}

// A port that will not open keeps the box's fixed text; the reason, and for
// a denied port how to join the dialout group, waits in Open's hint until
// an open succeeds.
TEST_F(WindowRulesTest, OpenFailureTellsWhyInTheOpenHint) {
  // Devices of the dialout group and of another: joining the group helps
  // only with the first.
  const group* dialout = getgrnam("dialout");
  if (!dialout) GTEST_SKIP() << "no dialout group";
  const DeviceFile dialoutDevice(dialout->gr_gid), otherDevice(getgid());
  // The test needs two devices whose groups differ. If the user's own group is dialout they would
  // be alike, and the check that the advice is absent for the second would mean nothing.
  if (!dialoutDevice.Ok() || getgid() == dialout->gr_gid)
    GTEST_SKIP() << "cannot give a file to the dialout group";
  const std::string net = "socket://127.0.0.1:9";
  const struct {
    const char* name;
    bool choose;
    CommFailure failure;
    // Texts the hint must contain; saysNot lists those it must not. A system error adds its words
    // in brackets, as ECONNREFUSED gives "[Connection refused]", while the row with error 0
    // forbids "[" because only the server's text is to appear.
    std::vector<std::string> says;
    std::vector<std::string> saysNot;
  } cases[] = {
      {"denied, a dialout device", true, {OpenFailure::AccessDenied, EACCES, dialoutDevice.Path(), ""},
       {"COM01 (" + dialoutDevice.Path() + "): permission denied",
        "sudo usermod -a -G dialout $USER"},
       {}},
      {"denied, a device of another group", true,
       {OpenFailure::AccessDenied, EACCES, otherDevice.Path(), ""},
       {"permission denied"},
       {"dialout"}},
      {"busy", true, {OpenFailure::Busy, EBUSY, "/dev/ttyUSB0", ""},
       {"COM01 (/dev/ttyUSB0): busy: another program holds the port"},
       {"dialout"}},
      {"missing", true, {OpenFailure::Missing, ENOENT, "/dev/ttyUSB0", ""}, {"device missing"}, {"dialout"}},
      {"nothing chosen", false, {OpenFailure::NoSuchPort, 0, "", ""}, {"No port chosen"}, {"dialout"}},
      // A network port: what happened, in the server's or the system's words.
      {"connection refused", true, {OpenFailure::Unreachable, ECONNREFUSED, net, ""},
       {"COM01 (" + net + "): no connection to the serial device server [Connection refused]"},
       {"dialout"}},
      {"no negotiation", true,
       {OpenFailure::ServerRefused, ETIMEDOUT, net, "no RFC 2217 negotiation within 3 s"},
       {"no RFC 2217 negotiation within 3 s"},
       {}},
      {"the server's text", true,
       {OpenFailure::ServerRefused, 0, net, "Port already in use"},
       {"the serial device server refused the port: Port already in use"},
       {"["}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedDeviceMap map("COM1 /dev/ttyUSB0\n");
    corvant::test::ScriptedComm comm;
    comm.openOk = false;
    comm.openFailure = c.failure;
    PlainWindow& w = Build();
    if (c.choose) Choose("Comport_select", "COM01");
    w.Radio("rbComOpen").Click();
    ASSERT_EQ(Seen().size(), 1u);
    EXPECT_EQ(Seen()[0].text, "Com. Port Error.. Try again!!");
    const std::string tip = w.Radio("rbComOpen").Hint();
    for (const std::string& s : c.says) EXPECT_NE(tip.find(s), std::string::npos) << tip;
    for (const std::string& s : c.saysNot) EXPECT_EQ(tip.find(s), std::string::npos) << tip;
    EXPECT_EQ(w.List("Comport_select").Hint(), "Com Port selcet");
    // Without a chosen port a second click could not succeed, so only the other rows go on to
    // check that a good open removes the old reason from the hint.
    if (c.choose) {
      comm.openOk = true;
      w.Radio("rbComOpen").Click();
      EXPECT_TRUE(w.Radio("rbComOpen").Checked());
      EXPECT_TRUE(w.Radio("rbComOpen").Hint().empty());
    }
    TearDown();
    SetUp();
  }
}

// A map that cannot be read lists no port; the list's hint says why.
TEST_F(WindowRulesTest, AMapThatCannotBeReadSaysWhyInThePortListHint) {
  // The process id keeps test programs running side by side from using the same names.
  const std::string base = ::testing::TempDir() + "corvant-map-" + std::to_string(getpid());
  const std::string fifo = base + ".fifo", folder = base + ".d";
  // A plain open of a FIFO for reading waits for a writer, and none ever comes here. A form that
  // opened the map that way would hang at start-up instead of giving a reason.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const struct {
    const char* name;
    std::string path;
    const char* says;
  } cases[] = {{"a FIFO", fifo, "it is not a regular file"},
               {"a folder", folder, "it is a folder"},
               {"missing", base + ".none", "No such file or directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setenv(kSerialMapVariable, c.path.c_str(), 1);
    PlainSelector& list = Build().List("Comport_select");
    const std::string tip = list.Hint();
    EXPECT_EQ(list.Count(), 0);
    // rfind from position 0 is a test for the beginning: the design text must stay as the hint's
    // first line, with the reason following after the line break.
    EXPECT_EQ(tip.rfind("Com Port selcet\n", 0), 0u) << tip;
    EXPECT_NE(tip.find("the serial map " + c.path + " cannot be read: " + c.says), std::string::npos)
        << tip;
    TearDown();
    SetUp();
  }
  unsetenv(kSerialMapVariable);
  ::unlink(fifo.c_str());
  ::rmdir(folder.c_str());
  ScopedDeviceMap readable("COM1 /dev/ttyS0\n");
  EXPECT_EQ(Build().List("Comport_select").Hint(), "Com Port selcet");
}

// The device is bound at Open: the map rewritten while the line is open
// moves no command to another device, and the port's hint names the device
// that answers.
TEST_F(WindowRulesTest, AMapRewrittenWhileOpenLeavesTheCommandsOnTheBoundDevice) {
  sim::Options options;
  // Both simulators get the same options, so their replies cannot tell them apart. The request
  // counts show which device a command reached.
  sim::Simulator first(options), second(options);
  ASSERT_TRUE(first.Start()) << first.Error();
  ASSERT_TRUE(second.Start()) << second.Error();
  ScopedDeviceMap map("COM1 " + first.SlavePath() + "\n");
  PlainWindow& w = Build();
  OpenPort();
  ASSERT_TRUE(w.Radio("rbComOpen").Checked());
  // The stream is a temporary, destroyed at the end of this statement, so the new map is flushed
  // and closed before the next click.
  std::ofstream(map.Path()) << "COM1 " << second.SlavePath() << "\n";
  w.Button("checkVersion").Click();
  EXPECT_EQ(Bar(), "CHECK THE VERSION...");
  EXPECT_EQ(first.Requests().size(), 1u) << "the bound device answers";
  EXPECT_TRUE(second.Requests().empty());
  EXPECT_EQ(w.List("Comport_select").items[0].hint, first.SlavePath());
  // Closed and opened again, the line follows the map as it reads now.
  w.Radio("rbComClose").Click();
  // Opening again binds COM1 to the second device. The first one's count must stay at 1, and the
  // item's hint must change to the new path along with the line.
  w.Radio("rbComOpen").Click();
  w.Button("checkVersion").Click();
  EXPECT_EQ(second.Requests().size(), 1u);
  EXPECT_EQ(first.Requests().size(), 1u);
  EXPECT_EQ(w.List("Comport_select").items[0].hint, second.SlavePath());
}

}  // namespace
}  // namespace corvant::form::test
