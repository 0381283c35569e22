// The commands from the real window, through a real pseudo-terminal to the
// simulated module: each control reaches its handler, and input the window
// system queues during an exchange is dropped while input during a power
// wait acts. What each command sends and shows, and every failure, is the
// form layer's suite (tests/form).

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "link/frames.h"
#include "link/link.h"
#include "link/traffic_log.h"
#include "support/pty_port.h"
#include "tools/sim/simulator.h"
#include "window_fixture.h"

namespace corvant::shell::test {
namespace {

using corvant::test::Bytes;
using Handler = void (form::MainForm::*)();

// The window opened on the simulated chain (sets 1 and 3) as COM01.
class CommandWindowTest : public WindowTest {
 public:
  void SetUp() override {
    WindowTest::SetUp();
    sim::Options options;
    options.sets = sim::MakeChain({1, 3});
    sim_ = std::make_unique<sim::Simulator>(options);
    ASSERT_TRUE(sim_->Start()) << sim_->Error();
    mapping_ = std::make_unique<sim::ScopedComMapping>(*sim_, 1);
    ASSERT_TRUE(mapping_->Ok());
    TMainForm& f = Build();
    Choose("Comport_select", QStringLiteral("COM01"));
    f.rbComOpen->click();
    ASSERT_TRUE(f.rbComOpen->isChecked());
    ASSERT_EQ(PortHandle, kPortClosed) << "Open closes the port again";
  }
  void TearDown() override {
    WindowTest::TearDown();
    mapping_.reset();
    sim_.reset();
  }

  sim::Simulator& Sim() { return *sim_; }

  // The one request the module took.
  Frame Request() {
    const auto requests = sim_->Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? Frame{} : requests.back();
  }

  void Run(Handler handler) { (Form().Presenter().*handler)(); }

  // A command the module leaves unanswered, so the next one watches the
  // line first; the simulator's record starts afresh.
  void FailOnce() {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form()));
    Sim().Inject(*sim::ParseFault("silent", nullptr));
    Form().checkVersion->click();
    ASSERT_EQ(Bar(), "TIMED OUT...");
    Sim().ClearRecord();
  }

  // Everything a command may write besides the memos.
  std::vector<std::string> Fields() {
    std::vector<std::string> texts;
    for (Edit* e : Form().OctetFields()) texts.push_back(e->Text());
    for (Edit* e : Form().MacFields()) texts.push_back(e->Text());
    texts.push_back(Form().DE_Data->Text());
    texts.push_back(Form().EQ_Data->Text());
    return texts;
  }
  void FillFields() {
    int n = 1;
    for (Edit* e : Form().OctetFields()) e->SetText(std::to_string(n++));
    for (Edit* e : Form().MacFields()) e->SetText(std::to_string(n++));
    Form().DE_Data->SetText("de before");
    Form().EQ_Data->SetText("eq before");
  }

  void ExpectEnabledForTheNextCommand() {
    for (SpeedButton* b : Form().CommandButtons())
      EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_TRUE(Form().rbComOpen->isEnabled());
    EXPECT_TRUE(Form().rbComClose->isEnabled());
    EXPECT_FALSE(Form().Comport_select->isEnabled());
  }

 private:
  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<sim::ScopedComMapping> mapping_;
};

// Each button and list of the window reaches its handler: a click runs its
// command, on the target the lists show.
TEST_F(CommandWindowTest, EveryButtonRunsItsCommandOnTheChosenTarget) {
  TMainForm& f = Form();
  Choose("ID_select", QStringLiteral("3"));
  Choose("mID_select", QStringLiteral("2 (QI)"));
  Choose("DE_select", QStringLiteral("2 ( 500mVp-p / -6 Db)"));
  // Code and address: which command, to which set and board.
  const auto head = [](const Frame& frame) {
    return std::vector<std::uint8_t>(frame.begin(), frame.begin() + std::min<std::size_t>(4, frame.size()));
  };
  const struct {
    SpeedButton* button;
    Frame request;
    const char* status;
  } cases[] = {
      {f.checkVersion, BuildVersionRequest(3), "CHECK THE VERSION..."},
      {f.getIP, BuildNetworkGetRequest(3), "GET THE TCP/IP INFORMATION VALUES(IP)..."},
      {f.setIP, BuildNetworkSetRequest(3, {}), "SET THE TCP/IP INFORMATION VALUES(IP)..."},
      {f.getMAC, BuildMacRequest(3), "GET THE TCP/IP INFORMATION VALUES(MAC)..."},
      {f.defaultIP, BuildNetworkDefaultRequest(3), "SET THE TCP/IP INFORMATION DEFAULT VALUES(IP)..."},
      {f.setAdjust, BuildAdjustSetRequest(3, 2, 0, 2), "SET DE-EMPHASIS/EQUALIZTION DATA..."},
      {f.getAdjust, BuildAdjustGetRequest(3, 2), "GET DE-EMPHASIS/EQUALIZTION DATA..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button->objectName().toStdString());
    Sim().ClearRecord();
    c.button->click();
    EXPECT_EQ(head(Request()), head(c.request));
    EXPECT_EQ(Bar(), c.status);
    ExpectEnabledForTheNextCommand();
  }
  EXPECT_EQ(Sim().Requests().size(), 1u);
  EXPECT_EQ(Request(), BuildAdjustGetRequest(3, 2));
  // An IF board: the equalization list is the one in use.
  Choose("mID_select", QStringLiteral("6 (IF)"));
  Choose("EQ_select", QStringLiteral("5 (25 Db)"));
  Sim().ClearRecord();
  f.setAdjust->click();
  EXPECT_EQ(Request(), BuildAdjustSetRequest(3, 6, 5, 0));
}

// The operator clicks while an exchange holds the thread: the clicks wait in
// the queue meanwhile; once the command has ended, the one on a command
// button is lost and the one on CLEAR acts. The buttons show disabled
// during the exchange.
TEST_F(CommandWindowTest, InputQueuedDuringAnExchangeActsOnlyOnWhatStayedEnabled) {
  TMainForm& f = Form();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  struct DisabledPaints : QObject {
    std::atomic<int> count{0};
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Paint && !static_cast<QWidget*>(o)->isEnabled()) ++count;
      return false;
    }
  } paints;
  f.getIP->installEventFilter(&paints);

  // Clicks as the window system hands them to the window, posted from
  // another thread once the module has the request and delays its reply.
  QWindow* window = f.windowHandle();
  struct Place {
    QPointF window, screen;
  };
  const auto at = [&](QWidget* w) {
    return Place{QPointF(w->mapTo(&f, w->rect().center())), QPointF(w->mapToGlobal(w->rect().center()))};
  };
  const Place getIp = at(f.getIP), clear = at(f.sbClear);
  // A mouse each: Qt keeps the state of a device's pointer between its
  // events, and these are all made before the first is delivered.
  const auto makeMouse = [](const char* name, qint64 id) {
    return std::make_unique<QPointingDevice>(
        QString::fromLatin1(name), id, QInputDevice::DeviceType::Mouse,
        QPointingDevice::PointerType::Generic, QInputDevice::Capability::Position, 1, 3);
  };
  const auto mouseA = makeMouse("left hand", 1001), mouseB = makeMouse("right hand", 1002);
  std::atomic<bool> posted{false};
  std::atomic<int> paintedBeforeTheReply{0};
  Sim().Inject(*sim::ParseFault("delay:500", nullptr));
  std::thread operatorHand([&] {
    for (int i = 0; i < 1000 && Sim().Requests().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    paintedBeforeTheReply = paints.count.load();  // the window's thread waits for the reply
    for (const auto& [p, mouse] : {std::pair{getIp, mouseA.get()}, std::pair{clear, mouseB.get()}}) {
      for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(
            window, new QMouseEvent(type, p.window, p.window, p.screen, Qt::LeftButton,
                                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                    Qt::NoModifier, mouse));
    }
    posted = true;
  });
  QTest::mouseClick(f.getIP, Qt::LeftButton);
  const bool postedDuringTheCommand = posted;
  operatorHand.join();
  ASSERT_TRUE(postedDuringTheCommand);
  EXPECT_GT(paintedBeforeTheReply, 0) << "the disabled buttons show while the reply is awaited";
  f.getIP->removeEventFilter(&paints);
  QTest::qWait(200);  // the event loop runs: whatever is still queued acts now

  EXPECT_EQ(Sim().Requests().size(), 1u) << "the queued click ran a second command";
  EXPECT_EQ(f.tRead->Text(), "") << "the queued CLEAR was lost";
  EXPECT_EQ(Bar(), "");
  EXPECT_EQ(f.IP0->Text(), "192") << "the reply was shown before CLEAR acted";
  ExpectEnabledForTheNextCommand();
}

// After a command the module left unanswered, the next one watches the
// line first. The watch is the command's first event loop: posted work runs
// and the window paints there (the disabled button painted anew), and a
// close the window system delivers then, which is no input, ends it: the
// request is not sent and no box opens.
TEST_F(CommandWindowTest, AWindowClosedDuringTheWatchSendsNothing) {
  TMainForm& f = Form();
  ASSERT_NO_FATAL_FAILURE(FailOnce());
  const std::size_t boxes = Seen().size();

  // Once painted, the window is closed from the loop, not inside the paint.
  struct CloseOnPaint : QObject {
    TMainForm* form = nullptr;
    bool armed = false, closedInTheWatch = false;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (armed && e->type() == QEvent::Paint && !static_cast<QWidget*>(o)->isEnabled()) {
        armed = false;
        QTimer::singleShot(0, form, [this] {
          closedInTheWatch = !form->getIP->isEnabled();
          form->close();
        });
      }
      return false;
    }
  } closer;
  closer.form = &f;
  f.getIP->installEventFilter(&closer);
  QTimer::singleShot(0, &f, [&] {
    closer.armed = Sim().Requests().empty();
    f.getIP->update();
  });
  f.getIP->click();
  f.getIP->removeEventFilter(&closer);
  EXPECT_TRUE(closer.closedInTheWatch);
  EXPECT_TRUE(Sim().Requests().empty());
  EXPECT_EQ(Seen().size(), boxes);
}

// The same close as a window manager sends it on X11 (WM_DELETE_WINDOW,
// which the title-bar close and Alt+F4 send), during the watch: Qt holds it
// back with the input, but the window hears of it, so nothing is sent. Runs
// on a real X server (x11_check.sh); skipped elsewhere.
TEST_F(CommandWindowTest, AWindowManagersCloseDuringTheWatchSendsNothing) {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    GTEST_SKIP() << "needs the X11 platform";
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x11, nullptr);
  TMainForm& f = Form();
  ASSERT_NO_FATAL_FAILURE(FailOnce());
  xcb_connection_t* c = x11->connection();
  const auto atom = [c](const char* name) {
    auto* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
  };
  // Sent when the watch first paints; the event travels through the X server.
  bool sent = false;
  QTimer::singleShot(0, &f, [&] {
    if (!Sim().Requests().empty()) return;
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = static_cast<xcb_window_t>(f.winId());
    m.type = atom("WM_PROTOCOLS");
    m.data.data32[0] = atom("WM_DELETE_WINDOW");
    m.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, m.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
    xcb_flush(c);
    sent = true;
  });
  f.getIP->click();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(Sim().Requests().empty()) << "the request went out though the window was closed";
  QTRY_VERIFY(!f.isVisible());
}

// ------------------------------------------------------------ power waits

// Drives the tick by hand: a timer in the event loop adds a second per
// beat, so a wait lasts as many beats as it has seconds.
class PowerWaitTest : public CommandWindowTest {
 protected:
  void SetUp() override {
    CommandWindowTest::SetUp();
    SetTickSource([this] { return tick_; });
    beat_.setInterval(10);
    QObject::connect(&beat_, &QTimer::timeout, [this] {
      tick_ += 1000;
      ++beats_;
      if (onBeat_) onBeat_(beats_);
    });
    beat_.start();
  }
  void TearDown() override {
    beat_.stop();
    CommandWindowTest::TearDown();
  }

  std::uint32_t tick_ = 0xFFFFF000u;  // the counter wraps during the wait
  int beats_ = 0;
  std::function<void(int)> onBeat_;
  QTimer beat_;
};

// A click the window system delivers during the wait acts: only input
// queued during the exchange before it is dropped.
TEST_F(PowerWaitTest, AClickPostedDuringTheWaitActs) {
  TMainForm& f = Form();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  QWindow* window = f.windowHandle();
  const QPointF at(f.sbClear->mapTo(&f, f.sbClear->rect().center()));
  const QPointF global(f.sbClear->mapToGlobal(f.sbClear->rect().center()));
  bool clearedDuringTheWait = false;
  onBeat_ = [&](int beat) {
    if (beat == 5) clearedDuringTheWait = f.oRead->Text().empty();
    if (beat != 2) return;
    f.oRead->SetText("stale\n");
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
      QCoreApplication::postEvent(
          window, new QMouseEvent(type, at, at, global, Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                  Qt::NoModifier));
  };
  f.Presenter().onPWRClick();
  onBeat_ = nullptr;
  EXPECT_EQ(Bar(), "POWER ON...");
  EXPECT_TRUE(clearedDuringTheWait);
}

}  // namespace
}  // namespace corvant::shell::test
