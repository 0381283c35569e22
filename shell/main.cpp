#include "shell/main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "commands/operations.h"
#include "input/octet.h"
#include "input/selection.h"
#include "link/link.h"
#include "serial/util.h"
#include "shell/logo.h"
#include "shell/look.h"
#include "shell/placement.h"
#include "shell/ports.h"

namespace corvant::shell {

TMainForm* MainForm = nullptr;

namespace {

const QString kArial = QStringLiteral("Arial");
const QString kSansSerif = QStringLiteral("MS Sans Serif");
const QString kCourier = QStringLiteral("Courier New");
const QString kArialNarrow = QStringLiteral("Arial Narrow");

// Text colour in the enabled states; the disabled state keeps the grey
// (etched) text of the desktop unless `alsoDisabled`.
void SetTextColor(QWidget* w, const QColor& color, bool alsoDisabled = false) {
  QPalette p = w->palette();
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    if (group == QPalette::Disabled && !alsoDisabled) continue;
    p.setColor(group, QPalette::WindowText, color);
    p.setColor(group, QPalette::ButtonText, color);
    p.setColor(group, QPalette::Text, color);
  }
  w->setPalette(p);
}

// Disabling the result panel blocks input to what it holds but, as on the
// platform the layout was written for, does not restyle it: its labels and
// fields are drawn in their enabled colours in the disabled state too.
// The style etches a disabled label's text in the light colour; a clear
// light colour leaves no trace of it.
void KeepLookWhenDisabled(QWidget* w) {
  QPalette p = w->palette();
  for (int r = 0; r < QPalette::NColorRoles; ++r) {
    const auto role = static_cast<QPalette::ColorRole>(r);
    p.setColor(QPalette::Disabled, role, p.color(QPalette::Active, role));
  }
  if (qobject_cast<QLabel*>(w)) p.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
  w->setPalette(p);
}

void SetBackground(QWidget* w, const QColor& color) {
  QPalette p = w->palette();
  p.setColor(QPalette::Base, color);
  p.setColor(QPalette::Window, color);
  w->setPalette(p);
}

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, const QString& text,
                  bool bold, const QColor& color) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setFont(WindowsFont(kArial, 8, bold));
  SetTextColor(label, color);
  label->adjustSize();  // sized to its text, as an auto-sized label is
  label->move(left, top);
  return label;
}

Panel* MakePanel(QWidget* parent, const char* name, QRect geometry, Panel::Bevel outer,
                 Panel::Bevel inner, const QColor& color) {
  auto* panel = new Panel(parent, name, geometry);
  panel->SetBevels(outer, inner);
  panel->SetColor(color);
  panel->setFont(WindowsFont(kArial, 8));
  return panel;
}

SpeedButton* MakeButton(QWidget* parent, const char* name, QRect geometry, const QString& text,
                        const QColor& color, bool handCursor = false) {
  auto* button = new SpeedButton(parent, name, geometry, text);
  button->setFont(WindowsFont(kArial, 8, true));
  SetTextColor(button, color);
  if (handCursor) button->setCursor(Qt::PointingHandCursor);
  return button;
}

ComboBox* MakeCombo(QWidget* parent, const char* name, QRect geometry, const QFont& font,
                    const std::vector<QString>& items, const QString& designText) {
  auto* combo = new ComboBox(parent, name, geometry);
  combo->setFont(font);
  for (const QString& item : items) combo->addItem(item);
  combo->ShowDesignText(designText);
  return combo;
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, QRect geometry, const QString& caption) {
  auto* group = new QGroupBox(caption, parent);
  group->setObjectName(QString::fromLatin1(name));
  group->setGeometry(geometry);
  group->setFont(WindowsFont(kArial, 8));
  return group;
}

template <std::size_t N>
std::vector<QString> Items(const std::array<const char*, N>& texts) {
  std::vector<QString> items;
  for (const char* t : texts) items.push_back(QString::fromLatin1(t));
  return items;
}

// Runs a handler; an exception leaving it is reported and the program goes on.
template <typename F>
void Guarded(F&& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ReportException(e);
  }
}

}  // namespace

void ReportException(const std::exception& e) {
  QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle),
                  QString::fromLocal8Bit(e.what()), QMessageBox::Ok,
                  MainForm && MainForm->isVisible() ? MainForm : nullptr);
  box.exec();
}

namespace {
// The twenty octet fields in the order the network settings carry them:
// name, member and change handler in one place, so they cannot drift apart.
struct OctetSlot {
  const char* name;
  Edit* TMainForm::*field;
  void (TMainForm::*handler)(QObject*);
};
#define CORVANT_OCTET(n) OctetSlot{#n, &TMainForm::n, &TMainForm::n##Change}
const std::array<OctetSlot, 20> kOctetSlots = {
    CORVANT_OCTET(IP0),   CORVANT_OCTET(IP1),   CORVANT_OCTET(IP2),   CORVANT_OCTET(IP3),
    CORVANT_OCTET(Mask0), CORVANT_OCTET(Mask1), CORVANT_OCTET(Mask2), CORVANT_OCTET(Mask3),
    CORVANT_OCTET(Gate0), CORVANT_OCTET(Gate1), CORVANT_OCTET(Gate2), CORVANT_OCTET(Gate3),
    CORVANT_OCTET(mDNS0), CORVANT_OCTET(mDNS1), CORVANT_OCTET(mDNS2), CORVANT_OCTET(mDNS3),
    CORVANT_OCTET(sDNS0), CORVANT_OCTET(sDNS1), CORVANT_OCTET(sDNS2), CORVANT_OCTET(sDNS3)};
#undef CORVANT_OCTET
}  // namespace

TMainForm::TMainForm(QWidget* owner, bool runFormCreate) : QWidget(owner), boxes_(this) {
  BuildLayout();
  WireEvents();
  SetTabOrder();
  SetCommandButtonsEnabled(false);

  // The core writes the logs and results and reads the octets through these.
  LinkIo io;
  io.transmitLog = oRead;
  io.receiveLog = mRead;
  CommandView view;
  view.resultMemo = tRead;
  const auto octets = OctetFields();
  for (std::size_t i = 0; i < octets.size(); ++i) io.octets[i] = view.octets[i] = octets[i];
  const auto mac = MacFields();
  for (std::size_t i = 0; i < mac.size(); ++i) view.mac[i] = mac[i];
  view.deData = DE_Data;
  view.eqData = EQ_Data;
  AttachLinkIo(io);
  AttachCommandView(view);

  if (runFormCreate) Guarded([this] { FormCreate(this); });
}

TMainForm::~TMainForm() {
  // Children die after this body, in QWidget's destructor, and may still
  // signal (a list losing focus): no handler may run on a half-gone window.
  for (QObject* child : findChildren<QObject*>()) child->blockSignals(true);
  AttachLinkIo(LinkIo{});
  AttachCommandView(CommandView{});
  if (MainForm == this) MainForm = nullptr;
}

void TMainForm::BuildLayout() {
  using B = Panel::Bevel;
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QString::fromLatin1(kMainCaption));
  setFixedSize(512, 520);  // client area; a fixed border
  PlaceOnTheScreen();
  QPalette own = palette();
  own.setColor(QPalette::Window, clActiveBorder);
  setPalette(own);
  setAutoFillBackground(true);
  setFont(WindowsFont(kSansSerif, 8));

  // Top bar.
  Panel1 = MakePanel(this, "Panel1", {0, 0, 512, 27}, B::Raised, B::Lowered, clActiveBorder);
  Kelvane = new QLabel(Panel1);
  Kelvane->setObjectName(QStringLiteral("Kelvane"));
  Kelvane->setGeometry(10, 4, 52, 20);
  Kelvane->setAlignment(Qt::AlignLeft | Qt::AlignTop);  // unscaled, clipped to its place
  Kelvane->setPixmap(KelvaneLogo());
  sbClear = MakeButton(Panel1, "sbClear", {342, 4, 84, 20}, QStringLiteral("CLEAR"), clNavy, true);
  sbClose = MakeButton(Panel1, "sbClose", {427, 4, 79, 20}, QStringLiteral("CLOSE"), clNavy, true);

  // Bottom bar and the message bar.
  Panel2 = MakePanel(this, "Panel2", {0, 501, 512, 19}, B::Raised, B::None, clBtnFace);
  pMessage = MakePanel(Panel2, "pMessage", {0, 0, 88, 20}, B::Space, B::Lowered, clActiveBorder);
  pMessage->setFont(WindowsFont(kArial, 8, true));
  SetTextColor(pMessage, clRed);
  pMessage->SetCaption(QStringLiteral("MESSAGE"));
  pMsgBar = MakePanel(Panel2, "pMsgBar", {87, 0, 426, 20}, B::Space, B::Lowered, clActiveBorder);
  pMsgBar->setFont(WindowsFont(kArial, 8, true));
  SetTextColor(pMsgBar, clBlack);
  pMsgBar->SetCaption(QStringLiteral("   "));

  Panel3 = MakePanel(this, "Panel3", {0, 27, 512, 474}, B::Space, B::Lowered, clBackground);

  // Port and target.
  Panel4 = MakePanel(Panel3, "Panel4", {2, 2, 256, 70}, B::Raised, B::Lowered, clBtnFace);
  Label2 =
      MakeLabel(Panel4, "Label2", 5, 4, QStringLiteral("Com. Port / ID Select"), true, clBlack);
  lComPort = MakeLabel(Panel4, "lComPort", 13, 28, QStringLiteral("Com. Port"), false, clGray);
  Label_ID = MakeLabel(Panel4, "Label_ID", 176, 28, QStringLiteral("Global ID"), false, clGray);
  Comport_select = MakeCombo(Panel4, "Comport_select", {13, 44, 68, 22},
                             WindowsFont(kArial, 8, true), {}, QString());
  SetTextColor(Comport_select, clBlack);
  Comport_select->setToolTip(QString::fromLatin1(kPortListHint));
  Comport_select->setCursor(Qt::PointingHandCursor);
  rbComOpen = new RadioButton(Panel4, "rbComOpen", {92, 37, 49, 12}, QStringLiteral("Open"));
  rbComClose = new RadioButton(Panel4, "rbComClose", {92, 55, 53, 11}, QStringLiteral("Close"));
  for (RadioButton* rb : {rbComOpen, rbComClose}) {
    rb->setFont(WindowsFont(kArial, 8, true));
    SetTextColor(rb, clNavy);
    rb->setCursor(Qt::PointingHandCursor);
  }
  ID_select = MakeCombo(Panel4, "ID_select", {176, 44, 62, 21}, WindowsFont(kSansSerif, 8, true),
                        {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, QStringLiteral("1"));

  // Queries.
  Panel6 = MakePanel(Panel3, "Panel6", {2, 72, 256, 160}, B::Raised, B::Lowered, clBtnFace);
  Label_QC =
      MakeLabel(Panel6, "Label_QC", 5, 3, QStringLiteral("Q/C Configuration"), true, clBlack);
  checkVersion =
      MakeButton(Panel6, "checkVersion", {5, 23, 245, 30}, QStringLiteral("Get Version"), clNavy);
  GroupBox2 = MakeGroup(Panel6, "GroupBox2", {5, 60, 245, 94}, QStringLiteral("Ethernet Configuration"));
  SetTextColor(GroupBox2, clBlack);
  getIP =
      MakeButton(GroupBox2, "getIP", {5, 19, 115, 30}, QStringLiteral("Get TCP/IP Info."), clNavy);
  getMAC = MakeButton(GroupBox2, "getMAC", {123, 19, 115, 30}, QStringLiteral("Get MAC Address"),
                      clNavy);
  setIP =
      MakeButton(GroupBox2, "setIP", {5, 56, 115, 30}, QStringLiteral("Set TCP/IP Info."), clRed);
  defaultIP = MakeButton(GroupBox2, "defaultIP", {123, 56, 115, 30},
                         QStringLiteral("Set Default TCP/IP "), clRed);

  // Results.
  Panel7 = MakePanel(Panel3, "Panel7", {258, 2, 253, 230}, B::Raised, B::Lowered, clBtnFace);
  Label_Result = MakeLabel(Panel7, "Label_Result", 5, 4, QStringLiteral("Result"), true, clBlack);
  Lable_IP_Address =
      MakeLabel(Panel7, "Lable_IP_Address", 6, 38, QStringLiteral("IP Address"), false, clGray);
  Lable_Subnet_Mask =
      MakeLabel(Panel7, "Lable_Subnet_Mask", 6, 59, QStringLiteral("SubNet Mask"), false, clGray);
  Lable_Gate_way =
      MakeLabel(Panel7, "Lable_Gate_way", 6, 80, QStringLiteral("Gate Way"), false, clGray);
  Lable_DNS_Sever0 =
      MakeLabel(Panel7, "Lable_DNS_Sever0", 6, 101, QStringLiteral("DNS Server0"), false, clGray);
  Lable_DNS_Server1 =
      MakeLabel(Panel7, "Lable_DNS_Server1", 6, 122, QStringLiteral("DNS Server1"), false, clGray);
  Label_MAC = MakeLabel(Panel7, "Label_MAC", 6, 148, QStringLiteral("MAC Address"), false, clGray);

  static const int kOctetLeft[4] = {74, 117, 160, 203};
  static const int kOctetTop[5] = {35, 56, 77, 98, 119};
  for (std::size_t i = 0; i < kOctetSlots.size(); ++i) {
    Edit* field = new Edit(Panel7, kOctetSlots[i].name,
                           {kOctetLeft[i % 4], kOctetTop[i / 4], 41, 21}, QStringLiteral("0"));
    field->setFont(WindowsFont(kArial, 8));
    this->*kOctetSlots[i].field = field;
  }
  static const char* const kMacNames[6] = {"MAC0", "MAC1", "MAC2", "MAC3", "MAC4", "MAC5"};
  Edit** macSlots[6] = {&MAC0, &MAC1, &MAC2, &MAC3, &MAC4, &MAC5};
  static const int kMacLeft[6] = {74, 102, 130, 160, 188, 216};
  for (int i = 0; i < 6; ++i) {
    *macSlots[i] = new Edit(Panel7, kMacNames[i], {kMacLeft[i], 145, 28, 21}, QStringLiteral("0"));
    (*macSlots[i])->setReadOnly(true);
    (*macSlots[i])->setFont(WindowsFont(kSansSerif, 8));
    SetTextColor(*macSlots[i], clBlack);
  }
  for (QWidget* w : Panel7->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    KeepLookWhenDisabled(w);
  tRead = new MemoBox(Panel7, "tRead", {6, 173, 238, 52});
  tRead->setFont(WindowsFont(kCourier, 9, true));
  // Disabled so the operator cannot touch it, yet its results must read.
  SetTextColor(tRead, clRed, true);
  tRead->setEnabled(false);

  // Adjustment.
  Panel5 = MakePanel(Panel3, "Panel5", {1, 232, 510, 137}, B::Raised, B::Lowered, clBtnFace);
  Label_Adjust =
      MakeLabel(Panel5, "Label_Adjust", 5, 6, QStringLiteral("Q/I, I/F Adjustment"), true, clBlack);
  Label1 = MakeLabel(Panel5, "Label1", 10, 31, QStringLiteral("Local ID(Q/I, I/F)"), false, clGray);
  const QFont courierBold = WindowsFont(kCourier, 9, true);
  mID_select = MakeCombo(Panel5, "mID_select", {9, 48, 117, 24}, courierBold, Items(kLocalIdItems),
                         QString::fromLatin1(kLocalIdItems[0]));
  setAdjust = MakeButton(Panel5, "setAdjust", {10, 74, 116, 25}, QStringLiteral("SET"), clRed);
  getAdjust = MakeButton(Panel5, "getAdjust", {10, 103, 116, 25}, QStringLiteral("GET"), clNavy);
  GroupBox3 = MakeGroup(Panel5, "GroupBox3", {132, 19, 369, 55}, QStringLiteral("De-Emphasis Control"));
  DE_select = MakeCombo(GroupBox3, "DE_select", {10, 23, 176, 24}, courierBold,
                        Items(kDeEmphasisItems), QString::fromLatin1(kDeEmphasisItems[0]));
  DE_Data = new Edit(GroupBox3, "DE_Data", {186, 23, 176, 24});
  GroupBox1 = MakeGroup(Panel5, "GroupBox1", {132, 79, 369, 55}, QStringLiteral("Equalization Control"));
  EQ_select = MakeCombo(GroupBox1, "EQ_select", {10, 23, 176, 24}, courierBold,
                        Items(kEqualizationItems), QString::fromLatin1(kEqualizationItems[0]));
  EQ_Data = new Edit(GroupBox1, "EQ_Data", {186, 22, 176, 24});
  for (Edit* display : {DE_Data, EQ_Data}) {
    display->setReadOnly(true);
    display->setFont(courierBold);
    SetTextColor(display, clBlack, true);  // the levels must read although disabled
    display->setEnabled(false);
  }

  // Traffic.
  Panel8 = MakePanel(Panel3, "Panel8", {1, 369, 510, 103}, B::Raised, B::Lowered, clBtnFace);
  Label6 = MakeLabel(Panel8, "Label6", 5, 4, QStringLiteral("Raw data"), true, clBlack);
  Label_tx =
      MakeLabel(Panel8, "Label_tx", 8, 17, QStringLiteral("Tx (App.\u2192Module)"), false, clGray);
  Label_rx = MakeLabel(Panel8, "Label_rx", 256, 17, QStringLiteral("Rx (Module\u2192App.)"), false,
                       clGray);
  oRead = new MemoBox(Panel8, "oRead", {5, 33, 245, 65});
  mRead = new MemoBox(Panel8, "mRead", {253, 33, 245, 65});
  for (MemoBox* log : {oRead, mRead}) {
    log->setFont(WindowsFont(kArialNarrow, 8));
    SetTextColor(log, clGray);
    log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  }
}

void TMainForm::WireEvents() {
  auto click = [this](QAbstractButton* button, void (TMainForm::*handler)(QObject*)) {
    connect(button, &QAbstractButton::clicked, this,
            [this, button, handler] { Guarded([&] { (this->*handler)(button); }); });
  };
  auto change = [this](auto* control, void (TMainForm::*handler)(QObject*)) {
    using Control = std::remove_pointer_t<decltype(control)>;
    connect(control, &Control::Change, this,
            [this, control, handler] { Guarded([&] { (this->*handler)(control); }); });
  };
  click(sbClear, &TMainForm::sbClearClick);
  click(sbClose, &TMainForm::sbCloseClick);
  change(Comport_select, &TMainForm::Comport_selectChange);
  connect(rbComOpen, &RadioButton::Click, this,
          [this] { Guarded([&] { rbComOpenClick(rbComOpen); }); });
  connect(rbComClose, &RadioButton::Click, this,
          [this] { Guarded([&] { rbComCloseClick(rbComClose); }); });
  change(ID_select, &TMainForm::ID_selectChange);
  click(checkVersion, &TMainForm::checkVersionClick);
  click(getIP, &TMainForm::getIPClick);
  click(getMAC, &TMainForm::getMACClick);
  click(setIP, &TMainForm::setIPClick);
  click(defaultIP, &TMainForm::defaultIPClick);
  click(setAdjust, &TMainForm::setAdjustClick);
  click(getAdjust, &TMainForm::getAdjustClick);
  change(mID_select, &TMainForm::mID_selectChange);
  change(DE_select, &TMainForm::DE_selectChange);
  change(EQ_select, &TMainForm::EQ_selectChange);
  for (ComboBox* selector : {ID_select, mID_select, DE_select, EQ_select})
    connect(selector, &ComboBox::EditingEnded, this, [this] { ShowSelectionInForce(); });
  for (const OctetSlot& slot : kOctetSlots) change(this->*slot.field, slot.handler);
}

void TMainForm::SetTabOrder() {
  std::vector<QWidget*> order = {Comport_select, rbComOpen, rbComClose, ID_select};
  for (Edit* mac : {MAC5, MAC4, MAC3, MAC2, MAC1, MAC0}) order.push_back(mac);
  for (Edit* octet : OctetFields()) order.push_back(octet);
  for (QWidget* w : std::initializer_list<QWidget*>{tRead, oRead, mRead, mID_select, EQ_Data,
                                                    EQ_select, DE_Data, DE_select})
    order.push_back(w);
  for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

std::array<SpeedButton*, 7> TMainForm::CommandButtons() const {
  return {checkVersion, setIP, getIP, defaultIP, getMAC, setAdjust, getAdjust};
}

std::array<Edit*, 20> TMainForm::OctetFields() const {
  std::array<Edit*, 20> fields{};
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = this->*kOctetSlots[i].field;
  return fields;
}

std::array<Edit*, 6> TMainForm::MacFields() const { return {MAC0, MAC1, MAC2, MAC3, MAC4, MAC5}; }

void TMainForm::SetCommandButtonsEnabled(bool enabled) {
  for (SpeedButton* button : CommandButtons()) button->setEnabled(enabled);
}

// ------------------------------------------------------------ start-up

void TMainForm::FormCreate(QObject*) {
  CloseComPort();                // nothing is open yet
  rbComClose->SetChecked(true);  // runs the Close action
  rbComOpen->SetChecked(false);
  Panel7->setEnabled(false);
  SetBackground(oRead, clBtnFace);
  SetBackground(mRead, clBtnFace);
  ListComPorts(*Comport_select);  // items come sorted
  ApplyBoardKind(*DE_select, *EQ_select);
}

// ------------------------------------------------------------ top bar

void TMainForm::sbCloseClick(QObject*) {
  if (boxes_.Show(kAreYouSure, BoxKind::Confirmation, BoxButtons::YesNo) == BoxAnswer::Yes) close();
}

void TMainForm::sbClearClick(QObject*) {
  mRead->SetText("");
  oRead->SetText("");
  tRead->SetText("");
  ShowStatus("");
}

void TMainForm::ShowStatus(std::string_view text) {
  pMsgBar->SetCaption(UpperCase(FromLatin1(text)));
  pMsgBar->repaint();  // now: a command holds the event loop until it ends
}

// ------------------------------------------------------------ port and target

void TMainForm::Comport_selectChange(QObject*) {
  CollectPresentPorts();
  // The item's own port, so that a name listed twice still reaches it.
  PortNumber = PortOfItem(*Comport_select, Comport_select->ItemIndex());
}

void TMainForm::rbComOpenClick(QObject*) {
  // The device the chosen name reaches now is the line's until Close: a map
  // rewritten meanwhile moves no command elsewhere.
  BoundPort = ComPortTarget(PortNumber);
  if (OpenComTarget8N1(BoundPort)) {
    // The item tells what was opened, also after such a rewrite.
    if (const int item = Comport_select->ItemIndex(); item >= 0)
      Comport_select->setItemData(item, PortToolTip(BoundPort), Qt::ToolTipRole);
    rbComOpen->setToolTip(QString());
    rbComClose->SetChecked(false);
    rbComOpen->SetChecked(true);
    Comport_select->setEnabled(false);
    Panel7->setEnabled(true);
    SetCommandButtonsEnabled(true);
  } else {
    BoundPort.clear();
    // The box keeps its fixed text; why, and what to do, waits on Open.
    rbComOpen->setToolTip(
        OpenFailureToolTip(PortNumber != 0 ? Comport_select->currentText() : QString()));
    CloseComPort();
    rbComClose->SetChecked(true);  // runs the Close action
    rbComOpen->SetChecked(false);
    rbComOpen->setEnabled(true);
    rbComClose->setEnabled(true);
    Panel7->setEnabled(false);
    SetCommandButtonsEnabled(false);
    Comport_select->setEnabled(true);
    boxes_.Show(kPortErrorText, BoxKind::Error, BoxButtons::Yes);
  }
  CloseComPort();  // each command opens it again
}

void TMainForm::rbComCloseClick(QObject*) {
  CloseComPort();
  BoundPort.clear();
  rbComClose->SetChecked(true);
  rbComOpen->SetChecked(false);
  Comport_select->setEnabled(true);
  Panel7->setEnabled(false);
  SetCommandButtonsEnabled(false);
}

void TMainForm::ID_selectChange(QObject*) { SelectGlobalIndex(ID_select->ItemIndex()); }

// Typed text that names no item leaves the last value in force (a set, a
// board or a level the list does not have is never sent); once the editing
// ends the list shows that value again, so what is on screen is what a
// command addresses.
void TMainForm::ShowSelectionInForce() {
  ID_select->ShowItemText(GlobalId - 1);
  mID_select->ShowItemText(LocalId - 1);
  DE_select->ShowItemText(DeLevel);
  EQ_select->ShowItemText(EqLevel);
}

// ------------------------------------------------------------ commands

bool TMainForm::BeginCommand() {
  oRead->SetText("");
  mRead->SetText("");
  tRead->SetText("");
  ShowStatus("");
  SetCommandButtonsEnabled(false);
  rbComOpen->setEnabled(false);
  Comport_select->setEnabled(false);
  rbComClose->setEnabled(false);
  // The exchange holds the thread without painting: show the disabled
  // controls and the emptied memos now, not after the command.
  repaint();
  discardBeforeWait_ = true;
  return OpenComTarget8N1(BoundPort.empty() ? ComPortTarget(PortNumber) : BoundPort);
}

void TMainForm::EndCommand() {
  discardBeforeWait_ = false;
  DiscardQueuedInput();
  sbClose->setEnabled(true);
  sbClear->setEnabled(true);
  rbComOpen->setEnabled(true);
  rbComClose->setEnabled(true);
  const bool open = rbComOpen->isChecked();
  Comport_select->setEnabled(!open);
  SetCommandButtonsEnabled(open);
}

// Input the operator gave while a command held the thread (up to a second
// for an exchange) is still queued when the command ends: in the window
// system's queue, which Qt reads only when the event loop runs. Delivered
// then, a click on a button the command had disabled would find it enabled
// again and run a command nobody asked for after this one. So, while the
// controls are still disabled, take the queue in once with a filter on the
// application that drops every input event to this window: the filter sees
// each event before any widget does, whatever the platform. Timestamps
// cannot decide it (each platform has its own clock for them), and
// excluding input events from the loop would only put them off. Timers are
// left for the event loop: nothing they drive should run inside a command.
void TMainForm::DiscardQueuedInput() {
  droppingInput_ = true;
  qApp->installEventFilter(this);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::X11ExcludeTimers);
  qApp->removeEventFilter(this);
  droppingInput_ = false;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (!droppingInput_ || !event->isInputEvent()) return false;
  if (watched == static_cast<QObject*>(windowHandle())) return true;
  const auto* widget = qobject_cast<const QWidget*>(watched);
  return widget && widget->window() == this;
}

// What the selectors show is what the command addresses. A button takes no
// focus, so the operator may click one while typed text that names no item
// still shows (the "1" of "10" chose set 1): the command then does not run,
// and the selectors show the items in force, so that the operator sees the
// real target before anything goes out.
void TMainForm::Run(Command command) {
  bool named = true;
  for (const ComboBox* selector : {ID_select, mID_select, DE_select, EQ_select})
    named = named && selector->ItemIndex() >= 0;
  ShowSelectionInForce();
  if (named) RunCommand(*this, command);
}

void TMainForm::checkVersionClick(QObject*) { Run(Command::CheckVersion); }
void TMainForm::getIPClick(QObject*) { Run(Command::GetIp); }
void TMainForm::setIPClick(QObject*) { Run(Command::SetIp); }
void TMainForm::defaultIPClick(QObject*) { Run(Command::DefaultIp); }
void TMainForm::getMACClick(QObject*) { Run(Command::GetMac); }
void TMainForm::setAdjustClick(QObject*) { Run(Command::SetAdjust); }
void TMainForm::getAdjustClick(QObject*) { Run(Command::GetAdjust); }
void TMainForm::onPWRClick(QObject*) { Run(Command::PowerOn); }
void TMainForm::offPWRClick(QObject*) { Run(Command::PowerOff); }
void TMainForm::setDefaultClick(QObject*) { Run(Command::FactoryMode); }

bool TMainForm::ProcessEvents(int maxWaitMs) {
  if (closing_) return false;
  // The power waits take input as usual, but not what came during the
  // exchange before them.
  if (discardBeforeWait_) {
    discardBeforeWait_ = false;
    DiscardQueuedInput();
  }
  if (maxWaitMs <= 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return !closing_;
  }
  // Sleep in the event loop until an event comes; the timer bounds the sleep.
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  wake.start(maxWaitMs);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  return !closing_;
}

// Placed before it is shown, when the frame is not known yet; once shown,
// placed again if the frame the window system then gives it juts out.
void TMainForm::PlaceOnTheScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect();
  const QRect frame = frameGeometry();  // the client area alone until the frame is known
  const ScreenRect placed =
      PlaceOnScreen({kDesignedLeft, kDesignedTop, frame.width(), frame.height()},
                    {area.x(), area.y(), area.width(), area.height()});
  move(placed.left, placed.top);  // a window's position is its frame's
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (placedShown_) return;
  placedShown_ = true;
  QTimer::singleShot(0, this, [this] {
    const QScreen* shownOn = QGuiApplication::primaryScreen();
    if (shownOn && !shownOn->availableGeometry().contains(frameGeometry())) PlaceOnTheScreen();
  });
}

void TMainForm::closeEvent(QCloseEvent* event) {
  closing_ = true;
  event->accept();
}

// ------------------------------------------------------------ adjustment

void TMainForm::mID_selectChange(QObject*) {
  SelectLocalIndex(mID_select->ItemIndex());
  ApplyBoardKind(*DE_select, *EQ_select);
}

void TMainForm::DE_selectChange(QObject*) { SelectDeIndex(DE_select->ItemIndex()); }
void TMainForm::EQ_selectChange(QObject*) { SelectEqIndex(EQ_select->ItemIndex()); }

// ------------------------------------------------------------ octet fields

void TMainForm::IP0Change(QObject*) { CheckOctetField(*IP0, boxes_); }
void TMainForm::IP1Change(QObject*) { CheckOctetField(*IP1, boxes_); }
void TMainForm::IP2Change(QObject*) { CheckOctetField(*IP2, boxes_); }
void TMainForm::IP3Change(QObject*) { CheckOctetField(*IP3, boxes_); }
void TMainForm::Mask0Change(QObject*) { CheckOctetField(*Mask0, boxes_); }
void TMainForm::Mask1Change(QObject*) { CheckOctetField(*Mask1, boxes_); }
void TMainForm::Mask2Change(QObject*) { CheckOctetField(*Mask2, boxes_); }
void TMainForm::Mask3Change(QObject*) { CheckOctetField(*Mask3, boxes_); }
void TMainForm::Gate0Change(QObject*) { CheckOctetField(*Gate0, boxes_); }
void TMainForm::Gate1Change(QObject*) { CheckOctetField(*Gate1, boxes_); }
void TMainForm::Gate2Change(QObject*) { CheckOctetField(*Gate2, boxes_); }
void TMainForm::Gate3Change(QObject*) { CheckOctetField(*Gate3, boxes_); }
void TMainForm::mDNS0Change(QObject*) { CheckOctetField(*mDNS0, boxes_); }
void TMainForm::mDNS1Change(QObject*) { CheckOctetField(*mDNS1, boxes_); }
void TMainForm::mDNS2Change(QObject*) { CheckOctetField(*mDNS2, boxes_); }
void TMainForm::mDNS3Change(QObject*) { CheckOctetField(*mDNS3, boxes_); }
void TMainForm::sDNS0Change(QObject*) { CheckOctetField(*sDNS0, boxes_); }
void TMainForm::sDNS1Change(QObject*) { CheckOctetField(*sDNS1, boxes_); }
void TMainForm::sDNS2Change(QObject*) { CheckOctetField(*sDNS2, boxes_); }
void TMainForm::sDNS3Change(QObject*) { CheckOctetField(*sDNS3, boxes_); }

}  // namespace corvant::shell
