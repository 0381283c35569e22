// What only the Qt widgets can show: the controls built where the layout
// table says, the events each kind of control raises, the window's part of
// the form's rules (tooltips, palettes, painting, closing), and the closed
// result panel's look. The rules themselves are the form layer's suite
// (tests/form).
#include <QEvent>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QSignalSpy>
#include <functional>

#include "shell/look.h"
#include "form/layout.h"
#include "support/pty_port.h"
#include "window_fixture.h"

namespace corvant::shell::test {
namespace {

using corvant::test::PtyPort;
using corvant::test::ScopedDeviceMap;

class WindowStateTest : public WindowTest {};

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
  QSignalSpy editingEnded(&list, &ComboBox::EditingEnded);
  QTest::keyClick(list.lineEdit(), Qt::Key_Return);
  EXPECT_GE(editingEnded.count(), 1) << "Enter ends the editing";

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

// The window as FormCreate leaves it: its title and fixed size, the logs on
// the button face, the lists showing their design texts.
TEST_F(WindowStateTest, StartsWithTheLogsOnButtonFace) {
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
  EXPECT_EQ(f.ID_select->currentIndex(), -1);
  EXPECT_EQ(f.ID_select->currentText(), "1");
  EXPECT_EQ(f.DE_select->currentText(), "0 (1000mVp-p /  0 Db)");
  EXPECT_FALSE(f.EQ_select->isEnabled());
  EXPECT_EQ(f.EQ_select->currentIndex(), 0);
}

// The hints the form gives show as tooltips: each port item its device,
// the list its design hint, Open why it failed, until an open succeeds.
TEST_F(WindowStateTest, HintsShowAsTooltips) {
  PtyPort pty(1);
  {
    ScopedDeviceMap missing("COM1 /dev/corvant-missing\nCOM2 " + pty.SlavePath() + "\n");
    TMainForm& f = Build();
    ASSERT_EQ(f.Comport_select->count(), 2);
    EXPECT_EQ(f.Comport_select->itemData(0, Qt::ToolTipRole).toString(), "/dev/corvant-missing");
    EXPECT_EQ(f.Comport_select->itemData(1, Qt::ToolTipRole).toString().toStdString(),
              pty.SlavePath());
    EXPECT_EQ(f.Comport_select->toolTip(), QStringLiteral("Com Port selcet"));
    Choose("Comport_select", QStringLiteral("COM01"));
    f.rbComOpen->click();
    ASSERT_EQ(Seen().size(), 1u);
    EXPECT_TRUE(f.rbComOpen->toolTip().startsWith(QStringLiteral("COM01 (/dev/corvant-missing)")))
        << f.rbComOpen->toolTip().toStdString();
    Choose("Comport_select", QStringLiteral("COM02"));
    f.rbComOpen->click();
    EXPECT_TRUE(f.rbComOpen->isChecked());
    EXPECT_FALSE(f.Comport_select->isEnabled());
    EXPECT_TRUE(f.Panel7->isEnabled());
    EXPECT_TRUE(f.rbComOpen->toolTip().isEmpty());
  }
}

// CLOSE answered Yes closes the window, and the form's pump then tells
// whatever waits that the program is to end.
TEST_F(WindowStateTest, CloseClosesTheWindowAndEndsThePump) {
  ScopedDeviceMap map("");
  TMainForm& f = Build();
  AnswerBoxes(BoxAnswer::No);
  f.sbClose->click();
  EXPECT_TRUE(f.isVisible());
  AnswerBoxes(BoxAnswer::Yes);
  f.sbClose->click();
  ASSERT_EQ(Seen().size(), 2u);
  EXPECT_EQ(Seen()[1].box.text, "Are you sure?");
  EXPECT_FALSE(f.isVisible());
  EXPECT_FALSE(f.Presenter().ProcessEvents(0));
}

// Typed text naming no item snaps back to the item in force when the
// editing ends, by Enter or by the focus leaving the list.
TEST_F(WindowStateTest, ASelectorShowsTheItemInForceWhenTheEditingEnds) {
  ScopedDeviceMap map("");
  TMainForm& f = Build();
  f.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  for (const bool enter : {true, false}) {
    SCOPED_TRACE(enter ? "Enter" : "the focus leaves");
    Choose("ID_select", QStringLiteral("3"));
    f.ID_select->setFocus();
    TypeInto("ID_select", QStringLiteral("10"));
    ASSERT_EQ(f.ID_select->currentText(), "10") << "shown as typed while editing";
    if (enter)
      QTest::keyClick(f.ID_select->lineEdit(), Qt::Key_Return);
    else
      f.mID_select->setFocus();
    EXPECT_EQ(f.ID_select->currentText(), "1") << "the \"1\" of \"10\" chose set 1";
  }
}

// Each of the twenty octet fields runs its own check as its text changes.
TEST_F(WindowStateTest, EveryOctetFieldRefusesWhatIsNoOctet) {
  PtyPort pty(1);
  TMainForm& f = Build();
  Choose("Comport_select", QStringLiteral("COM01"));
  f.rbComOpen->click();
  for (Edit* field : f.OctetFields()) {
    SCOPED_TRACE(field->objectName().toStdString());
    WindowBoxes::ClearShown();
    QTest::keyClicks(field, QStringLiteral("9"));
    EXPECT_EQ(field->text(), "09");
    QTest::keyClicks(field, QStringLiteral("9"));
    EXPECT_EQ(field->text(), "099");
    QTest::keyClicks(field, QStringLiteral("9"));
    EXPECT_EQ(field->text(), "") << "0999 refused";
    ASSERT_EQ(WindowBoxes::Shown().size(), 1u);
    EXPECT_EQ(WindowBoxes::Shown()[0].text, "It's wrong");
  }
}

// ASCII's capitals whatever the locale: the suite runs again in a Turkish
// one (shell_turkish_locale), whose capital of "i" is a dotted I that
// Latin-1 has not.
TEST_F(WindowStateTest, StatusShowsInCapitalsAndPaintsAtOnce) {
  ScopedDeviceMap map("");
  TMainForm& f = Build();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  if (qgetenv("LANG").startsWith("tr_")) {
    ASSERT_EQ(QLocale::system().language(), QLocale::Turkish) << "the run's locale";
  }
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
               {"iz \xFD\xE9", "IZ \xC3\xBD\xC3\xA9"}};
  for (const auto& c : cases) {
    const int before = paints;
    f.Presenter().ShowStatus(c.text);
    EXPECT_EQ(Bar(), c.shown);
    EXPECT_GT(paints, before) << "painted before the event loop ran again: " << c.text;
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
// parent, place, caption, read-only state and cursor.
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
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      EXPECT_EQ(edit->isReadOnly(), (c.flags & form::kReadOnly) != 0);
    }
    if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) {
      EXPECT_EQ(memo->isReadOnly(), (c.flags & form::kReadOnly) != 0);
    }
    if (c.kind != form::Kind::Form) {
      EXPECT_EQ(w->cursor().shape() == Qt::PointingHandCursor, (c.flags & form::kHandCursor) != 0);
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
