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
#include <map>

#include "commands/operations.h"
#include "input/octet.h"
#include "input/selection.h"
#include "link/link.h"
#include "serial/util.h"
#include "shell/logo.h"
#include "form/layout.h"
#include "form/placement.h"
#include "shell/look.h"
#include "shell/ports.h"

namespace corvant::shell {

TMainForm* MainForm = nullptr;

namespace {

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

QColor ColourOf(form::Colour colour) {
  switch (colour) {
    case form::Colour::Default: break;
    case form::Colour::ActiveBorder: return clActiveBorder;
    case form::Colour::Background: return clBackground;
    case form::Colour::BtnFace: return clBtnFace;
    case form::Colour::Window: return clWindow;
    case form::Colour::Navy: return clNavy;
    case form::Colour::Gray: return clGray;
    case form::Colour::Red: return clRed;
    case form::Colour::Black: return clBlack;
  }
  return {};
}

QFont FontOf(const form::Font& font) {
  return WindowsFont(QString::fromStdString(font.face), font.points, font.bold);
}

Panel::Bevel BevelOf(form::Bevel bevel) {
  switch (bevel) {
    case form::Bevel::None: return Panel::Bevel::None;
    case form::Bevel::Lowered: return Panel::Bevel::Lowered;
    case form::Bevel::Raised: return Panel::Bevel::Raised;
    case form::Bevel::Space: return Panel::Bevel::Space;
  }
  return Panel::Bevel::None;
}

// One control of the layout table, as this toolkit draws that kind.
QWidget* MakeControl(const form::Control& c, QWidget* parent) {
  const char* name = c.name.c_str();
  const QRect place(c.place.left, c.place.top, c.place.width, c.place.height);
  const QString caption = QString::fromStdString(c.caption);
  QWidget* w = nullptr;
  switch (c.kind) {
    case form::Kind::Form: break;
    case form::Kind::Panel: {
      auto* panel = new Panel(parent, name, place);
      panel->SetBevels(BevelOf(c.outer), BevelOf(c.inner));
      panel->SetColor(ColourOf(c.color));
      if (!caption.isEmpty()) panel->SetCaption(caption);
      w = panel;
      break;
    }
    case form::Kind::Label: {
      auto* label = new QLabel(caption, parent);
      label->setObjectName(QString::fromLatin1(name));
      w = label;
      break;
    }
    case form::Kind::Image: {
      auto* image = new QLabel(parent);
      image->setObjectName(QString::fromLatin1(name));
      image->setGeometry(place);
      image->setAlignment(Qt::AlignLeft | Qt::AlignTop);  // unscaled, clipped to its place
      image->setPixmap(KelvaneLogo());
      w = image;
      break;
    }
    case form::Kind::FlatButton: w = new SpeedButton(parent, name, place, caption); break;
    case form::Kind::ComboBox: {
      auto* combo = new ComboBox(parent, name, place);
      combo->setFont(FontOf(c.font));
      for (const std::string& item : c.items) combo->addItem(QString::fromStdString(item));
      combo->ShowDesignText(caption);
      w = combo;
      break;
    }
    case form::Kind::RadioButton: w = new RadioButton(parent, name, place, caption); break;
    case form::Kind::GroupBox: {
      auto* group = new QGroupBox(caption, parent);
      group->setObjectName(QString::fromLatin1(name));
      group->setGeometry(place);
      w = group;
      break;
    }
    case form::Kind::Edit: {
      auto* edit = new Edit(parent, name, place, caption);
      edit->setReadOnly((c.flags & form::kReadOnly) != 0);
      w = edit;
      break;
    }
    case form::Kind::Memo: {
      auto* memo = new MemoBox(parent, name, place);
      if (c.flags & form::kScrollBars) {
        memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      }
      w = memo;
      break;
    }
  }
  if (!c.font.face.empty()) w->setFont(FontOf(c.font));
  if (c.text != form::Colour::Default)
    SetTextColor(w, ColourOf(c.text), (c.flags & form::kTextColourDisabled) != 0);
  if (c.kind == form::Kind::Label) {
    w->adjustSize();  // sized to its text, as an auto-sized label is
    w->move(c.place.left, c.place.top);
  }
  if (!c.hint.empty()) w->setToolTip(QString::fromStdString(c.hint));
  if (c.flags & form::kHandCursor) w->setCursor(Qt::PointingHandCursor);
  if (c.flags & form::kLookWhenDisabled) KeepLookWhenDisabled(w);
  if (c.flags & form::kDisabled) w->setEnabled(false);
  return w;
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
  // After a failed exchange the line is watched before the next request,
  // with the window kept alive, and no sooner than a second after it.
  io.pump = this;
  io.holdAfterFailureMs = 1000;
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
  const form::Control& window = form::Layout().front();
  setObjectName(QString::fromStdString(window.name));
  setWindowTitle(QString::fromStdString(window.caption));
  setFixedSize(window.place.width, window.place.height);  // client area; a fixed border
  PlaceOnTheScreen();
  QPalette own = palette();
  own.setColor(QPalette::Window, ColourOf(window.color));
  setPalette(own);
  setAutoFillBackground(true);
  setFont(FontOf(window.font));

  std::map<std::string, QWidget*> built{{window.name, this}};
  for (std::size_t i = 1; i < form::Layout().size(); ++i) {
    const form::Control& c = form::Layout()[i];
    built[c.name] = MakeControl(c, built.at(c.parent));
  }
  const auto bind = [&](auto*& member, const char* name) {
    member = static_cast<std::remove_reference_t<decltype(member)>>(built.at(name));
  };
#define CORVANT_BIND(member) bind(member, #member)
  CORVANT_BIND(Panel1); CORVANT_BIND(Kelvane); CORVANT_BIND(sbClear); CORVANT_BIND(sbClose);
  CORVANT_BIND(Panel2); CORVANT_BIND(pMessage); CORVANT_BIND(pMsgBar); CORVANT_BIND(Panel3);
  CORVANT_BIND(Panel4); CORVANT_BIND(Label2); CORVANT_BIND(lComPort); CORVANT_BIND(Label_ID);
  CORVANT_BIND(Comport_select); CORVANT_BIND(rbComOpen); CORVANT_BIND(rbComClose);
  CORVANT_BIND(ID_select); CORVANT_BIND(Panel6); CORVANT_BIND(Label_QC);
  CORVANT_BIND(checkVersion); CORVANT_BIND(GroupBox2); CORVANT_BIND(getIP); CORVANT_BIND(getMAC);
  CORVANT_BIND(setIP); CORVANT_BIND(defaultIP); CORVANT_BIND(Panel7); CORVANT_BIND(Label_Result);
  CORVANT_BIND(Lable_IP_Address); CORVANT_BIND(Lable_Subnet_Mask); CORVANT_BIND(Lable_Gate_way);
  CORVANT_BIND(Lable_DNS_Sever0); CORVANT_BIND(Lable_DNS_Server1); CORVANT_BIND(Label_MAC);
  CORVANT_BIND(MAC0); CORVANT_BIND(MAC1); CORVANT_BIND(MAC2); CORVANT_BIND(MAC3);
  CORVANT_BIND(MAC4); CORVANT_BIND(MAC5); CORVANT_BIND(tRead); CORVANT_BIND(Panel5);
  CORVANT_BIND(Label_Adjust); CORVANT_BIND(Label1); CORVANT_BIND(mID_select);
  CORVANT_BIND(setAdjust); CORVANT_BIND(getAdjust); CORVANT_BIND(GroupBox3);
  CORVANT_BIND(DE_select); CORVANT_BIND(DE_Data); CORVANT_BIND(GroupBox1); CORVANT_BIND(EQ_select);
  CORVANT_BIND(EQ_Data); CORVANT_BIND(Panel8); CORVANT_BIND(Label6); CORVANT_BIND(Label_tx);
  CORVANT_BIND(Label_rx); CORVANT_BIND(oRead); CORVANT_BIND(mRead);
#undef CORVANT_BIND
  for (const OctetSlot& slot : kOctetSlots) bind(this->*slot.field, slot.name);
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
  std::vector<QWidget*> order;
  for (const std::string& name : form::TabOrder())
    order.push_back(findChild<QWidget*>(QString::fromStdString(name)));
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
  WindowLine().ForgetModule();  // another module may be at the end of this line now
  // The device the chosen name reaches now is the line's until Close: a map
  // rewritten meanwhile moves no command elsewhere.
  BoundPort = ComPortTarget(PortNumber);
  if (OpenComTarget8N1(BoundPort)) {
    // The item tells what was opened, also after such a rewrite.
    if (const int item = Comport_select->ItemIndex(); item >= 0)
      Comport_select->setItemData(item, QString::fromLocal8Bit(form::PortItemHint(BoundPort).c_str()),
                                  Qt::ToolTipRole);
    rbComOpen->setToolTip(QString());
    rbComClose->SetChecked(false);
    rbComOpen->SetChecked(true);
    Comport_select->setEnabled(false);
    Panel7->setEnabled(true);
    SetCommandButtonsEnabled(true);
  } else {
    BoundPort.clear();
    // The box keeps its fixed text; why, and what to do, waits on Open.
    rbComOpen->setToolTip(QString::fromLocal8Bit(
        form::OpenFailureHint(PortNumber != 0 ? ToLatin1(Comport_select->currentText()) : "",
                              LastPortFailure())
            .c_str()));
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
  const form::Rect designed = form::Layout().front().place;
  const form::ScreenRect placed =
      form::PlaceOnScreen({designed.left, designed.top, frame.width(), frame.height()},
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
