// The form's rules that need no line: start-up, the top bar, the message
// bar, the Global ID and the guard around the handlers. No pseudo-terminal
// and no device map: these run on every platform.
#include "form_fixture.h"

namespace corvant::form::test {
namespace {

class FormRulesTest : public FormTest {};

TEST_F(FormRulesTest, StartsClosedWithTheLogsOnButtonFace) {
  PlainWindow& w = Build();
  EXPECT_EQ(Bar(), "   ");
  EXPECT_TRUE(w.Radio("rbComClose").Checked());
  EXPECT_EQ(w.Memo("oRead").background, Colour::BtnFace);
  EXPECT_EQ(w.Memo("mRead").background, Colour::BtnFace);
  EXPECT_EQ(w.Memo("tRead").background, Colour::Window) << "the result memo keeps its own";
  // No item chosen anywhere yet; the lists show their design texts.
  EXPECT_EQ(w.List("ID_select").Current(), -1);
  EXPECT_EQ(w.List("ID_select").Text(), "1");
  EXPECT_EQ(w.List("mID_select").Current(), -1);
  EXPECT_EQ(w.List("mID_select").Text(), "1 (QI)");
  // The board-kind rule for board 1 (QI).
  EXPECT_TRUE(w.List("DE_select").Enabled());
  EXPECT_EQ(w.List("DE_select").Current(), -1);
  EXPECT_EQ(w.List("DE_select").Text(), "0 (1000mVp-p /  0 Db)");
  EXPECT_FALSE(w.List("EQ_select").Enabled());
  EXPECT_EQ(w.List("EQ_select").Current(), 0);
  EXPECT_EQ(GlobalId, 1);
  EXPECT_EQ(LocalId, 1);
  EXPECT_EQ(DeLevel, 0);
  EXPECT_EQ(EqLevel, 0);
}


// CLOSE asks first; the window closes on Yes only, and then the pump tells
// whatever waits that the program is to end.
TEST_F(FormRulesTest, CloseAsksAndClosesOnYesOnly) {
  const struct {
    BoxAnswer answer;
    bool closes;
  } cases[] = {{BoxAnswer::Yes, true}, {BoxAnswer::No, false}, {BoxAnswer::Closed, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
      PlainWindow& w = Build();
    F().ShowStatus("kept");
    w.Memo("oRead").SetText("kept\n");
    Service().answer = c.answer;
    w.Button("sbClose").Click();
    ASSERT_EQ(Seen().size(), 1u);
    EXPECT_EQ(Seen()[0].text, "Are you sure?");
    EXPECT_EQ(Seen()[0].kind, BoxKind::Confirmation);
    EXPECT_EQ(Seen()[0].buttons, BoxButtons::YesNo);
    EXPECT_EQ(Service().closed, c.closes);
    EXPECT_EQ(F().ProcessEvents(0), !c.closes);
    EXPECT_EQ(Bar(), "KEPT");
    EXPECT_EQ(w.Memo("oRead").Text(), "kept\n");
    TearDown();
    SetUp();
  }
}


// The bar shows the text in capitals and is painted at once, since a
// command holds the event loop until it ends. The capitals are ASCII's,
// whatever the locale: an "i" is never a dotted capital, and a byte
// outside ASCII is left as it is.
TEST_F(FormRulesTest, StatusShowsInCapitalsAndPaintsAtOnce) {
  PlainWindow& w = Build();
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {{"Timed Out...", "TIMED OUT..."},
               {"Get De-Emphasis/Equaliztion Data...", "GET DE-EMPHASIS/EQUALIZTION DATA..."},
               {"", ""},
               {"iz \xFD\xE9", "IZ \xFD\xE9"}};
  for (const auto& c : cases) {
    const int before = w.Panel("pMsgBar").repaints;
    F().ShowStatus(c.text);
    EXPECT_EQ(Bar(), c.shown);
    EXPECT_EQ(w.Panel("pMsgBar").repaints, before + 1) << c.text;
  }
}


TEST_F(FormRulesTest, GlobalIdFollowsTheChosenItem) {
  PlainSelector& list = Build().List("ID_select");
  const struct {
    bool typed;
    const char* text;
    int globalId;
  } steps[] = {{false, "9", 9}, {false, "1", 1}, {true, "5", 5}, {true, "x", 5},
               {true, "", 5},   {false, "3", 3}, {true, "10", 1}};  // keyed in one at a time: "1"
                                                                    // names an item, "10" none
  for (const auto& s : steps) {
    if (s.typed)
      list.Type(s.text);
    else
      Choose("ID_select", s.text);
    EXPECT_EQ(GlobalId, s.globalId) << (s.typed ? "typed " : "chose ") << s.text;
  }
}


// An exception that leaves a handler is reported in a box, and the window
// goes on taking events.
TEST_F(FormRulesTest, AnExceptionLeavingAHandlerIsReportedAndTheWindowGoesOn) {
  PlainWindow& w = Build();
  w.Memo("oRead").failOnWrite = true;
  w.Button("sbClear").Click();
  EXPECT_EQ(Service().exceptions, std::vector<std::string>{"the memo is gone"});
  w.Memo("oRead").failOnWrite = false;
  F().ShowStatus("x");
  w.Button("sbClear").Click();
  EXPECT_EQ(Bar(), "");
  EXPECT_EQ(Service().exceptions.size(), 1u);
}


}  // namespace
}  // namespace corvant::form::test
