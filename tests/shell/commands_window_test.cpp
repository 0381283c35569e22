// The ten commands from the window, through a real pseudo-terminal to the
// simulated module: what is sent, what the window shows, every failure.

#include <QMouseEvent>
#include <QPointingDevice>
#include <QTimer>
#include <atomic>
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

std::string Lines(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* l : lines) text += std::string(l) + "\n";
  return text;
}

// ------------------------------------------------------------ success

struct Success {
  const char* name;
  Handler handler;
  std::function<void(CommandWindowTest&)> prepare;
  const char* request;
  const char* status;
  std::string result;               // the result memo
  std::vector<std::string> fields;  // octets, MAC, DE_Data, EQ_Data; empty: unchanged
};

void PrintTo(const Success& c, std::ostream* os) { *os << c.name; }

class CommandSuccess : public CommandWindowTest, public ::testing::WithParamInterface<Success> {};

TEST_P(CommandSuccess, SendsTheRequestAndShowsTheReply) {
  const Success& c = GetParam();
  TMainForm& f = Form();
  if (c.prepare) c.prepare(*this);
  const auto before = Fields();
  Run(c.handler);
  EXPECT_EQ(Request(), Bytes(c.request));
  EXPECT_EQ(Bar(), c.status);
  EXPECT_EQ(f.tRead->Text(), c.result);
  EXPECT_EQ(Fields(), c.fields.empty() ? before : c.fields);
  // The traffic memos hold this command's request and reply only.
  const Frame request = Bytes(c.request);
  EXPECT_EQ(f.oRead->Text().substr(f.oRead->Text().find(">> ") + 3),
            HexLine("", request.data(), request.size()) + "\n");
  const std::string received = f.mRead->Text();
  EXPECT_EQ(std::count(received.begin(), received.end(), '\n'), 1);
  EXPECT_TRUE(Seen().empty() ||
              (Seen().size() == 1 && Seen()[0].box.kind == BoxKind::Confirmation));
  ExpectEnabledForTheNextCommand();
  EXPECT_NE(PortHandle, kPortClosed) << "a command leaves the port open";
}

// What the fields show, in the order Fields() reads them.
std::vector<std::string> Shows(std::vector<std::string> octets, std::vector<std::string> mac,
                               const std::string& de, const std::string& eq) {
  octets.insert(octets.end(), mac.begin(), mac.end());
  octets.push_back(de);
  octets.push_back(eq);
  return octets;
}
const std::vector<std::string> kZeroOctets(20, "0");
const std::vector<std::string> kZeroMac(6, "0");

INSTANTIATE_TEST_SUITE_P(
    Window, CommandSuccess,
    ::testing::Values(
        Success{"Version",
                &form::MainForm::checkVersionClick,
                nullptr,
                "02 30 01 10 BC 03",
                "CHECK THE VERSION...",
                Lines({"* MODEL:   Maristel 55 inch", "* VERSION: 1.05ABCDEF"}),
                {}},
        Success{"VersionOfSet3WithZeroBytes",
                &form::MainForm::checkVersionClick,
                [](CommandWindowTest& fx) {
                  fx.Sim().Update(1, [](sim::DisplaySet& s) {
                    s.version = std::string("1\0002\0\0\xE9", 6) + "3456";
                  });
                  fx.Choose("ID_select", QStringLiteral("3"));
                },
                "02 30 01 30 9C 03",
                "CHECK THE VERSION...",
                Lines({"* MODEL:   Maristel 55 inch",
                       "* VERSION: 12\xE9"
                       "3456"}),
                {}},
        Success{"GetTcpIp", &form::MainForm::getIPClick, nullptr, "02 31 02 10 00 BA 03",
                "GET THE TCP/IP INFORMATION VALUES(IP)...", Lines({"* Get Network Configuration"}),
                Shows({"192", "168", "0", "10", "255", "255", "255", "0", "192", "168",
                       "0",   "1",   "8", "8",  "8",   "8",   "8",   "8", "4",   "4"},
                      kZeroMac, "", "")},
        Success{
            "SetTcpIp",
            &form::MainForm::setIPClick,
            [](CommandWindowTest& fx) {
              const char* octets[] = {"192", "168", "0",   "10", "255", "255", "255",
                                      "0",   "192", "168", "0",  "1",   "10",  "0",
                                      "0",   "1",   "10",  "0",  "0",   "2"};
              int i = 0;
              for (Edit* e : fx.Form().OctetFields()) e->SetText(octets[i++]);
            },
            "02 31 17 10 01 C0 A8 00 0A FF FF FF 00 C0 A8 00 01 0A 00 00 01 0A 00 00 02 00 AF 03",
            "SET THE TCP/IP INFORMATION VALUES(IP)...",
            Lines({"* Set Network Configuration"}),
            {}},
        Success{
            "SetTcpIpEmptyFieldSentAsZero",
            &form::MainForm::setIPClick,
            [](CommandWindowTest& fx) {
              for (Edit* e : fx.Form().OctetFields()) e->SetText("1");
              fx.Form().IP3->SetText("");
            },
            "02 31 17 10 01 01 01 01 00 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 00 91 03",
            "SET THE TCP/IP INFORMATION VALUES(IP)...",
            Lines({"* Set Network Configuration"}),
            {}},
        Success{"DefaultTcpIp",
                &form::MainForm::defaultIPClick,
                nullptr,
                "02 32 01 10 BA 03",
                "SET THE TCP/IP INFORMATION DEFAULT VALUES(IP)...",
                "",
                {}},
        Success{"GetMac", &form::MainForm::getMACClick,
                [](CommandWindowTest& fx) {
                  fx.Sim().Update(
                      0, [](sim::DisplaySet& s) { s.mac = {0x00, 0x1A, 0x2B, 0x3C, 0xFF, 0x05}; });
                },
                "02 33 01 10 B9 03", "GET THE TCP/IP INFORMATION VALUES(MAC)...",
                Lines({"* Get MAC Address"}),
                Shows(kZeroOctets, {"0", "26", "43", "60", "255", "5"}, "", "")},
        Success{"SetAdjustQiBoard", &form::MainForm::setAdjustClick,
                [](CommandWindowTest& fx) {
                  fx.Choose("ID_select", QStringLiteral("3"));
                  fx.Choose("mID_select", QStringLiteral("2 (QI)"));
                  fx.Choose("DE_select", QStringLiteral("2 ( 500mVp-p / -6 Db)"));
                },
                "02 51 03 32 00 02 75 03", "SET DE-EMPHASIS/EQUALIZTION DATA...", "",
                Shows(kZeroOctets, kZeroMac, "2 ( 500mVp-p / -6 Db)", "0 ( 0 Db)")},
        Success{"SetAdjustIfBoard", &form::MainForm::setAdjustClick,
                [](CommandWindowTest& fx) {
                  fx.Choose("mID_select", QStringLiteral("6 (IF)"));
                  fx.Choose("EQ_select", QStringLiteral("5 (25 Db)"));
                },
                "02 51 03 16 05 00 8E 03", "SET DE-EMPHASIS/EQUALIZTION DATA...", "",
                Shows(kZeroOctets, kZeroMac, "0 (1000mVp-p /  0 Db)", "5 (25 Db)")},
        Success{"GetAdjustOfSet9Board8", &form::MainForm::getAdjustClick,
                [](CommandWindowTest& fx) {
                  fx.Sim().Update(1, [](sim::DisplaySet& s) {
                    s.id = 9;
                    s.boards[7] = {7, 3};
                  });
                  fx.Choose("ID_select", QStringLiteral("9"));
                  fx.Choose("mID_select", QStringLiteral("8 (IF)"));
                },
                "02 52 01 98 12 03", "GET DE-EMPHASIS/EQUALIZTION DATA...", "",
                Shows(kZeroOctets, kZeroMac, "3 ( 355mVp-p / -9 Db)", "7 (27 Db)")},
        Success{"GetAdjustLevelsOutsideTheTables", &form::MainForm::getAdjustClick,
                [](CommandWindowTest& fx) {
                  fx.Sim().Update(0, [](sim::DisplaySet& s) { s.boards[0] = {8, 4}; });
                },
                "02 52 01 11 99 03", "GET DE-EMPHASIS/EQUALIZTION DATA...", "",
                Shows(kZeroOctets, kZeroMac, "Unknow", "Unknow")},
        Success{"FactoryMode",
                &form::MainForm::setDefaultClick,
                nullptr,
                "02 FE 02 01 02 FD 03",
                "FACTORY MODE...",
                "",
                {}}),
    [](const ::testing::TestParamInfo<Success>& param) { return std::string(param.param.name); });

// ------------------------------------------------------------ failures

struct HandlerTexts {
  const char* name;
  Handler handler;
  const char* nakDialog;
  const char* timeoutDialog;
  const char* resultAfterFailure;  // the result memo line written whatever the outcome
};

const HandlerTexts kCommands[] = {
    {"Version", &form::MainForm::checkVersionClick, "Check the IP Board...",
     "Check the 'Cable connection'...", ""},
    {"GetTcpIp", &form::MainForm::getIPClick, "Check the IP Board...", "Check the 'Cable connection'...",
     "* Get Network Configuration\n"},
    {"SetTcpIp", &form::MainForm::setIPClick, "Check the SET...", "Check the 'Cable connection'...",
     "* Set Network Configuration\n"},
    {"DefaultTcpIp", &form::MainForm::defaultIPClick, "Check the SET...",
     "Check the 'Cable connection'...", ""},
    {"GetMac", &form::MainForm::getMACClick, "Check the SET...", "Check the 'Cable connection'...",
     "* Get MAC Address\n"},
    {"SetAdjust", &form::MainForm::setAdjustClick, "Check the SET(or Power-On)...",
     "Check the 'Cable connection'(or Power-On)...", ""},
    {"GetAdjust", &form::MainForm::getAdjustClick, "Check the SET(or Power-On)...",
     "Check the 'Cable connection'(or Power-On)...", ""},
    {"PowerOn", &form::MainForm::onPWRClick,
     "Check the IP Board(Power on if the state does not work)...",
     "Check the 'Cable connection'(Power on if the state does not work)...", ""},
    {"PowerOff", &form::MainForm::offPWRClick,
     "Check the IP Board(Power off if the state does not work)...",
     "Check the 'Cable connection'(Power off if the state does not work)...", ""},
    {"FactoryMode", &form::MainForm::setDefaultClick, "Check the SET...",
     "Check the 'Cable connection'...", ""},
};

struct Failure {
  HandlerTexts command;
  const char* fault;  // as the simulator names it
  const char* status;
  const char* dialog;  // null: the command's own NAK / timeout text
};

void PrintTo(const Failure& c, std::ostream* os) { *os << c.command.name << " " << c.fault; }

class CommandFailure : public CommandWindowTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(CommandFailure, ShowsStatusAndDialogAndChangesNoField) {
  const Failure& c = GetParam();
  TMainForm& f = Form();
  FillFields();
  const auto before = Fields();
  std::string error;
  const auto fault = sim::ParseFault(c.fault, &error);
  ASSERT_TRUE(fault) << error;
  Sim().Inject(*fault);
  (f.Presenter().*c.command.handler)();

  const std::string dialog = c.dialog                        ? c.dialog
                             : std::string(c.fault) == "nak" ? c.command.nakDialog
                                                             : c.command.timeoutDialog;
  ASSERT_FALSE(Seen().empty());
  const SeenBox& shown = Seen().back();
  EXPECT_EQ(shown.box.text, dialog);
  EXPECT_EQ(shown.box.kind, BoxKind::Information);
  EXPECT_EQ(shown.box.buttons, BoxButtons::Yes);
  EXPECT_EQ(shown.bar.toStdString(), c.status) << "the status stands before the dialog opens";
  EXPECT_FALSE(shown.buttonsEnabled) << "the command still runs while its dialog is open";
  EXPECT_EQ(Bar(), c.status);
  EXPECT_EQ(Fields(), before);
  EXPECT_EQ(f.tRead->Text(), c.command.resultAfterFailure);
  EXPECT_EQ(Sim().Requests().size(), 1u);
  ExpectEnabledForTheNextCommand();
}

std::vector<Failure> AllFailures() {
  std::vector<Failure> cases;
  for (const HandlerTexts& c : kCommands) {
    cases.push_back({c, "silent", "TIMED OUT...", nullptr});
    cases.push_back({c, "nak", "INVALID COMAND...", nullptr});
    cases.push_back({c, "checkerror", "CHECK-SUM ERROR...", "Retry again..."});
    cases.push_back({c, "hangup", "ERROR...", "Unkonwn Error..."});
  }
  // An adjust reply must carry three bytes; any other length is a read error.
  cases.push_back({kCommands[5], "length:4", "ERROR...", "Unkonwn Error..."});
  cases.push_back({kCommands[6], "length:2", "ERROR...", "Unkonwn Error..."});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Window, CommandFailure, ::testing::ValuesIn(AllFailures()),
                         [](const ::testing::TestParamInfo<Failure>& param) {
                           std::string fault = param.param.fault;
                           std::replace(fault.begin(), fault.end(), ':', '_');
                           return std::string(param.param.command.name) + "_" + fault;
                         });

// ------------------------------------------------------------ single cases

TEST_F(CommandWindowTest, DefaultAnsweredNoSendsAndChangesNothing) {
  TMainForm& f = Form();
  f.oRead->SetText("tx kept\n");
  f.tRead->SetText("result kept\n");
  f.Presenter().ShowStatus("kept");
  AnswerBoxes(BoxAnswer::No);
  f.defaultIP->click();
  ASSERT_EQ(Seen().size(), 1u);
  EXPECT_EQ(Seen()[0].box.text, "Are you sure?");
  EXPECT_EQ(Seen()[0].box.kind, BoxKind::Confirmation);
  EXPECT_EQ(Seen()[0].box.buttons, BoxButtons::YesNo);
  QTest::qWait(100);  // time for a request to have reached the module
  EXPECT_TRUE(Sim().Requests().empty());
  EXPECT_EQ(f.oRead->Text(), "tx kept\n");
  EXPECT_EQ(f.tRead->Text(), "result kept\n");
  EXPECT_EQ(Bar(), "KEPT");
  EXPECT_EQ(PortHandle, kPortClosed) << "no command began";
  ExpectEnabledForTheNextCommand();
}

TEST_F(CommandWindowTest, AShortReplyIsAReadErrorAndTheFieldsKeepTheirValues) {
  TMainForm& f = Form();
  f.getIP->click();
  ASSERT_EQ(f.IP0->text(), "192");
  std::vector<std::string> before;
  for (Edit* e : f.OctetFields()) before.push_back(e->Text());
  Sim().Update(0, [](sim::DisplaySet& s) { s.network = {10, 1, 2, 3}; });
  Sim().Inject(*sim::ParseFault("length:5", nullptr));  // address byte and four octets
  f.getIP->click();
  // Its own check byte and ETX, and the first reply's bytes, are no values.
  std::vector<std::string> after;
  for (Edit* e : f.OctetFields()) after.push_back(e->Text());
  EXPECT_EQ(after, before);
  EXPECT_NE(Bar(), "GET THE TCP/IP INFORMATION VALUES(IP)...");
  EXPECT_FALSE(Seen().empty());
}

TEST_F(CommandWindowTest, BoardKindSwitchesTheLevelLists) {
  TMainForm& f = Form();
  Choose("mID_select", QStringLiteral("4 (QI)"));
  Choose("DE_select", QStringLiteral("3 ( 355mVp-p / -9 Db)"));
  EXPECT_EQ(DeLevel, 3);
  struct Step {
    const char* board;  // chosen, or typed when `typed`
    bool typed;
    int localId, deLevel, eqLevel;
    bool deEnabled;
    const char* deShown;
    const char* eqShown;
    const char* eqChoice;  // then chosen in EQ_select, if any
    int eqAfter;
  };
  const Step steps[] = {
      {"5 (IF)", false, 5, 0, 0, false, "0 (1000mVp-p /  0 Db)", "0 ( 0 Db)", "3 (19 Db)", 3},
      {"6 (IF)", false, 6, 0, 3, false, "0 (1000mVp-p /  0 Db)", "3 (19 Db)", nullptr, 3},
      {"9 (IF)", true, 6, 0, 3, false, "0 (1000mVp-p /  0 Db)", "3 (19 Db)", nullptr, 3},
      {"1 (QI)", false, 1, 0, 0, true, "0 (1000mVp-p /  0 Db)", "0 ( 0 Db)", nullptr, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.board);
    if (s.typed)
      TypeInto("mID_select", QString::fromLatin1(s.board));
    else
      Choose("mID_select", QString::fromLatin1(s.board));
    EXPECT_EQ(LocalId, s.localId);
    EXPECT_EQ(DeLevel, s.deLevel);
    EXPECT_EQ(EqLevel, s.eqLevel);
    EXPECT_EQ(f.DE_select->isEnabled(), s.deEnabled);
    EXPECT_EQ(f.EQ_select->isEnabled(), !s.deEnabled);
    EXPECT_EQ(f.DE_select->currentText().toStdString(), s.deShown);
    EXPECT_EQ(f.EQ_select->currentText().toStdString(), s.eqShown);
    if (s.eqChoice) Choose("EQ_select", QString::fromLatin1(s.eqChoice));
    EXPECT_EQ(EqLevel, s.eqAfter);
  }
  // Typed level texts naming no item keep the last level.
  Choose("DE_select", QStringLiteral("1 ( 710mVp-p / -3 Db)"));
  TypeInto("DE_select", QStringLiteral("7 (bogus)"));
  EXPECT_EQ(DeLevel, 1);
  Choose("mID_select", QStringLiteral("7 (IF)"));
  Choose("EQ_select", QStringLiteral("6 (26 Db)"));
  TypeInto("EQ_select", QStringLiteral("26"));
  EXPECT_EQ(EqLevel, 6);
  f.setAdjust->click();
  EXPECT_TRUE(Sim().Requests().empty()) << "sent while the list showed typed text";
  EXPECT_EQ(f.EQ_select->currentText().toStdString(), "6 (26 Db)");
  f.setAdjust->click();
  EXPECT_EQ(Request(), BuildAdjustSetRequest(1, 7, 6, 0));
}

TEST_F(CommandWindowTest, OctetFieldsRefuseWhatIsNoOctet) {
  TMainForm& f = Form();
  const struct {
    const char* text;
    bool typed;  // keyed in one character at a time, else set whole (as a paste)
    const char* after;
    std::size_t boxes;
  } cases[] = {
      {"255", true, "255", 0}, {"256", true, "", 1},  {"999", true, "", 1},
      {"007", true, "007", 0}, {"0000", true, "", 1}, {"1234", true, "", 1},
      {"", false, "", 0},      {"1a", false, "", 1},  {"-1", false, "", 1},
      {" 7", false, "", 1},    {"abc", false, "", 1}, {"42", false, "42", 0},
  };
  QString refusedShown;  // outlives the loop: the hook stays set after it
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WindowBoxes::ClearShown();
    WindowBoxes::SetHook([&](const ShownBox&) {
      refusedShown = f.Mask2->text();
      return BoxAnswer::Yes;
    });
    f.Mask2->setText(QStringLiteral("0"));
    f.Mask2->clear();
    if (c.typed)
      QTest::keyClicks(f.Mask2, QString::fromLatin1(c.text));
    else
      f.Mask2->setText(QString::fromLatin1(c.text));
    EXPECT_EQ(f.Mask2->text().toStdString(), c.after);
    ASSERT_EQ(WindowBoxes::Shown().size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(WindowBoxes::Shown()[0].text, "It's wrong");
      EXPECT_EQ(WindowBoxes::Shown()[0].kind, BoxKind::Information);
      EXPECT_EQ(WindowBoxes::Shown()[0].buttons, BoxButtons::Yes);
      EXPECT_EQ(refusedShown.toStdString(), c.text) << "the refused text shows under the box";
    }
  }
  // A get fills an emptied field again with the module's value.
  f.Mask2->setText(QStringLiteral("300"));
  ASSERT_EQ(f.Mask2->text(), "");
  AnswerBoxes(BoxAnswer::Yes);
  f.getIP->click();
  EXPECT_EQ(f.Mask2->text(), "255");
}

// ------------------------------------------------------------ the operator's input

// Typed text naming no item keeps the last value; once the editing ends the
// list shows that value again, and the command addresses what is shown. A
// command clicked while such text still shows does not run: the lists snap
// back first and nothing is sent, so the operator sees the target before
// anything goes out.
TEST_F(CommandWindowTest, SelectorsShowWhatTheCommandAddresses) {
  TMainForm& f = Form();
  f.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  enum class End { Enter, FocusLeaves, CommandStarts };
  const struct {
    const char* name;
    End end;
  } cases[] = {{"Enter", End::Enter},
               {"the focus leaves", End::FocusLeaves},
               {"a command starts", End::CommandStarts}};
  // Keyed in one at a time: "1" of "10" names set 1, "10" nothing; "8" and
  // "3" name no board and no level (the items read "8 (IF)", "3 ( 355...").
  const struct {
    const char* list;
    const char* typed;
    const char* shown;
  } edits[] = {{"ID_select", "10", "1"},
               {"mID_select", "8", "2 (QI)"},
               {"DE_select", "3", "2 ( 500mVp-p / -6 Db)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim().ClearRecord();
    Choose("ID_select", QStringLiteral("3"));
    Choose("mID_select", QStringLiteral("2 (QI)"));
    Choose("DE_select", QStringLiteral("2 ( 500mVp-p / -6 Db)"));
    for (const auto& e : edits) {
      auto* list = Find<ComboBox>(e.list);
      list->setFocus();
      TypeInto(e.list, QString::fromLatin1(e.typed));
      ASSERT_EQ(list->currentText().toStdString(), e.typed) << "shown as typed while editing";
      if (c.end == End::Enter) QTest::keyClick(list->lineEdit(), Qt::Key_Return);
      if (c.end == End::FocusLeaves) f.IP0->setFocus();
      if (c.end != End::CommandStarts) {
        EXPECT_EQ(list->currentText().toStdString(), e.shown) << e.list;
      }
    }
    f.Presenter().ShowStatus("before");
    QTest::mouseClick(f.setAdjust, Qt::LeftButton);
    for (const auto& e : edits)
      EXPECT_EQ(Find<ComboBox>(e.list)->currentText().toStdString(), e.shown) << e.list;
    if (c.end == End::CommandStarts) {
      EXPECT_TRUE(Sim().Requests().empty()) << "sent while the lists showed typed text";
      EXPECT_EQ(Bar(), "BEFORE");
      ExpectEnabledForTheNextCommand();
      QTest::mouseClick(f.setAdjust, Qt::LeftButton);  // now on what is shown
    }
    EXPECT_EQ(Request(), BuildAdjustSetRequest(1, 2, 0, 2)) << "set 1, board 2, level 2";
    EXPECT_EQ(Bar(), "SET DE-EMPHASIS/EQUALIZTION DATA...");
  }
}

// Global ID showing 3, the operator types "10" and clicks Get Version
// without leaving the field: nothing goes out, and the list shows the set a
// command now addresses. So for each list alone.
TEST_F(CommandWindowTest, ACommandClickedOverTypedTextNamingNoItemSendsNothing) {
  const struct {
    const char* list;
    const char* chosen;
    const char* typed;
    const char* shown;
  } cases[] = {{"ID_select", "3", "10", "1"},
               {"mID_select", "2 (QI)", "9", "2 (QI)"},
               {"DE_select", "1 ( 710mVp-p / -3 Db)", "x", "1 ( 710mVp-p / -3 Db)"},
               {"mID_select", "6 (IF)", "6", "6 (IF)"}};  // then EQ_select alone below
  TMainForm& f = Form();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " " + c.typed);
    Sim().ClearRecord();
    Choose(c.list, QString::fromLatin1(c.chosen));
    TypeInto(c.list, QString::fromLatin1(c.typed));
    f.checkVersion->click();
    EXPECT_TRUE(Sim().Requests().empty());
    EXPECT_EQ(Find<ComboBox>(c.list)->currentText().toStdString(), c.shown);
  }
  // An IF board: the equalization list is the one in use.
  Sim().ClearRecord();
  TypeInto("EQ_select", QStringLiteral("12"));
  f.getAdjust->click();
  EXPECT_TRUE(Sim().Requests().empty());
  f.getAdjust->click();
  EXPECT_EQ(Sim().Requests().size(), 1u) << "once the lists show the items in force";
}

// The operator clicks while an exchange holds the thread: the clicks wait in
// the queue meanwhile, and must not act once the command has ended. The
// buttons show disabled during the exchange.
TEST_F(CommandWindowTest, InputQueuedDuringAnExchangeIsDropped) {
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
  EXPECT_EQ(f.tRead->Text(), "* Get Network Configuration\n") << "the queued CLEAR ran";
  EXPECT_EQ(Bar(), "GET THE TCP/IP INFORMATION VALUES(IP)...");
  ExpectEnabledForTheNextCommand();

  // Input after the command acts as usual.
  QTest::mouseClick(f.sbClear, Qt::LeftButton);
  EXPECT_EQ(f.tRead->Text(), "");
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

TEST_F(PowerWaitTest, WaitsAfterASuccessfulPowerRequestKeepingTheWindowAlive) {
  TMainForm& f = Form();
  const struct {
    Handler handler;
    int seconds;
    const char* request;
    const char* status;
  } cases[] = {{&form::MainForm::onPWRClick, 15, "02 40 02 01 01 03", "POWER ON..."},
               {&form::MainForm::offPWRClick, 2, "02 41 02 01 01 03", "POWER OFF..."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Sim().ClearRecord();
    f.Presenter().ShowStatus("before");
    bool barEmptyAndBusy = true;
    onBeat_ = [&](int beat) {
      barEmptyAndBusy = barEmptyAndBusy && Bar().empty() && !f.checkVersion->isEnabled() &&
                        !f.rbComClose->isEnabled();
      if (beat == 1) f.sbClear->click();  // the top bar works during the wait
    };
    f.oRead->SetText("stale\n");
    beats_ = 0;
    // That the wait sleeps rather than spins is a figure of bench/run.
    (f.Presenter().*c.handler)();
    onBeat_ = nullptr;
    EXPECT_EQ(beats_, c.seconds);
    EXPECT_TRUE(barEmptyAndBusy);
    EXPECT_EQ(Request(), Bytes(c.request));
    EXPECT_EQ(f.oRead->Text(), "") << "CLEAR ran during the wait";
    EXPECT_EQ(Bar(), c.status);
    EXPECT_TRUE(Seen().empty());
    ExpectEnabledForTheNextCommand();
  }
}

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

TEST_F(PowerWaitTest, ClosingTheWindowEndsThePowerOnWait) {
  TMainForm& f = Form();
  onBeat_ = [&](int beat) {
    if (beat == 3) f.sbClose->click();  // CLOSE, answered Yes
  };
  f.Presenter().onPWRClick();
  onBeat_ = nullptr;
  EXPECT_LE(beats_, 4) << "the wait ended when the window closed";
  EXPECT_FALSE(f.isVisible());
  ASSERT_EQ(Seen().size(), 1u);
  EXPECT_EQ(Seen()[0].box.text, "Are you sure?");
  EXPECT_EQ(Bar(), "POWER ON...");
  ExpectEnabledForTheNextCommand();
  EXPECT_FALSE(f.Presenter().ProcessEvents(0)) << "the program is to end";
}

}  // namespace
}  // namespace corvant::shell::test
