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

#include "form/boxes.h"
#include "form/layout.h"
#include "form/placement.h"
#include "shell/logo.h"
#include "shell/look.h"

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

// The table's roles in Qt's words; Qt's own interface for each kind of
// widget says the same, a panel is told its role.
QAccessible::Role QtRole(form::Role role) {
  switch (role) {
    case form::Role::Window: return QAccessible::Window;
    case form::Role::Pane: return QAccessible::Pane;
    case form::Role::Label: return QAccessible::StaticText;
    case form::Role::Image: return QAccessible::Graphic;
    case form::Role::Button: return QAccessible::PushButton;
    case form::Role::RadioButton: return QAccessible::RadioButton;
    case form::Role::ComboBox: return QAccessible::ComboBox;
    case form::Role::Grouping: return QAccessible::Grouping;
    case form::Role::Text: return QAccessible::EditableText;
    case form::Role::StatusBar: return QAccessible::StatusBar;
  }
  return QAccessible::Pane;
}

// One control of the layout table, as this toolkit draws that kind.
QWidget* MakeControl(const form::Control& c, QWidget* parent) {
  const char* name = c.name.c_str();
  const form::Accessible spoken = form::AccessibleOf(c);
  const QRect place(c.place.left, c.place.top, c.place.width, c.place.height);
  const QString caption = QString::fromStdString(c.caption);
  QWidget* w = nullptr;
  switch (c.kind) {
    case form::Kind::Form: break;
    case form::Kind::Panel: {
      auto* panel = new Panel(parent, name, place);
      TellAccessibleRole(panel, QtRole(spoken.role));
      panel->SetAnnounced((c.flags & form::kAnnounced) != 0);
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
      memo->setReadOnly((c.flags & form::kReadOnly) != 0);
      if (c.flags & form::kScrollBars) {
        memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      }
      w = memo;
      break;
    }
  }
  w->setAccessibleName(QString::fromStdString(spoken.name));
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

}  // namespace

void ReportException(std::string_view what) {
  QMessageBox box(IconOf(form::kExceptionKind), QString::fromLatin1(form::kExceptionCaption),
                  QString::fromLocal8Bit(QByteArrayView(what.data(), static_cast<qsizetype>(what.size()))),
                  QMessageBox::Ok, MainForm && MainForm->isVisible() ? MainForm : nullptr);
  box.exec();
}

void ReportException(const std::exception& e) { ReportException(std::string_view(e.what())); }

TMainForm::TMainForm(QWidget* owner, bool runFormCreate) : QWidget(owner), boxes_(this) {
  BuildLayout();
  form::MainControls c;
  c.sbClear = sbClear;
  c.sbClose = sbClose;
  c.pMsgBar = pMsgBar;
  c.Comport_select = Comport_select;
  c.rbComOpen = rbComOpen;
  c.rbComClose = rbComClose;
  c.ID_select = ID_select;
  c.checkVersion = checkVersion;
  c.getIP = getIP;
  c.getMAC = getMAC;
  c.setIP = setIP;
  c.defaultIP = defaultIP;
  c.Panel7 = Panel7;
  const auto octets = OctetFields();
  for (std::size_t i = 0; i < octets.size(); ++i) c.octets[i] = octets[i];
  const auto mac = MacFields();
  for (std::size_t i = 0; i < mac.size(); ++i) c.mac[i] = mac[i];
  c.tRead = tRead;
  c.mID_select = mID_select;
  c.setAdjust = setAdjust;
  c.getAdjust = getAdjust;
  c.DE_select = DE_select;
  c.DE_Data = DE_Data;
  c.EQ_select = EQ_select;
  c.EQ_Data = EQ_Data;
  c.oRead = oRead;
  c.mRead = mRead;
  form_ = std::make_unique<form::MainForm>(c, *this);
  WireEvents();
  SetTabOrder();
  if (runFormCreate) form_->FormCreate();
}

TMainForm::~TMainForm() {
  // Children die after this body, in QWidget's destructor, and may still
  // signal (a list losing focus): no handler may run on a half-gone window.
  for (QObject* child : findChildren<QObject*>()) child->blockSignals(true);
  form_.reset();
  if (MainForm == this) MainForm = nullptr;
}

void TMainForm::BuildLayout() {
  const form::Control& window = form::Layout().front();
  setObjectName(QString::fromStdString(window.name));
  setWindowTitle(QString::fromStdString(window.caption));
  TellAccessibleRole(this, QtRole(form::AccessibleOf(window).role));
  setAccessibleName(QString::fromStdString(form::AccessibleOf(window).name));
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
  // On Linux Qt names a list by the text it shows and tells its label by
  // relation, as screen readers there read it: the label is its buddy (a
  // group box is told as the label of what it holds without one).
  for (const form::Control& c : form::Layout())
    if (c.kind == form::Kind::ComboBox && !c.labelledBy.empty())
      if (auto* label = qobject_cast<QLabel*>(built.at(c.labelledBy))) label->setBuddy(built.at(c.name));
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
  CORVANT_BIND(IP0); CORVANT_BIND(IP1); CORVANT_BIND(IP2); CORVANT_BIND(IP3);
  CORVANT_BIND(Mask0); CORVANT_BIND(Mask1); CORVANT_BIND(Mask2); CORVANT_BIND(Mask3);
  CORVANT_BIND(Gate0); CORVANT_BIND(Gate1); CORVANT_BIND(Gate2); CORVANT_BIND(Gate3);
  CORVANT_BIND(mDNS0); CORVANT_BIND(mDNS1); CORVANT_BIND(mDNS2); CORVANT_BIND(mDNS3);
  CORVANT_BIND(sDNS0); CORVANT_BIND(sDNS1); CORVANT_BIND(sDNS2); CORVANT_BIND(sDNS3);
#undef CORVANT_BIND
}

void TMainForm::WireEvents() {
  form::MainForm* f = form_.get();
  auto click = [this, f](QAbstractButton* button, void (form::MainForm::*handler)()) {
    connect(button, &QAbstractButton::clicked, this, [f, handler] { (f->*handler)(); });
  };
  auto change = [this, f](auto* control, void (form::MainForm::*handler)()) {
    using Control = std::remove_pointer_t<decltype(control)>;
    connect(control, &Control::Change, this, [f, handler] { (f->*handler)(); });
  };
  click(sbClear, &form::MainForm::sbClearClick);
  click(sbClose, &form::MainForm::sbCloseClick);
  change(Comport_select, &form::MainForm::Comport_selectChange);
  connect(rbComOpen, &RadioButton::Click, this, [f] { f->rbComOpenClick(); });
  connect(rbComClose, &RadioButton::Click, this, [f] { f->rbComCloseClick(); });
  change(ID_select, &form::MainForm::ID_selectChange);
  click(checkVersion, &form::MainForm::checkVersionClick);
  click(getIP, &form::MainForm::getIPClick);
  click(getMAC, &form::MainForm::getMACClick);
  click(setIP, &form::MainForm::setIPClick);
  click(defaultIP, &form::MainForm::defaultIPClick);
  click(setAdjust, &form::MainForm::setAdjustClick);
  click(getAdjust, &form::MainForm::getAdjustClick);
  change(mID_select, &form::MainForm::mID_selectChange);
  change(DE_select, &form::MainForm::DE_selectChange);
  change(EQ_select, &form::MainForm::EQ_selectChange);
  for (const form::Control& c : form::Layout())
    if (c.flags & form::kShowsItemInForce)
      connect(findChild<ComboBox*>(QString::fromStdString(c.name)), &ComboBox::EditingEnded, this,
              [f] { f->ShowSelectionInForce(); });
  for (const form::OctetSlot& slot : form::kOctetSlots)
    change(findChild<Edit*>(QString::fromLatin1(slot.name)), slot.handler);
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
  return {IP0,   IP1,   IP2,   IP3,   Mask0, Mask1, Mask2, Mask3, Gate0, Gate1,
          Gate2, Gate3, mDNS0, mDNS1, mDNS2, mDNS3, sDNS0, sDNS1, sDNS2, sDNS3};
}

std::array<Edit*, 6> TMainForm::MacFields() const { return {MAC0, MAC1, MAC2, MAC3, MAC4, MAC5}; }

BoxAnswer TMainForm::Show(std::string_view text, BoxKind kind, BoxButtons buttons) {
  return boxes_.Show(text, kind, buttons);
}

void TMainForm::ReportException(std::string_view what) { shell::ReportException(what); }

// Input the operator gave while a command held the thread (up to a second
// for an exchange) is still queued when the command ends: in the window
// system's queue, which Qt reads only when the event loop runs. It acts
// then, while the controls the command disabled are still disabled, and a
// filter on the application (which sees each event before any widget does,
// whatever the platform) drops what reaches one of them: a click on a
// command button would otherwise find it enabled again and run a command
// nobody asked for. What a watch held back goes first: it came first.
// Timers are left for the event loop: nothing they drive should run inside
// a command.
void TMainForm::DeliverQueuedInput() {
  input_ = Input::Delivered;
  qApp->installEventFilter(this);
  std::vector<HeldInput> held;
  held.swap(held_);
  for (HeldInput& h : held)
    if (h.receiver) QCoreApplication::sendEvent(h.receiver, h.event.get());
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::X11ExcludeTimers);
  qApp->removeEventFilter(this);
  input_ = Input::AsUsual;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (input_ == Input::AsUsual || !event->isInputEvent()) return false;
  const auto* widget = qobject_cast<const QWidget*>(watched);
  const bool ours = watched == static_cast<QObject*>(windowHandle()) || (widget && widget->window() == this);
  if (!ours) return false;
  if (input_ == Input::Held) {
    held_.push_back({watched, std::unique_ptr<QEvent>(event->clone())});
    return true;
  }
  return widget && !widget->isEnabled();
}

namespace {
// Sleeps in the event loop until an event comes; the timer bounds the sleep.
void WaitInTheLoop(int maxWaitMs, QEventLoop::ProcessEventsFlags flags) {
  if (maxWaitMs <= 0) {
    QCoreApplication::processEvents(flags);
    return;
  }
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  wake.start(maxWaitMs);
  QCoreApplication::processEvents(flags | QEventLoop::WaitForMoreEvents);
}
}  // namespace

void TMainForm::WaitForEvents(int maxWaitMs) { WaitInTheLoop(maxWaitMs, QEventLoop::AllEvents); }

// The request is built: input given now would show one target or value
// while the request carries another, so it is held back for the command's
// end. Qt's own way of putting input off would put the window manager's
// close off with it (WM_DELETE_WINDOW, the title-bar close, Alt+F4), and the
// request would go out before the window heard of it; this way the close
// comes through and ends the wait.
void TMainForm::WaitForPaint(int maxWaitMs) {
  input_ = Input::Held;
  qApp->installEventFilter(this);
  WaitInTheLoop(maxWaitMs, QEventLoop::AllEvents);
  qApp->removeEventFilter(this);
  input_ = Input::AsUsual;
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
  form_->FormClose();
  event->accept();
}

}  // namespace corvant::shell
