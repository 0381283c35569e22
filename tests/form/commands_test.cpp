// The ten commands through the form layer, through a real pseudo-terminal
// to the simulated module: what is sent, what the controls show, every
// failure, the power waits, the watch after a failure, and the input given
// while a command holds the thread.
#include <algorithm>
#include <atomic>
#include <functional>

#include "form_fixture.h"
#include "link/frames.h"
#include "link/link.h"
#include "link/traffic_log.h"
#include "support/pty_port.h"
#include "tools/sim/simulator.h"

namespace corvant::form::test {
namespace {

using corvant::test::Bytes;
using Handler = void (MainForm::*)();

// The form opened on the simulated chain (sets 1 and 3) as COM01.
class CommandFormTest : public FormTest {
 public:
  void SetUp() override {
    FormTest::SetUp();
    sim::Options options;
    options.sets = sim::MakeChain({1, 3});
    sim_ = std::make_unique<sim::Simulator>(options);
    ASSERT_TRUE(sim_->Start()) << sim_->Error();
    mapping_ = std::make_unique<sim::ScopedComMapping>(*sim_, 1);
    ASSERT_TRUE(mapping_->Ok());
    Build();
    OpenPort();
    ASSERT_TRUE(W().Radio("rbComOpen").Checked());
    ASSERT_EQ(PortHandle, kPortClosed) << "Open closes the port again";
  }
  void TearDown() override {
    FormTest::TearDown();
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

  void Run(Handler handler) { (F().*handler)(); }

  // For a wait's beats: a click on CLEAR queued at the second over a stale
  // log line; at the fifth, `cleared` says whether it ran during the wait.
  std::function<void(int)> ClearQueuedAtTheSecondBeat(bool* cleared) {
    return [this, cleared](int beat) {
      if (beat == 5) *cleared = W().Memo("oRead").Text().empty();
      if (beat != 2) return;
      W().Memo("oRead").SetText("stale\n");
      Service().Queue([this] { W().Button("sbClear").Click(); });
    };
  }

  // Everything a command may write besides the memos.
  std::vector<std::string> Fields() {
    std::vector<std::string> texts;
    for (const OctetSlot& slot : kOctetSlots) texts.push_back(W().Field(slot.name).Text());
    for (int i = 0; i < 6; ++i) texts.push_back(W().Field("MAC" + std::to_string(i)).Text());
    texts.push_back(W().Field("DE_Data").Text());
    texts.push_back(W().Field("EQ_Data").Text());
    return texts;
  }
  void FillFields() {
    int n = 1;
    for (const OctetSlot& slot : kOctetSlots) W().Field(slot.name).SetText(std::to_string(n++));
    for (int i = 0; i < 6; ++i) W().Field("MAC" + std::to_string(i)).SetText(std::to_string(n++));
    W().Field("DE_Data").SetText("de before");
    W().Field("EQ_Data").SetText("eq before");
  }

  void ExpectEnabledForTheNextCommand() {
    for (Switchable* b : F().Controls().CommandButtons()) EXPECT_TRUE(b->Enabled());
    EXPECT_TRUE(W().Radio("rbComOpen").Enabled());
    EXPECT_TRUE(W().Radio("rbComClose").Enabled());
    EXPECT_FALSE(W().List("Comport_select").Enabled());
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
  std::function<void(CommandFormTest&)> prepare;
  const char* request;
  const char* status;
  std::string result;               // the result memo
  std::vector<std::string> fields;  // octets, MAC, DE_Data, EQ_Data; empty: unchanged
};

void PrintTo(const Success& c, std::ostream* os) { *os << c.name; }

class CommandSuccess : public CommandFormTest, public ::testing::WithParamInterface<Success> {};

// A command repaints the window once its controls are disabled, before the
// exchange, and delivers the input queued meanwhile before it enables them.
TEST_P(CommandSuccess, SendsTheRequestAndShowsTheReply) {
  const Success& c = GetParam();
  if (c.prepare) c.prepare(*this);
  const auto before = Fields();
  Service().calls.clear();
  Run(c.handler);
  EXPECT_EQ(Request(), Bytes(c.request));
  EXPECT_EQ(Bar(), c.status);
  EXPECT_EQ(W().Memo("tRead").Text(), c.result);
  EXPECT_EQ(Fields(), c.fields.empty() ? before : c.fields);
  // The traffic memos hold this command's request and reply only.
  const Frame request = Bytes(c.request);
  const std::string sent = W().Memo("oRead").Text();
  EXPECT_EQ(sent.substr(sent.find(">> ") + 3), HexLine("", request.data(), request.size()) + "\n");
  const std::string received = W().Memo("mRead").Text();
  EXPECT_EQ(std::count(received.begin(), received.end(), '\n'), 1);
  EXPECT_TRUE(Seen().empty() || (Seen().size() == 1 && Seen()[0].kind == BoxKind::Confirmation));
  EXPECT_EQ(Service().calls, (std::vector<std::string>{"repaint-", "deliver-"}));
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
    Form, CommandSuccess,
    ::testing::Values(
        Success{"Version",
                &MainForm::checkVersionClick,
                nullptr,
                "02 30 01 10 BC 03",
                "CHECK THE VERSION...",
                Lines({"* MODEL:   Maristel 55 inch", "* VERSION: 1.05ABCDEF"}),
                {}},
        Success{"VersionOfSet3WithZeroBytes",
                &MainForm::checkVersionClick,
                [](CommandFormTest& fx) {
                  fx.Sim().Update(1, [](sim::DisplaySet& s) {
                    s.version = std::string("1\0002\0\0\xE9", 6) + "3456";
                  });
                  fx.Choose("ID_select", "3");
                },
                "02 30 01 30 9C 03",
                "CHECK THE VERSION...",
                Lines({"* MODEL:   Maristel 55 inch",
                       "* VERSION: 12\xE9"
                       "3456"}),
                {}},
        Success{"GetTcpIp", &MainForm::getIPClick, nullptr, "02 31 02 10 00 BA 03",
                "GET THE TCP/IP INFORMATION VALUES(IP)...", Lines({"* Get Network Configuration"}),
                Shows({"192", "168", "0", "10", "255", "255", "255", "0", "192", "168",
                       "0",   "1",   "8", "8",  "8",   "8",   "8",   "8", "4",   "4"},
                      kZeroMac, "", "")},
        Success{
            "SetTcpIp",
            &MainForm::setIPClick,
            [](CommandFormTest& fx) {
              const char* octets[] = {"192", "168", "0",   "10", "255", "255", "255",
                                      "0",   "192", "168", "0",  "1",   "10",  "0",
                                      "0",   "1",   "10",  "0",  "0",   "2"};
              int i = 0;
              for (const OctetSlot& slot : kOctetSlots) fx.W().Field(slot.name).SetText(octets[i++]);
            },
            "02 31 17 10 01 C0 A8 00 0A FF FF FF 00 C0 A8 00 01 0A 00 00 01 0A 00 00 02 00 AF 03",
            "SET THE TCP/IP INFORMATION VALUES(IP)...",
            Lines({"* Set Network Configuration"}),
            {}},
        Success{
            "SetTcpIpEmptyFieldSentAsZero",
            &MainForm::setIPClick,
            [](CommandFormTest& fx) {
              for (const OctetSlot& slot : kOctetSlots) fx.W().Field(slot.name).SetText("1");
              fx.W().Field("IP3").SetText("");
            },
            "02 31 17 10 01 01 01 01 00 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 00 91 03",
            "SET THE TCP/IP INFORMATION VALUES(IP)...",
            Lines({"* Set Network Configuration"}),
            {}},
        Success{"DefaultTcpIp",
                &MainForm::defaultIPClick,
                nullptr,
                "02 32 01 10 BA 03",
                "SET THE TCP/IP INFORMATION DEFAULT VALUES(IP)...",
                "",
                {}},
        Success{"GetMac", &MainForm::getMACClick,
                [](CommandFormTest& fx) {
                  fx.Sim().Update(
                      0, [](sim::DisplaySet& s) { s.mac = {0x00, 0x1A, 0x2B, 0x3C, 0xFF, 0x05}; });
                },
                "02 33 01 10 B9 03", "GET THE TCP/IP INFORMATION VALUES(MAC)...",
                Lines({"* Get MAC Address"}),
                Shows(kZeroOctets, {"0", "26", "43", "60", "255", "5"}, "", "")},
        Success{"SetAdjustQiBoard", &MainForm::setAdjustClick,
                [](CommandFormTest& fx) {
                  fx.Choose("ID_select", "3");
                  fx.Choose("mID_select", "2 (QI)");
                  fx.Choose("DE_select", "2 ( 500mVp-p / -6 Db)");
                },
                "02 51 03 32 00 02 75 03", "SET DE-EMPHASIS/EQUALIZTION DATA...", "",
                Shows(kZeroOctets, kZeroMac, "2 ( 500mVp-p / -6 Db)", "0 ( 0 Db)")},
        Success{"SetAdjustIfBoard", &MainForm::setAdjustClick,
                [](CommandFormTest& fx) {
                  fx.Choose("mID_select", "6 (IF)");
                  fx.Choose("EQ_select", "5 (25 Db)");
                },
                "02 51 03 16 05 00 8E 03", "SET DE-EMPHASIS/EQUALIZTION DATA...", "",
                Shows(kZeroOctets, kZeroMac, "0 (1000mVp-p /  0 Db)", "5 (25 Db)")},
        Success{"GetAdjustOfSet9Board8", &MainForm::getAdjustClick,
                [](CommandFormTest& fx) {
                  fx.Sim().Update(1, [](sim::DisplaySet& s) {
                    s.id = 9;
                    s.boards[7] = {7, 3};
                  });
                  fx.Choose("ID_select", "9");
                  fx.Choose("mID_select", "8 (IF)");
                },
                "02 52 01 98 12 03", "GET DE-EMPHASIS/EQUALIZTION DATA...", "",
                Shows(kZeroOctets, kZeroMac, "3 ( 355mVp-p / -9 Db)", "7 (27 Db)")},
        Success{"GetAdjustLevelsOutsideTheTables", &MainForm::getAdjustClick,
                [](CommandFormTest& fx) {
                  fx.Sim().Update(0, [](sim::DisplaySet& s) { s.boards[0] = {8, 4}; });
                },
                "02 52 01 11 99 03", "GET DE-EMPHASIS/EQUALIZTION DATA...", "",
                Shows(kZeroOctets, kZeroMac, "Unknow", "Unknow")},
        Success{"FactoryMode",
                &MainForm::setDefaultClick,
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
    {"Version", &MainForm::checkVersionClick, "Check the IP Board...",
     "Check the 'Cable connection'...", ""},
    {"GetTcpIp", &MainForm::getIPClick, "Check the IP Board...", "Check the 'Cable connection'...",
     "* Get Network Configuration\n"},
    {"SetTcpIp", &MainForm::setIPClick, "Check the SET...", "Check the 'Cable connection'...",
     "* Set Network Configuration\n"},
    {"DefaultTcpIp", &MainForm::defaultIPClick, "Check the SET...",
     "Check the 'Cable connection'...", ""},
    {"GetMac", &MainForm::getMACClick, "Check the SET...", "Check the 'Cable connection'...",
     "* Get MAC Address\n"},
    {"SetAdjust", &MainForm::setAdjustClick, "Check the SET(or Power-On)...",
     "Check the 'Cable connection'(or Power-On)...", ""},
    {"GetAdjust", &MainForm::getAdjustClick, "Check the SET(or Power-On)...",
     "Check the 'Cable connection'(or Power-On)...", ""},
    {"PowerOn", &MainForm::onPWRClick,
     "Check the IP Board(Power on if the state does not work)...",
     "Check the 'Cable connection'(Power on if the state does not work)...", ""},
    {"PowerOff", &MainForm::offPWRClick,
     "Check the IP Board(Power off if the state does not work)...",
     "Check the 'Cable connection'(Power off if the state does not work)...", ""},
    {"FactoryMode", &MainForm::setDefaultClick, "Check the SET...",
     "Check the 'Cable connection'...", ""},
};

struct Failure {
  HandlerTexts command;
  const char* fault;  // as the simulator names it
  const char* status;
  const char* dialog;  // null: the command's own NAK / timeout text
};

void PrintTo(const Failure& c, std::ostream* os) { *os << c.command.name << " " << c.fault; }

class CommandFailure : public CommandFormTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(CommandFailure, ShowsStatusAndDialogAndChangesNoField) {
  const Failure& c = GetParam();
  FillFields();
  const auto before = Fields();
  std::string error;
  const auto fault = sim::ParseFault(c.fault, &error);
  ASSERT_TRUE(fault) << error;
  Sim().Inject(*fault);
  Run(c.command.handler);

  const std::string dialog = c.dialog                        ? c.dialog
                             : std::string(c.fault) == "nak" ? c.command.nakDialog
                                                             : c.command.timeoutDialog;
  ASSERT_FALSE(Seen().empty());
  const SeenBox& shown = Seen().back();
  EXPECT_EQ(shown.text, dialog);
  EXPECT_EQ(shown.kind, BoxKind::Information);
  EXPECT_EQ(shown.buttons, BoxButtons::Yes);
  EXPECT_EQ(shown.bar, c.status) << "the status stands before the dialog opens";
  EXPECT_FALSE(shown.buttonsEnabled) << "the command still runs while its dialog is open";
  EXPECT_EQ(Bar(), c.status);
  EXPECT_EQ(Fields(), before);
  EXPECT_EQ(W().Memo("tRead").Text(), c.command.resultAfterFailure);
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

INSTANTIATE_TEST_SUITE_P(Form, CommandFailure, ::testing::ValuesIn(AllFailures()),
                         [](const ::testing::TestParamInfo<Failure>& param) {
                           std::string fault = param.param.fault;
                           std::replace(fault.begin(), fault.end(), ':', '_');
                           return std::string(param.param.command.name) + "_" + fault;
                         });

// ------------------------------------------------------------ single cases

TEST_F(CommandFormTest, DefaultAnsweredNoSendsAndChangesNothing) {
  W().Memo("oRead").SetText("tx kept\n");
  W().Memo("tRead").SetText("result kept\n");
  F().ShowStatus("kept");
  Service().answer = BoxAnswer::No;
  W().Button("defaultIP").Click();
  ASSERT_EQ(Seen().size(), 1u);
  EXPECT_EQ(Seen()[0].text, "Are you sure?");
  EXPECT_EQ(Seen()[0].kind, BoxKind::Confirmation);
  EXPECT_EQ(Seen()[0].buttons, BoxButtons::YesNo);
  EXPECT_EQ(PortHandle, kPortClosed) << "no command began";
  EXPECT_TRUE(Sim().Requests().empty());
  EXPECT_EQ(W().Memo("oRead").Text(), "tx kept\n");
  EXPECT_EQ(W().Memo("tRead").Text(), "result kept\n");
  EXPECT_EQ(Bar(), "KEPT");
  ExpectEnabledForTheNextCommand();
}

// A close asked for while "Are you sure?" is up ends the box; whatever the
// system then reports for it (a Win32 box ended by the quit reports OK), the
// reset is not sent.
TEST_F(CommandFormTest, AConfirmationEndedByACloseIsNoYes) {
  Service().onBox = [&](const SeenBox&) {
    F().FormClose();
    return BoxAnswer::Yes;
  };
  W().Button("defaultIP").Click();
  Service().onBox = nullptr;
  EXPECT_EQ(Seen().size(), 1u);
  EXPECT_TRUE(Sim().Requests().empty());
}

TEST_F(CommandFormTest, AShortReplyIsAReadErrorAndTheFieldsKeepTheirValues) {
  W().Button("getIP").Click();
  ASSERT_EQ(W().Field("IP0").Text(), "192");
  const auto before = Fields();
  Sim().Update(0, [](sim::DisplaySet& s) { s.network = {10, 1, 2, 3}; });
  Sim().Inject(*sim::ParseFault("length:5", nullptr));  // address byte and four octets
  W().Button("getIP").Click();
  // Its own check byte and ETX, and the first reply's bytes, are no values.
  EXPECT_EQ(Fields(), before);
  EXPECT_NE(Bar(), "GET THE TCP/IP INFORMATION VALUES(IP)...");
  EXPECT_FALSE(Seen().empty());
}

TEST_F(CommandFormTest, BoardKindSwitchesTheLevelLists) {
  PlainWindow& w = W();
  Choose("mID_select", "4 (QI)");
  Choose("DE_select", "3 ( 355mVp-p / -9 Db)");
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
      w.List("mID_select").Type(s.board);
    else
      Choose("mID_select", s.board);
    EXPECT_EQ(LocalId, s.localId);
    EXPECT_EQ(DeLevel, s.deLevel);
    EXPECT_EQ(EqLevel, s.eqLevel);
    EXPECT_EQ(w.List("DE_select").Enabled(), s.deEnabled);
    EXPECT_EQ(w.List("EQ_select").Enabled(), !s.deEnabled);
    EXPECT_EQ(w.List("DE_select").Text(), s.deShown);
    EXPECT_EQ(w.List("EQ_select").Text(), s.eqShown);
    if (s.eqChoice) Choose("EQ_select", s.eqChoice);
    EXPECT_EQ(EqLevel, s.eqAfter);
  }
  // Typed level texts naming no item keep the last level.
  Choose("DE_select", "1 ( 710mVp-p / -3 Db)");
  w.List("DE_select").Type("7 (bogus)");
  EXPECT_EQ(DeLevel, 1);
  Choose("mID_select", "7 (IF)");
  Choose("EQ_select", "6 (26 Db)");
  w.List("EQ_select").Type("26");
  EXPECT_EQ(EqLevel, 6);
  w.Button("setAdjust").Click();
  EXPECT_TRUE(Sim().Requests().empty()) << "sent while the list showed typed text";
  EXPECT_EQ(w.List("EQ_select").Text(), "6 (26 Db)");
  w.Button("setAdjust").Click();
  EXPECT_EQ(Request(), BuildAdjustSetRequest(1, 7, 6, 0));
}

// Each octet field refuses, on every change, a text that is no octet: a box,
// then the field emptied. Each field runs its own check.
TEST_F(CommandFormTest, OctetFieldsRefuseWhatIsNoOctet) {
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
  for (const OctetSlot& slot : kOctetSlots) {
    PlainTextField& field = W().Field(slot.name);
    std::string refusedShown;
    Service().onBox = [&](const SeenBox&) {
      refusedShown = field.Text();
      return BoxAnswer::Yes;
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(slot.name) + " " + c.text);
      Service().boxes.clear();
      field.SetText("0");
      field.SetText("");
      if (c.typed) {
        for (std::size_t n = 1; n <= std::string_view(c.text).size(); ++n)
          field.SetText(std::string(c.text, n));
      } else {
        field.SetText(c.text);
      }
      EXPECT_EQ(field.Text(), c.after);
      ASSERT_EQ(Seen().size(), c.boxes);
      if (c.boxes) {
        EXPECT_EQ(Seen()[0].text, "It's wrong");
        EXPECT_EQ(Seen()[0].kind, BoxKind::Information);
        EXPECT_EQ(Seen()[0].buttons, BoxButtons::Yes);
        EXPECT_EQ(refusedShown, c.text) << "the refused text shows under the box";
      }
    }
    Service().onBox = nullptr;
  }
  // A get fills an emptied field again with the module's value.
  W().Field("Mask2").SetText("300");
  ASSERT_EQ(W().Field("Mask2").Text(), "");
  W().Button("getIP").Click();
  EXPECT_EQ(W().Field("Mask2").Text(), "255");
}

// ------------------------------------------------------------ the operator's input

// Typed text naming no item keeps the last value; once the editing ends the
// list shows that value again, and the command addresses what is shown. A
// command clicked while such text still shows does not run: the lists snap
// back first and nothing is sent, so the operator sees the target before
// anything goes out.
TEST_F(CommandFormTest, SelectorsShowWhatTheCommandAddresses) {
  // Keyed in one at a time: "1" of "10" names set 1, "10" nothing; "8" and
  // "3" name no board and no level (the items read "8 (IF)", "3 ( 355...").
  const struct {
    const char* list;
    const char* typed;
    const char* shown;
  } edits[] = {{"ID_select", "10", "1"},
               {"mID_select", "8", "2 (QI)"},
               {"DE_select", "3", "2 ( 500mVp-p / -6 Db)"}};
  for (const bool endEditing : {true, false}) {
    SCOPED_TRACE(endEditing ? "the editing ends" : "a command starts");
    Sim().ClearRecord();
    Choose("ID_select", "3");
    Choose("mID_select", "2 (QI)");
    Choose("DE_select", "2 ( 500mVp-p / -6 Db)");
    for (const auto& e : edits) {
      PlainSelector& list = W().List(e.list);
      list.Type(e.typed);
      if (endEditing) {
        list.EndEditing();
        EXPECT_EQ(list.Text(), e.shown) << e.list;
      }
    }
    F().ShowStatus("before");
    W().Button("setAdjust").Click();
    for (const auto& e : edits) EXPECT_EQ(W().List(e.list).Text(), e.shown) << e.list;
    if (!endEditing) {
      EXPECT_TRUE(Sim().Requests().empty()) << "sent while the lists showed typed text";
      EXPECT_EQ(Bar(), "") << "the last outcome stayed as if this click's";
      ExpectEnabledForTheNextCommand();
      W().Button("setAdjust").Click();  // now on what is shown
    }
    EXPECT_EQ(Request(), BuildAdjustSetRequest(1, 2, 0, 2)) << "set 1, board 2, level 2";
    EXPECT_EQ(Bar(), "SET DE-EMPHASIS/EQUALIZTION DATA...");
  }
}

// Global ID showing 3, the operator types "10" and clicks Get Version
// without leaving the field: nothing goes out, the list shows the set a
// command now addresses, and the last command's outcome (bar, result, logs)
// goes, so that it cannot pass for this click's. So for each list alone.
TEST_F(CommandFormTest, ACommandClickedOverTypedTextNamingNoItemSendsNothing) {
  const struct {
    const char* list;
    const char* chosen;
    const char* typed;
    const char* shown;
  } cases[] = {{"ID_select", "3", "10", "1"},
               {"mID_select", "2 (QI)", "9", "2 (QI)"},
               {"DE_select", "1 ( 710mVp-p / -3 Db)", "x", "1 ( 710mVp-p / -3 Db)"},
               {"mID_select", "6 (IF)", "6", "6 (IF)"}};  // then EQ_select alone below
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " " + c.typed);
    Sim().ClearRecord();
    Choose(c.list, c.chosen);
    W().List(c.list).Type(c.typed);
    F().ShowStatus("Timed Out...");
    for (const char* memo : {"tRead", "oRead", "mRead"}) W().Memo(memo).SetText("last\n");
    W().Button("checkVersion").Click();
    EXPECT_TRUE(Sim().Requests().empty());
    EXPECT_EQ(W().List(c.list).Text(), c.shown);
    EXPECT_EQ(Bar(), "");
    for (const char* memo : {"tRead", "oRead", "mRead"}) EXPECT_EQ(W().Memo(memo).Text(), "") << memo;
  }
  // An IF board: the equalization list is the one in use.
  Sim().ClearRecord();
  W().List("EQ_select").Type("12");
  W().Button("getAdjust").Click();
  EXPECT_TRUE(Sim().Requests().empty());
  W().Button("getAdjust").Click();
  EXPECT_EQ(Sim().Requests().size(), 1u) << "once the lists show the items in force";
}

// The operator clicks and types while an exchange holds the thread: the
// input waits in the queue meanwhile and acts once the exchange is over,
// while the controls the command disabled still are: a click on a command
// button is lost, CLEAR, the Global ID and a typed octet act. The window is
// painted with its controls disabled before the exchange.
TEST_F(CommandFormTest, InputQueuedDuringAnExchangeActsWhereTheCommandLeftItsControlsEnabled) {
  Service().calls.clear();
  Service().onRepaint = [&] {
    Service().Queue([&] { W().Button("getIP").Click(); });
    Service().Queue([&] { W().Radio("rbComClose").Click(); });
    Service().Queue([&] { W().List("ID_select").Choose("3"); });
    Service().Queue([&] { W().Field("IP3").SetText("7"); });
    Service().Queue([&] { W().Button("sbClear").Click(); });
  };
  W().Button("getIP").Click();
  Service().onRepaint = nullptr;
  EXPECT_EQ(Service().calls, (std::vector<std::string>{"repaint-", "deliver-"}))
      << "delivered while the buttons were still disabled";
  EXPECT_EQ(Sim().Requests().size(), 1u) << "the queued click ran a second command";
  EXPECT_TRUE(W().Radio("rbComOpen").Checked()) << "the queued Close was lost";
  EXPECT_EQ(W().Memo("tRead").Text(), "") << "the queued CLEAR acted";
  EXPECT_EQ(Bar(), "");
  EXPECT_EQ(GlobalId, 3);
  EXPECT_EQ(W().Field("IP3").Text(), "7") << "typed after the reply came";
  ExpectEnabledForTheNextCommand();
}

// ------------------------------------------------------------ power waits

// Drives the tick by hand: each wait for events is a beat of one second,
// so a wait lasts as many beats as it has seconds.
class PowerWaitTest : public CommandFormTest {
 protected:
  void SetUp() override {
    CommandFormTest::SetUp();
    SetTickSource([this] { return tick_; });
    Service().onWait = [this](int) {
      tick_ += 1000;
      ++beats_;
      if (onBeat_) onBeat_(beats_);
    };
  }

  std::uint32_t tick_ = 0xFFFFF000u;  // the counter wraps during the wait
  int beats_ = 0;
  std::function<void(int)> onBeat_;
};

// The wait keeps the window alive, taking input as usual, what came during
// the exchange before it first.
TEST_F(PowerWaitTest, WaitsAfterASuccessfulPowerRequestKeepingTheWindowAlive) {
  const struct {
    Handler handler;
    int seconds;
    const char* request;
    const char* status;
  } cases[] = {{&MainForm::onPWRClick, 15, "02 40 02 01 01 03", "POWER ON..."},
               {&MainForm::offPWRClick, 2, "02 41 02 01 01 03", "POWER OFF..."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Sim().ClearRecord();
    F().ShowStatus("before");
    bool barEmptyAndBusy = true;
    onBeat_ = [&](int beat) {
      barEmptyAndBusy = barEmptyAndBusy && Bar().empty() && !W().CommandButtonsEnabled() &&
                        !W().Radio("rbComClose").Enabled();
      if (beat == 1) W().Button("sbClear").Click();  // the top bar works during the wait
    };
    W().Memo("oRead").SetText("stale\n");
    beats_ = 0;
    Service().calls.clear();
    Run(c.handler);
    onBeat_ = nullptr;
    EXPECT_EQ(beats_, c.seconds);
    EXPECT_TRUE(barEmptyAndBusy);
    EXPECT_EQ(Request(), Bytes(c.request));
    EXPECT_EQ(W().Memo("oRead").Text(), "") << "CLEAR ran during the wait";
    EXPECT_EQ(Bar(), c.status);
    EXPECT_TRUE(Seen().empty());
    std::vector<std::string> calls = {"repaint-", "deliver-"};
    calls.insert(calls.end(), static_cast<std::size_t>(c.seconds), "wait-");
    calls.push_back("deliver-");
    EXPECT_EQ(Service().calls, calls) << "the exchange's input delivered before the first wait";
    ExpectEnabledForTheNextCommand();
  }
}

// Input queued during the exchange acts before the wait, and a click the
// window delivers during the wait acts then.
TEST_F(PowerWaitTest, InputFromTheExchangeAndTheWaitBothAct) {
  bool clearedDuringTheWait = false;
  Service().onRepaint = [&] { Service().Queue([&] { W().Field("IP0").SetText("9"); }); };
  bool typedBeforeTheWait = false;
  onBeat_ = [&, clear = ClearQueuedAtTheSecondBeat(&clearedDuringTheWait)](int beat) {
    if (beat == 1) typedBeforeTheWait = W().Field("IP0").Text() == "9";
    clear(beat);
  };
  F().onPWRClick();
  onBeat_ = nullptr;
  EXPECT_EQ(Bar(), "POWER ON...");
  EXPECT_TRUE(clearedDuringTheWait);
  EXPECT_TRUE(typedBeforeTheWait);
}

TEST_F(PowerWaitTest, ClosingTheWindowEndsThePowerOnWait) {
  onBeat_ = [&](int beat) {
    if (beat == 3) W().Button("sbClose").Click();  // CLOSE, answered Yes
  };
  F().onPWRClick();
  onBeat_ = nullptr;
  EXPECT_LE(beats_, 4) << "the wait ended when the window closed";
  EXPECT_TRUE(Service().closed);
  ASSERT_EQ(Seen().size(), 1u);
  EXPECT_EQ(Seen()[0].text, "Are you sure?");
  EXPECT_EQ(Bar(), "POWER ON...");
  ExpectEnabledForTheNextCommand();
  EXPECT_FALSE(F().ProcessEvents(0)) << "the program is to end";
}

// ------------------------------------------------------------ the watch after a failure

// A command after one the module left unanswered watches the line first,
// for the window's hold after a failure. The tick runs with the clock, and
// each wait moves it on by what it asks for (a power wait's beat by a
// second), so the watch and the waits pass without being slept.
class WatchTest : public CommandFormTest {
 protected:
  void SetUp() override {
    CommandFormTest::SetUp();
    SetTickSource([this] { return SystemTickCount() + offset_.load(); });
    Service().onPaintWait = [this](int ms) {
      offset_ += static_cast<std::uint32_t>(ms);
      if (onPaintWait_) onPaintWait_();
    };
    Service().onWait = [this](int) {
      offset_ += 1000;
      ++beats_;
      if (onBeat_) onBeat_(beats_);
    };
  }

  // Set 1 times out; what follows starts from a clean record.
  void TimeOut() {
    Sim().Inject(*sim::ParseFault("silent", nullptr));
    W().Button("checkVersion").Click();
    ASSERT_EQ(Bar(), "TIMED OUT...");
    Service().calls.clear();
    Service().boxes.clear();
    Sim().ClearRecord();
  }

  // The window service's calls with each run of one call said once.
  std::vector<std::string> Runs() {
    std::vector<std::string> runs;
    for (const std::string& call : Service().calls)
      if (runs.empty() || runs.back() != call) runs.push_back(call);
    return runs;
  }

  std::atomic<std::uint32_t> offset_{0};
  int beats_ = 0;
  std::function<void()> onPaintWait_;
  std::function<void(int)> onBeat_;
};

// The request is built before the watch: input acting during it would show
// one target or value while the request carries another. So the watch only
// repaints, and what the operator gave meanwhile acts when the command ends.
TEST_F(WatchTest, TheWatchRepaintsAndHoldsInputForTheCommandsEnd) {
  NetworkOctets octets{};
  for (std::size_t i = 0; i < octets.size(); ++i) octets[i] = static_cast<std::uint8_t>(10 + i);
  const struct {
    const char* what;
    Handler handler;
    std::function<void()> input;  // the operator's, during the watch
    Frame request;
    std::function<void()> expectShown;
  } cases[] = {
      {"another set chosen", &MainForm::checkVersionClick,
       [this] { W().List("ID_select").Choose("3"); }, BuildVersionRequest(1),
       [this] {
         EXPECT_EQ(W().List("ID_select").Text(), "3");
         EXPECT_EQ(GlobalId, 3);
       }},
      {"an octet typed", &MainForm::setIPClick, [this] { W().Field("IP0").SetText("7"); },
       BuildNetworkSetRequest(1, octets),
       [this] { EXPECT_EQ(W().Field("IP0").Text(), "7"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Choose("ID_select", "1");
    for (std::size_t i = 0; i < octets.size(); ++i)
      W().Field(kOctetSlots[i].name).SetText(std::to_string(octets[i]));
    TimeOut();
    // Given to whichever wait comes first, so a watch that took input
    // would run it.
    bool given = false;
    const auto give = [&] {
      if (!given) Service().Queue(c.input);
      given = true;
    };
    onPaintWait_ = give;
    onBeat_ = [&](int) { give(); };
    Run(c.handler);
    onPaintWait_ = nullptr;
    onBeat_ = nullptr;
    EXPECT_TRUE(given);
    EXPECT_EQ(Request(), c.request);
    c.expectShown();
    EXPECT_TRUE(Seen().empty());
    EXPECT_EQ(Runs(), (std::vector<std::string>{"repaint-", "paintwait-", "deliver-"}));
    ExpectEnabledForTheNextCommand();
  }
}

// A power wait after a watch: the input given during the command, before
// and during the watch, acts in its order before the wait, which then takes
// input as usual.
TEST_F(WatchTest, APowerWaitAfterAWatchTakesTheCommandsInputFirst) {
  TimeOut();
  std::vector<std::string> acted;
  onPaintWait_ = [&] {
    Service().Queue([&] { acted.push_back("during the watch"); });
    onPaintWait_ = nullptr;
  };
  Service().onRepaint = [&] { Service().Queue([&] { acted.push_back("before the watch"); }); };
  bool clearedDuringTheWait = false;
  onBeat_ = [&, clear = ClearQueuedAtTheSecondBeat(&clearedDuringTheWait)](int beat) {
    if (beat == 1) acted.push_back("first beat");
    clear(beat);
  };
  F().onPWRClick();
  Service().onRepaint = nullptr;
  onBeat_ = nullptr;
  EXPECT_EQ(Request(), BuildPowerRequest(kCmdPowerOn, 1));
  EXPECT_EQ(Bar(), "POWER ON...");
  EXPECT_EQ(Runs(),
            (std::vector<std::string>{"repaint-", "paintwait-", "deliver-", "wait-", "deliver-"}));
  EXPECT_EQ(acted, (std::vector<std::string>{"before the watch", "during the watch", "first beat"}));
  EXPECT_TRUE(clearedDuringTheWait) << "the wait took input";
}

// The window closed during the watch (the window system's close, which is
// no input): the request is not sent, and no box opens for the command it
// cut short.
TEST_F(WatchTest, ClosingTheWindowDuringTheWatchSendsNothing) {
  TimeOut();
  onPaintWait_ = [&] { Service().Close(); };
  W().Button("getIP").Click();
  onPaintWait_ = nullptr;
  EXPECT_TRUE(Sim().Requests().empty());
  EXPECT_EQ(W().Memo("oRead").Text(), "");
  EXPECT_TRUE(Seen().empty());
  EXPECT_EQ(Runs(), (std::vector<std::string>{"repaint-", "paintwait-", "deliver-"}));
  EXPECT_FALSE(F().KeepPainted(0)) << "the program is to end";
}

}  // namespace
}  // namespace corvant::form::test
