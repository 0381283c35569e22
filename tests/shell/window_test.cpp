// The window itself: start-up, the control states around the connection,
// the top bar, the message bar, the port list, Open and Close, the Global ID.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QEvent>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QSignalSpy>
#include <fstream>
#include <functional>

#include "shell/look.h"
#include "form/layout.h"
#include "tools/sim/simulator.h"
#include "support/pty_port.h"
#include "support/scripted_comm.h"
#include "window_fixture.h"

namespace corvant::shell::test {
namespace {

using corvant::test::PtyPort;
using corvant::test::ScopedDeviceMap;

// True when nobody holds the device: our own open must have been closed.
bool DeviceFree(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Another process holding the device, as a second program would.
class OtherHolder {
 public:
  explicit OtherHolder(const std::string& path) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(release[1]);
      ::close(ready[0]);
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      const char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(release[0], &c, 1);  // until the parent lets go
      _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = '0';
    held_ = read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
  }
  ~OtherHolder() {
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
    path_ = path;
    if (fd >= 0) {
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
  bool operator==(const Controls&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Controls& c) {
  return os << "open " << c.openChecked << " close " << c.closeChecked << " radios "
            << c.radiosEnabled << " list " << c.portListEnabled << " Panel7 "
            << c.resultPanelEnabled << " buttons " << c.commandButtonsEnabled << " top "
            << c.topBarEnabled << " memosEmpty " << c.memosEmpty << " bar '" << c.bar << "' port "
            << static_cast<int>(c.port);
}

class WindowStateTest : public WindowTest {
 protected:
  Controls Read() {
    TMainForm& f = Form();
    // The seven buttons and the radio pair always move together.
    for (SpeedButton* b : f.CommandButtons())
      EXPECT_EQ(b->isEnabled(), f.checkVersion->isEnabled()) << b->objectName().toStdString();
    EXPECT_EQ(f.rbComOpen->isEnabled(), f.rbComClose->isEnabled());
    EXPECT_EQ(f.sbClear->isEnabled(), f.sbClose->isEnabled());
    return {f.rbComOpen->isChecked(),
            f.rbComClose->isChecked(),
            f.rbComOpen->isEnabled(),
            f.Comport_select->isEnabled(),
            f.Panel7->isEnabled(),
            f.checkVersion->isEnabled(),
            f.sbClose->isEnabled(),
            f.oRead->Text().empty() && f.mRead->Text().empty() && f.tRead->Text().empty(),
            Bar(),
            PortState()};
  }

  void OpenPort() {
    Choose("Comport_select", QStringLiteral("COM01"));
    Form().rbComOpen->click();
  }

  void FillMemosAndBar() {
    Form().oRead->SetText("tx\n");
    Form().mRead->SetText("rx\n");
    Form().tRead->SetText("result\n");
    Form().Presenter().ShowStatus("busy");
  }
};

TEST_F(WindowStateTest, EveryColumnOfTheStateTable) {
  const std::string kBlanks = "   ";
  struct Column {
    const char* name;
    bool missingDevice;
    std::function<void()> act;
    Controls expected;
  };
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
         OpenPort();
       },
       {.openChecked = true, .closeChecked = false, .radiosEnabled = true, .portListEnabled = false,
        .resultPanelEnabled = true, .commandButtonsEnabled = true, .topBarEnabled = true,
        .memosEmpty = true, .bar = kBlanks, .port = Port::Closed}},
      {"Open failed",
       true,
       [&] {
         Build();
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
         Form().rbComClose->click();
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
         Form().Presenter().BeginCommand();
       },
       {.openChecked = true, .closeChecked = false, .radiosEnabled = false,
        .portListEnabled = false, .resultPanelEnabled = true, .commandButtonsEnabled = false,
        .topBarEnabled = true, .memosEmpty = true, .bar = "", .port = Port::Open}},
      {"EndCommand, Open",
       false,
       [&] {
         Build();
         OpenPort();
         Form().Presenter().BeginCommand();
         Form().sbClose->setEnabled(false);
         Form().sbClear->setEnabled(false);
         Form().Presenter().EndCommand();
       },
       {.openChecked = true, .closeChecked = false, .radiosEnabled = true, .portListEnabled = false,
        .resultPanelEnabled = true, .commandButtonsEnabled = true, .topBarEnabled = true,
        .memosEmpty = true, .bar = "", .port = Port::Open}},
      {"EndCommand, Close",
       false,
       [&] {
         Build();
         Choose("Comport_select", QStringLiteral("COM01"));
         Form().Presenter().BeginCommand();
         Form().Presenter().EndCommand();
       },
       {.openChecked = false, .closeChecked = true, .radiosEnabled = true, .portListEnabled = true,
        .resultPanelEnabled = false, .commandButtonsEnabled = false, .topBarEnabled = true,
        .memosEmpty = true, .bar = "", .port = Port::Open}},
  };
  for (const Column& c : columns) {
    SCOPED_TRACE(c.name);
    PtyPort pty(1);
    std::unique_ptr<ScopedDeviceMap> missing;
    if (c.missingDevice) missing = std::make_unique<ScopedDeviceMap>("COM1 /dev/corvant-missing\n");
    c.act();
    EXPECT_EQ(Read(), c.expected);
    TearDown();
    SetUp();
  }
}

// The events the handlers rely on: a list changes for the operator only, a
// radio button clicks whenever it becomes checked, an edit changes on every
// change of its text.
TEST(Controls, RaiseTheirEventsAsTheHandlersExpect) {
  QWidget parent;
  ComboBox list(&parent, "list", {0, 0, 80, 22});
  list.addItem(QStringLiteral("1"));
  list.addItem(QStringLiteral("2"));
  list.ShowDesignText(QStringLiteral("1"));
  QSignalSpy listChanges(&list, &ComboBox::Change);
  list.SelectItem(1);
  list.ShowDesignText(QStringLiteral("2"));
  EXPECT_EQ(listChanges.count(), 0) << "code selecting or showing text";
  QTest::keyClicks(list.lineEdit(), QStringLiteral("12"));
  EXPECT_EQ(listChanges.count(), 2) << "each key typed";
  emit list.activated(0);
  EXPECT_EQ(listChanges.count(), 3) << "an item chosen";

  RadioButton open(&parent, "open", {0, 30, 50, 12}, QStringLiteral("Open"));
  RadioButton close(&parent, "close", {0, 50, 50, 12}, QStringLiteral("Close"));
  QSignalSpy openClicks(&open, &RadioButton::Click), closeClicks(&close, &RadioButton::Click);
  close.SetChecked(true);
  close.SetChecked(true);
  close.click();
  EXPECT_EQ(closeClicks.count(), 1) << "only on becoming checked";
  open.click();
  EXPECT_EQ(openClicks.count(), 1);
  EXPECT_FALSE(close.isChecked()) << "the pair excludes each other";
  open.SetChecked(false);
  EXPECT_FALSE(open.isChecked()) << "code can uncheck";
  close.SetChecked(true);
  EXPECT_EQ(closeClicks.count(), 2);

  Edit edit(&parent, "edit", {0, 70, 40, 21}, QStringLiteral("0"));
  QSignalSpy editChanges(&edit, &Edit::Change);
  edit.SetText("12");
  QTest::keyClicks(&edit, QStringLiteral("3"));
  edit.SetText("\xE9");
  EXPECT_EQ(editChanges.count(), 3);
  EXPECT_EQ(edit.Text(), "\xE9") << "one Latin-1 byte each way";
}

TEST_F(WindowStateTest, StartsClosedWithTheLogsOnButtonFace) {
  ScopedDeviceMap map("");
  TMainForm& f = Build();
  EXPECT_EQ(f.windowTitle().toStdString(), "Configurator(for Maristel 55\" MLCD) v2.1");
  EXPECT_EQ(f.size(), QSize(512, 520));
  EXPECT_EQ(f.minimumSize(), f.maximumSize()) << "fixed border";
  EXPECT_EQ(Bar(), "   ");
  EXPECT_TRUE(f.rbComClose->isChecked());
  for (MemoBox* log : {f.oRead, f.mRead})
    EXPECT_EQ(log->palette().color(QPalette::Base), clBtnFace) << log->objectName().toStdString();
  EXPECT_EQ(f.tRead->palette().color(QPalette::Base), clWindow);
  EXPECT_EQ(f.Comport_select->count(), 0) << "a machine without ports starts all the same";
  // No item chosen anywhere yet; the lists show their design texts.
  EXPECT_EQ(f.ID_select->currentIndex(), -1);
  EXPECT_EQ(f.ID_select->currentText(), "1");
  EXPECT_EQ(f.mID_select->currentIndex(), -1);
  EXPECT_EQ(f.mID_select->currentText(), "1 (QI)");
  // The board-kind rule for board 1 (QI).
  EXPECT_TRUE(f.DE_select->isEnabled());
  EXPECT_EQ(f.DE_select->currentIndex(), -1);
  EXPECT_EQ(f.DE_select->currentText(), "0 (1000mVp-p /  0 Db)");
  EXPECT_FALSE(f.EQ_select->isEnabled());
  EXPECT_EQ(f.EQ_select->currentIndex(), 0);
  EXPECT_EQ(GlobalId, 1);
  EXPECT_EQ(LocalId, 1);
  EXPECT_EQ(DeLevel, 0);
  EXPECT_EQ(EqLevel, 0);
}

TEST_F(WindowStateTest, ClearEmptiesTheLogsAndTheBarOnly) {
  PtyPort pty(1);
  TMainForm& f = Build();
  OpenPort();
  FillMemosAndBar();
  f.IP0->setText(QStringLiteral("12"));
  f.MAC3->SetText("77");
  f.DE_Data->SetText("Unknow");
  f.sbClear->click();
  EXPECT_EQ(Read(), (Controls{.openChecked = true, .closeChecked = false, .radiosEnabled = true,
                               .portListEnabled = false, .resultPanelEnabled = true,
                               .commandButtonsEnabled = true, .topBarEnabled = true,
                               .memosEmpty = true, .bar = "", .port = Port::Closed}));
  EXPECT_EQ(f.IP0->text(), "12");
  EXPECT_EQ(f.MAC3->text(), "77");
  EXPECT_EQ(f.DE_Data->text(), "Unknow");
  EXPECT_TRUE(Seen().empty());
}

TEST_F(WindowStateTest, CloseAsksAndClosesOnYesOnly) {
  const struct {
    BoxAnswer answer;
    bool stays;
  } cases[] = {{BoxAnswer::Yes, false}, {BoxAnswer::No, true}, {BoxAnswer::Closed, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    ScopedDeviceMap map("");
    TMainForm& f = Build();
    f.Presenter().ShowStatus("kept");
    f.oRead->SetText("kept\n");
    AnswerBoxes(c.answer);
    f.sbClose->click();
    ASSERT_EQ(Seen().size(), 1u);
    EXPECT_EQ(Seen()[0].box.text, "Are you sure?");
    EXPECT_EQ(Seen()[0].box.kind, BoxKind::Confirmation);
    EXPECT_EQ(Seen()[0].box.buttons, BoxButtons::YesNo);
    EXPECT_EQ(f.isVisible(), c.stays);
    EXPECT_EQ(Bar(), "KEPT");
    EXPECT_EQ(f.oRead->Text(), "kept\n");
    TearDown();
    SetUp();
  }
}

TEST_F(WindowStateTest, StatusShowsInCapitalsAndPaintsAtOnce) {
  ScopedDeviceMap map("");
  TMainForm& f = Build();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  int paints = 0;
  struct PaintCounter : QObject {
    int* count;
    explicit PaintCounter(int* c) : count(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++*count;
      return false;
    }
  } counter(&paints);
  f.pMsgBar->installEventFilter(&counter);
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {{"Timed Out...", "TIMED OUT..."},
               {"Get De-Emphasis/Equaliztion Data...", "GET DE-EMPHASIS/EQUALIZTION DATA..."},
               {"", ""},
               {"caf\xE9", "CAF\xC3\x89"}};
  for (const auto& c : cases) {
    const int before = paints;
    f.Presenter().ShowStatus(c.text);
    EXPECT_EQ(Bar(), c.shown);
    EXPECT_GT(paints, before) << "painted before the event loop ran again: " << c.text;
  }
}

TEST_F(WindowStateTest, PortListFromTheDeviceMap) {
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
      {"no ports", "", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedDeviceMap map(c.map);
    TMainForm& f = Build();
    std::vector<std::string> items;
    for (int i = 0; i < f.Comport_select->count(); ++i) {
      items.push_back(f.Comport_select->itemText(i).toStdString());
      EXPECT_EQ(f.Comport_select->itemData(i, Qt::ToolTipRole).toString().toStdString(),
                c.devices[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(f.Comport_select->currentText(), "") << "nothing chosen yet";
    for (std::size_t i = 0; i < c.ports.size(); ++i) {
      ChooseIndex("Comport_select", static_cast<int>(i));
      EXPECT_EQ(PortNumber, c.ports[i]) << "item " << i;
    }
    TypeInto("Comport_select", QStringLiteral("COM99"));
    EXPECT_EQ(PortNumber, 0) << "typed text naming no item";
    TearDown();
    SetUp();
  }
}

TEST_F(WindowStateTest, TheSecondCopyOfADuplicateOpensThePortItNames) {
  PtyPort com3(3), com5(5);
  ScopedDeviceMap map("COM3 " + com3.SlavePath() + "\nCOM5 " + com5.SlavePath() + "\nCOM3 " +
                      com3.SlavePath() + "\n");
  TMainForm& f = Build();
  ChooseIndex("Comport_select", 1);  // the second "COM03"
  f.rbComOpen->click();
  ASSERT_TRUE(f.rbComOpen->isChecked());
  f.Presenter().BeginCommand();  // reopens the chosen port and keeps it
  EXPECT_FALSE(DeviceFree(com3.SlavePath()));
  EXPECT_TRUE(DeviceFree(com5.SlavePath()));
  f.Presenter().EndCommand();
}

TEST_F(WindowStateTest, OpenOpensThenClosesOrShowsThePortError) {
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
      other = std::make_unique<OtherHolder>(pty.SlavePath());
      ASSERT_TRUE(other->Held());
    }
    TMainForm& f = Build();
    if (c.setup != Setup::NothingChosen) Choose("Comport_select", QStringLiteral("COM01"));
    f.rbComOpen->click();
    EXPECT_EQ(f.rbComOpen->isChecked(), c.opens);
    EXPECT_EQ(f.rbComClose->isChecked(), !c.opens);
    EXPECT_EQ(f.Comport_select->isEnabled(), !c.opens);
    EXPECT_EQ(f.Panel7->isEnabled(), c.opens);
    EXPECT_EQ(f.getIP->isEnabled(), c.opens);
    EXPECT_TRUE(f.rbComOpen->isEnabled());
    EXPECT_EQ(PortHandle, kPortClosed);
    if (c.opens) {
      EXPECT_TRUE(Seen().empty());
      EXPECT_TRUE(DeviceFree(pty.SlavePath())) << "closed again at the end of Open";
      f.rbComOpen->click();  // already checked: nothing happens
      EXPECT_TRUE(f.Comport_select->isEnabled() == false && Seen().empty());
    } else {
      ASSERT_EQ(Seen().size(), 1u);
      EXPECT_EQ(Seen()[0].box.text, "Com. Port Error.. Try again!!");
      EXPECT_EQ(Seen()[0].box.kind, BoxKind::Error);
      EXPECT_EQ(Seen()[0].box.buttons, BoxButtons::Yes);
    }
    other.reset();
    TearDown();
    SetUp();
  }
}

TEST_F(WindowStateTest, GlobalIdFollowsTheChosenItem) {
  ScopedDeviceMap map("");
  Build();
  const struct {
    bool typed;
    const char* text;
    int globalId;
  } steps[] = {{false, "9", 9}, {false, "1", 1}, {true, "5", 5}, {true, "x", 5},
               {true, "", 5},   {false, "3", 3}, {true, "10", 1}};  // keyed in one at a time: "1"
                                                                    // names an item, "10" none
  for (const auto& s : steps) {
    if (s.typed)
      TypeInto("ID_select", QString::fromLatin1(s.text));
    else
      Choose("ID_select", QString::fromLatin1(s.text));
    EXPECT_EQ(GlobalId, s.globalId) << (s.typed ? "typed " : "chose ") << s.text;
  }
}

TEST_F(WindowStateTest, EveryControlAtItsPlace) {
  ScopedDeviceMap map("");
  TMainForm& f = Build();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  // Places in the window's client area, from the layout's parent-relative ones.
  const struct {
    const char* name;
    QRect place;  // an empty size: an auto-sized label, place only
  } controls[] = {
      {"Panel1", {0, 0, 512, 27}},
      {"Kelvane", {10, 4, 52, 20}},
      {"sbClear", {342, 4, 84, 20}},
      {"sbClose", {427, 4, 79, 20}},
      {"Panel2", {0, 501, 512, 19}},
      {"pMessage", {0, 501, 88, 20}},
      {"pMsgBar", {87, 501, 426, 20}},
      {"Panel3", {0, 27, 512, 474}},
      {"Panel4", {2, 29, 256, 70}},
      {"Label2", {7, 33, 0, 0}},
      {"lComPort", {15, 57, 0, 0}},
      {"Label_ID", {178, 57, 0, 0}},
      {"Comport_select", {15, 73, 68, 22}},
      {"rbComOpen", {94, 66, 49, 12}},
      {"rbComClose", {94, 84, 53, 11}},
      {"ID_select", {178, 73, 62, 21}},
      {"Panel6", {2, 99, 256, 160}},
      {"Label_QC", {7, 102, 0, 0}},
      {"checkVersion", {7, 122, 245, 30}},
      {"GroupBox2", {7, 159, 245, 94}},
      {"getIP", {12, 178, 115, 30}},
      {"getMAC", {130, 178, 115, 30}},
      {"setIP", {12, 215, 115, 30}},
      {"defaultIP", {130, 215, 115, 30}},
      {"Panel7", {258, 29, 253, 230}},
      {"Label_Result", {263, 33, 0, 0}},
      {"Lable_IP_Address", {264, 67, 0, 0}},
      {"Lable_Subnet_Mask", {264, 88, 0, 0}},
      {"Lable_Gate_way", {264, 109, 0, 0}},
      {"Lable_DNS_Sever0", {264, 130, 0, 0}},
      {"Lable_DNS_Server1", {264, 151, 0, 0}},
      {"Label_MAC", {264, 177, 0, 0}},
      {"IP0", {332, 64, 41, 21}},
      {"IP3", {461, 64, 41, 21}},
      {"Mask1", {375, 85, 41, 21}},
      {"Gate2", {418, 106, 41, 21}},
      {"mDNS0", {332, 127, 41, 21}},
      {"sDNS3", {461, 148, 41, 21}},
      {"MAC0", {332, 174, 28, 21}},
      {"MAC1", {360, 174, 28, 21}},
      {"MAC2", {388, 174, 28, 21}},
      {"MAC3", {418, 174, 28, 21}},
      {"MAC4", {446, 174, 28, 21}},
      {"MAC5", {474, 174, 28, 21}},
      {"tRead", {264, 202, 238, 52}},
      {"Panel5", {1, 259, 510, 137}},
      {"Label_Adjust", {6, 265, 0, 0}},
      {"Label1", {11, 290, 0, 0}},
      {"mID_select", {10, 307, 117, 24}},
      {"setAdjust", {11, 333, 116, 25}},
      {"getAdjust", {11, 362, 116, 25}},
      {"GroupBox3", {133, 278, 369, 55}},
      {"DE_select", {143, 301, 176, 24}},
      {"DE_Data", {319, 301, 176, 24}},
      {"GroupBox1", {133, 338, 369, 55}},
      {"EQ_select", {143, 361, 176, 24}},
      {"EQ_Data", {319, 360, 176, 24}},
      {"Panel8", {1, 396, 510, 103}},
      {"Label6", {6, 400, 0, 0}},
      {"Label_tx", {9, 413, 0, 0}},
      {"Label_rx", {257, 413, 0, 0}},
      {"oRead", {6, 429, 245, 65}},
      {"mRead", {254, 429, 245, 65}},
  };
  // On a real screen the client area starts where the window was placed.
  const QPoint origin = f.mapToGlobal(QPoint(0, 0));
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    EXPECT_LE((origin - QPoint(291, 393)).manhattanLength(), 2) << origin.x() << "," << origin.y();
  }
  for (const auto& c : controls) {
    auto* w = Find<QWidget>(c.name);
    if (!w) continue;
    const QPoint at = w->mapToGlobal(QPoint(0, 0)) - origin;
    EXPECT_LE(std::abs(at.x() - c.place.x()), 1) << c.name << " x " << at.x();
    EXPECT_LE(std::abs(at.y() - c.place.y()), 1) << c.name << " y " << at.y();
    if (!c.place.size().isEmpty()) {
      EXPECT_EQ(w->size(), c.place.size()) << c.name;
    }
  }
}

// Every control of the layout table, made as the table says: its kind,
// parent, place and caption.
TEST_F(WindowStateTest, EveryControlIsBuiltFromTheLayoutTable) {
  ScopedDeviceMap map("");
  TMainForm& f = Build(false);
  for (const form::Control& c : form::Layout()) {
    SCOPED_TRACE(c.name);
    QWidget* w = c.kind == form::Kind::Form ? &f : Find<QWidget>(c.name.c_str());
    if (!w) continue;
    if (c.kind != form::Kind::Form) {
      EXPECT_EQ(w->parentWidget()->objectName().toStdString(), c.parent);
      EXPECT_EQ(w->pos(), QPoint(c.place.left, c.place.top));
    }
    if (c.place.width > 0) {
      EXPECT_EQ(w->size(), QSize(c.place.width, c.place.height));
    }
    const QString caption = QString::fromStdString(c.caption);
    switch (c.kind) {
      case form::Kind::Form: EXPECT_EQ(w->windowTitle(), caption); break;
      case form::Kind::Panel: EXPECT_EQ(static_cast<Panel*>(w)->Caption(), caption); break;
      case form::Kind::Label: EXPECT_EQ(qobject_cast<QLabel*>(w)->text(), caption); break;
      case form::Kind::FlatButton: EXPECT_EQ(qobject_cast<SpeedButton*>(w)->text(), caption); break;
      case form::Kind::RadioButton: EXPECT_EQ(qobject_cast<RadioButton*>(w)->text(), caption); break;
      case form::Kind::GroupBox: EXPECT_EQ(qobject_cast<QGroupBox*>(w)->title(), caption); break;
      case form::Kind::Edit: EXPECT_EQ(qobject_cast<Edit*>(w)->text(), caption); break;
      case form::Kind::ComboBox: {
        auto* list = qobject_cast<ComboBox*>(w);
        ASSERT_NE(list, nullptr);
        std::vector<std::string> items;
        for (int i = 0; i < list->count(); ++i) items.push_back(list->itemText(i).toStdString());
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(list->currentText(), caption);
        break;
      }
      case form::Kind::Image: EXPECT_NE(qobject_cast<QLabel*>(w), nullptr); break;
      case form::Kind::Memo: EXPECT_NE(qobject_cast<MemoBox*>(w), nullptr); break;
    }
    if (c.flags & form::kDisabled) {
      EXPECT_FALSE(w->isEnabled());
    }
  }
}

TEST_F(WindowStateTest, KeyboardOrderFollowsTheLayout) {
  ScopedDeviceMap map("");
  TMainForm& f = Build();
  const std::vector<std::string> expected = {
      "Comport_select", "rbComOpen", "rbComClose", "ID_select", "MAC5",  "MAC4",       "MAC3",
      "MAC2",           "MAC1",      "MAC0",       "IP0",       "IP1",   "IP2",        "IP3",
      "Mask0",          "Mask1",     "Mask2",      "Mask3",     "Gate0", "Gate1",      "Gate2",
      "Gate3",          "mDNS0",     "mDNS1",      "mDNS2",     "mDNS3", "sDNS0",      "sDNS1",
      "sDNS2",          "sDNS3",     "tRead",      "oRead",     "mRead", "mID_select", "EQ_Data",
      "EQ_select",      "DE_Data",   "DE_select"};
  std::vector<std::string> order;
  QWidget* w = f.Comport_select;
  do {
    const std::string name = w->objectName().toStdString();
    if (std::find(expected.begin(), expected.end(), name) != expected.end() &&
        std::find(order.begin(), order.end(), name) == order.end())
      order.push_back(name);
    w = w->nextInFocusChain();
  } while (w != f.Comport_select);
  EXPECT_EQ(order, expected);
  for (SpeedButton* b : {f.sbClear, f.sbClose, f.checkVersion, f.getIP, f.getMAC, f.setIP,
                         f.defaultIP, f.setAdjust, f.getAdjust})
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << b->objectName().toStdString();
}

TEST_F(WindowStateTest, TextsFitTheirPlacesInTheStandInFonts) {
  ScopedDeviceMap map("");
  TMainForm& f = Build();
  for (QWidget* w : f.findChildren<QWidget*>()) {
    const std::string name = w->objectName().toStdString();
    const QString family = QFontInfo(w->font()).family();
    EXPECT_TRUE(family.startsWith(QLatin1String("Liberation")))
        << name << ": " << family.toStdString();
    const QFontMetrics fm(w->font());
    int room = w->width(), need = 0;
    if (auto* b = qobject_cast<SpeedButton*>(w)) need = fm.horizontalAdvance(b->text()) + 4;
    if (auto* r = qobject_cast<RadioButton*>(w)) need = fm.horizontalAdvance(r->text()) + 17;
    if (auto* g = qobject_cast<QGroupBox*>(w)) need = fm.horizontalAdvance(g->title()) + 16;
    if (auto* p = qobject_cast<Panel*>(w)) need = fm.horizontalAdvance(p->Caption()) + 4;
    if (auto* c = qobject_cast<ComboBox*>(w)) {
      room -= 20;  // frame and arrow button
      for (int i = 0; i < c->count(); ++i)
        need = std::max(need, fm.horizontalAdvance(c->itemText(i)));
    }
    if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty()) {
      need = fm.horizontalAdvance(l->text());
      for (QChar ch : l->text()) {
        EXPECT_TRUE(fm.inFont(ch)) << name << " lacks U+" << std::hex << int(ch.unicode());
      }
    }
    EXPECT_LE(need, room) << name;
  }
}

// Closed, the result panel takes no input, yet every label and field in it
// is drawn exactly as when the port is open: disabling a panel on the
// platform the layout was written for does not restyle what it holds.
TEST_F(WindowStateTest, ClosedResultPanelKeepsTheColoursOfItsLabelsAndFields) {
  PtyPort pty(1);
  TMainForm& f = Build();
  f.IP0->setText(QStringLiteral("192"));
  f.MAC0->setText(QStringLiteral("A4"));
  struct Case {
    QWidget* widget;
    QColor text;  // the colour the layout gives its text
  };
  std::vector<Case> cases = {{f.Label_Result, clBlack},      {f.Lable_IP_Address, clGray},
                             {f.Lable_Subnet_Mask, clGray},  {f.Lable_Gate_way, clGray},
                             {f.Lable_DNS_Sever0, clGray},   {f.Lable_DNS_Server1, clGray},
                             {f.Label_MAC, clGray}};
  for (Edit* e : f.OctetFields()) cases.push_back({e, clBlack});
  for (Edit* e : f.MacFields()) cases.push_back({e, clBlack});

  ASSERT_FALSE(f.Panel7->isEnabled());
  std::vector<QImage> closed;
  for (const Case& c : cases) {
    const std::string name = c.widget->objectName().toStdString();
    EXPECT_FALSE(c.widget->isEnabled()) << name;
    const QPalette::ColorRole role = c.widget->foregroundRole();
    EXPECT_EQ(c.widget->palette().color(QPalette::Disabled, role), c.text) << name;
    EXPECT_EQ(c.widget->palette().color(QPalette::Disabled, c.widget->backgroundRole()),
              c.widget->palette().color(QPalette::Active, c.widget->backgroundRole()))
        << name;
    closed.push_back(c.widget->grab().toImage());
  }
  // Still no input while closed.
  QTest::keyClicks(f.IP1, QStringLiteral("7"));
  EXPECT_EQ(f.IP1->text(), QStringLiteral("0"));

  Choose("Comport_select", QStringLiteral("COM01"));
  f.rbComOpen->click();
  ASSERT_TRUE(f.Panel7->isEnabled());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const QImage open = cases[i].widget->grab().toImage();
    int differing = 0;
    for (int y = 0; y < open.height(); ++y)
      for (int x = 0; x < open.width(); ++x) differing += open.pixel(x, y) != closed[i].pixel(x, y);
    EXPECT_EQ(differing, 0) << cases[i].widget->objectName().toStdString()
                            << " is drawn otherwise when closed";
  }
  // tRead is disabled by the layout itself and keeps its own red.
  EXPECT_FALSE(f.tRead->isEnabled());
  EXPECT_EQ(f.tRead->palette().color(QPalette::Disabled, QPalette::Text), clRed);
}

// A port that will not open keeps the box's fixed text; the reason, and for
// a denied port how to join the dialout group, waits in Open's tooltip
// until an open succeeds.
TEST_F(WindowStateTest, OpenFailureTellsWhyInTheOpenTooltip) {
  // Devices of the dialout group and of another: joining the group helps
  // only with the first.
  const group* dialout = getgrnam("dialout");
  if (!dialout) GTEST_SKIP() << "no dialout group";
  const DeviceFile dialoutDevice(dialout->gr_gid), otherDevice(getgid());
  if (!dialoutDevice.Ok() || getgid() == dialout->gr_gid)
    GTEST_SKIP() << "cannot give a file to the dialout group";
  const std::string net = "socket://127.0.0.1:9";
  const struct {
    const char* name;
    bool choose;
    CommFailure failure;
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
    TMainForm& f = Build();
    if (c.choose) Choose("Comport_select", QStringLiteral("COM01"));
    f.rbComOpen->click();
    ASSERT_EQ(Seen().size(), 1u);
    EXPECT_EQ(Seen()[0].box.text, "Com. Port Error.. Try again!!");
    const std::string tip = f.rbComOpen->toolTip().toStdString();
    for (const std::string& s : c.says) EXPECT_NE(tip.find(s), std::string::npos) << tip;
    for (const std::string& s : c.saysNot) EXPECT_EQ(tip.find(s), std::string::npos) << tip;
    EXPECT_EQ(f.Comport_select->toolTip(), QStringLiteral("Com Port selcet"));
    if (c.choose) {
      comm.openOk = true;
      f.rbComOpen->click();
      EXPECT_TRUE(f.rbComOpen->isChecked());
      EXPECT_TRUE(f.rbComOpen->toolTip().isEmpty());
    }
    TearDown();
    SetUp();
  }
}

// A map that cannot be read lists no port; the list's tooltip says why.
TEST_F(WindowStateTest, AMapThatCannotBeReadSaysWhyInThePortListTooltip) {
  const std::string base = ::testing::TempDir() + "corvant-map-" + std::to_string(getpid());
  const std::string fifo = base + ".fifo", folder = base + ".d";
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
    TMainForm& f = Build();
    const std::string tip = f.Comport_select->toolTip().toStdString();
    EXPECT_EQ(f.Comport_select->count(), 0);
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
  EXPECT_EQ(Build().Comport_select->toolTip(), QStringLiteral("Com Port selcet"));
}

// The device is bound at Open: the map rewritten while the line is open
// moves no command to another device, and the port's tooltip names the
// device that answers.
TEST_F(WindowStateTest, AMapRewrittenWhileOpenLeavesTheCommandsOnTheBoundDevice) {
  sim::Options options;
  sim::Simulator first(options), second(options);
  ASSERT_TRUE(first.Start()) << first.Error();
  ASSERT_TRUE(second.Start()) << second.Error();
  ScopedDeviceMap map("COM1 " + first.SlavePath() + "\n");
  TMainForm& f = Build();
  Choose("Comport_select", QStringLiteral("COM01"));
  f.rbComOpen->click();
  ASSERT_TRUE(f.rbComOpen->isChecked());
  std::ofstream(map.Path()) << "COM1 " << second.SlavePath() << "\n";
  f.checkVersion->click();
  EXPECT_EQ(Bar(), "CHECK THE VERSION...");
  EXPECT_EQ(first.Requests().size(), 1u) << "the bound device answers";
  EXPECT_TRUE(second.Requests().empty());
  EXPECT_EQ(f.Comport_select->itemData(0, Qt::ToolTipRole).toString().toStdString(),
            first.SlavePath());
  // Closed and opened again, the line follows the map as it reads now.
  f.rbComClose->click();
  f.rbComOpen->click();
  f.checkVersion->click();
  EXPECT_EQ(second.Requests().size(), 1u);
  EXPECT_EQ(first.Requests().size(), 1u);
  EXPECT_EQ(f.Comport_select->itemData(0, Qt::ToolTipRole).toString().toStdString(),
            second.SlavePath());
}

// The offscreen platform's screen (800x800) has no room for the window at
// its designed place: it is moved up, whole, onto the screen.
TEST_F(WindowStateTest, OpensWhollyOnASmallScreen) {
  ScopedDeviceMap map("");
  TMainForm& f = Build();
  const QRect area = f.screen()->availableGeometry();
  if (area.height() >= kDesignedTop + 520) GTEST_SKIP() << "the screen has room at the designed place";
  // Placed again by its frame once the window system has given it one.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  (void)QTest::qWaitFor([&] { return area.contains(f.frameGeometry()); }, 1000);
  const auto text = [](QRect r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
  };
  EXPECT_TRUE(area.contains(f.frameGeometry()))
      << text(f.frameGeometry()) << " on " << text(area) << ", client " << text(f.geometry());
  // Moved up, not sideways (the offscreen frame offsets x by a few pixels).
  EXPECT_NEAR(f.frameGeometry().x(), kDesignedLeft, 8);
  EXPECT_LT(f.frameGeometry().y(), kDesignedTop);
  EXPECT_EQ(f.size(), QSize(512, 520)) << "never resized";
}

}  // namespace
}  // namespace corvant::shell::test
