#include "form/main_form.h"

#include <exception>

#include "commands/operations.h"
#include "form/ports.h"
#include "input/octet.h"
#include "input/selection.h"
#include "link/link.h"
#include "serial/util.h"

namespace corvant::form {

#define CORVANT_OCTET(n) OctetSlot{#n, &MainForm::n##Change}
const std::array<OctetSlot, 20> kOctetSlots = {
    CORVANT_OCTET(IP0),   CORVANT_OCTET(IP1),   CORVANT_OCTET(IP2),   CORVANT_OCTET(IP3),
    CORVANT_OCTET(Mask0), CORVANT_OCTET(Mask1), CORVANT_OCTET(Mask2), CORVANT_OCTET(Mask3),
    CORVANT_OCTET(Gate0), CORVANT_OCTET(Gate1), CORVANT_OCTET(Gate2), CORVANT_OCTET(Gate3),
    CORVANT_OCTET(mDNS0), CORVANT_OCTET(mDNS1), CORVANT_OCTET(mDNS2), CORVANT_OCTET(mDNS3),
    CORVANT_OCTET(sDNS0), CORVANT_OCTET(sDNS1), CORVANT_OCTET(sDNS2), CORVANT_OCTET(sDNS3)};
#undef CORVANT_OCTET

std::string StatusCapitals(std::string_view text) {
  std::string upper(text);
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return upper;
}

MainForm::MainForm(const MainControls& controls, WindowService& window)
    : c_(controls), window_(window) {
  SetCommandButtonsEnabled(false);
  // The core writes the logs and results and reads the octets through these.
  LinkIo io;
  io.transmitLog = c_.oRead;
  io.receiveLog = c_.mRead;
  // After a failed exchange the line is watched before the next request,
  // with the window kept alive, and no sooner than a second after it.
  io.pump = this;
  io.holdAfterFailureMs = 1000;
  CommandView view;
  view.resultMemo = c_.tRead;
  for (std::size_t i = 0; i < c_.octets.size(); ++i) io.octets[i] = view.octets[i] = c_.octets[i];
  view.mac = c_.mac;
  view.deData = c_.DE_Data;
  view.eqData = c_.EQ_Data;
  AttachLinkIo(io);
  AttachCommandView(view);
}

MainForm::~MainForm() {
  AttachLinkIo(LinkIo{});
  AttachCommandView(CommandView{});
}

// Runs a handler; an exception leaving it is reported and the program goes on.
template <typename F>
void MainForm::Guarded(F&& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    window_.ReportException(e.what());
  }
}

void MainForm::SetCommandButtonsEnabled(bool enabled) {
  for (Switchable* button : c_.CommandButtons()) button->SetEnabled(enabled);
}

// ------------------------------------------------------------ start-up

void MainForm::FormCreate() {
  Guarded([this] {
    CloseComPort();                   // nothing is open yet
    c_.rbComClose->SetChecked(true);  // runs the Close action
    c_.rbComOpen->SetChecked(false);
    c_.Panel7->SetEnabled(false);
    c_.oRead->SetBackground(Colour::BtnFace);
    c_.mRead->SetBackground(Colour::BtnFace);
    ListComPorts(*c_.Comport_select);  // items come sorted
    ApplyBoardKind(*c_.DE_select, *c_.EQ_select);
  });
}

void MainForm::FormClose() { closing_ = true; }

// ------------------------------------------------------------ top bar

void MainForm::sbCloseClick() {
  Guarded([this] {
    if (window_.Show(kAreYouSure, BoxKind::Confirmation, BoxButtons::YesNo) == BoxAnswer::Yes)
      window_.Close();
  });
}

void MainForm::sbClearClick() {
  Guarded([this] { ClearOutcome(); });
}

void MainForm::ClearOutcome() {
  c_.mRead->SetText("");
  c_.oRead->SetText("");
  c_.tRead->SetText("");
  ShowStatus("");
}

void MainForm::ShowStatus(std::string_view text) {
  c_.pMsgBar->SetCaption(StatusCapitals(text));
  c_.pMsgBar->RepaintNow();  // now: a command holds the event loop until it ends
}

// ------------------------------------------------------------ port and target

void MainForm::Comport_selectChange() {
  Guarded([this] {
    CollectPresentPorts();
    // The item's own port, so that a name listed twice still reaches it.
    PortNumber = PortOfItem(*c_.Comport_select, c_.Comport_select->ItemIndex());
  });
}

void MainForm::rbComOpenClick() {
  Guarded([this] {
    WindowLine().ForgetModule();  // another module may be at the end of this line now
    // The device the chosen name reaches now is the line's until Close: a
    // map rewritten meanwhile moves no command elsewhere.
    BoundPort = ComPortTarget(PortNumber);
    if (OpenComTarget8N1(BoundPort)) {
      // The item tells what was opened, also after such a rewrite.
      if (const int item = c_.Comport_select->ItemIndex(); item >= 0)
        c_.Comport_select->SetItemHint(item, PortItemHint(BoundPort));
      // A TLS line that checks nothing says so while it is open.
      c_.rbComOpen->SetHint(InsecureNote(BoundPort.rfind("COM", 0) == 0
                                             ? DeviceForName(ReadDeviceMap(), BoundPort).value_or("")
                                             : BoundPort));
      c_.rbComClose->SetChecked(false);
      c_.rbComOpen->SetChecked(true);
      c_.Comport_select->SetEnabled(false);
      c_.Panel7->SetEnabled(true);
      SetCommandButtonsEnabled(true);
    } else {
      BoundPort.clear();
      // The box keeps its fixed text; why, and what to do, waits on Open.
      c_.rbComOpen->SetHint(
          OpenFailureHint(PortNumber != 0 ? c_.Comport_select->Text() : "", LastPortFailure()));
      CloseComPort();
      c_.rbComClose->SetChecked(true);  // runs the Close action
      c_.rbComOpen->SetChecked(false);
      c_.rbComOpen->SetEnabled(true);
      c_.rbComClose->SetEnabled(true);
      c_.Panel7->SetEnabled(false);
      SetCommandButtonsEnabled(false);
      c_.Comport_select->SetEnabled(true);
      window_.Show(kPortErrorText, BoxKind::Error, BoxButtons::Yes);
    }
    CloseComPort();  // each command opens it again
  });
}

void MainForm::rbComCloseClick() {
  Guarded([this] {
    CloseComPort();
    BoundPort.clear();
    c_.rbComClose->SetChecked(true);
    c_.rbComOpen->SetChecked(false);
    c_.Comport_select->SetEnabled(true);
    c_.Panel7->SetEnabled(false);
    SetCommandButtonsEnabled(false);
  });
}

void MainForm::ID_selectChange() {
  Guarded([this] { SelectGlobalIndex(c_.ID_select->ItemIndex()); });
}

// Typed text that names no item leaves the last value in force (a set, a
// board or a level the list does not have is never sent); once the editing
// ends the list shows that value again, so what is on screen is what a
// command addresses.
void MainForm::ShowSelectionInForce() {
  Guarded([this] {
    c_.ID_select->ShowItemText(GlobalId - 1);
    c_.mID_select->ShowItemText(LocalId - 1);
    c_.DE_select->ShowItemText(DeLevel);
    c_.EQ_select->ShowItemText(EqLevel);
  });
}

// ------------------------------------------------------------ commands

bool MainForm::BeginCommand() {
  ClearOutcome();
  SetCommandButtonsEnabled(false);
  c_.rbComOpen->SetEnabled(false);
  c_.Comport_select->SetEnabled(false);
  c_.rbComClose->SetEnabled(false);
  // The exchange holds the thread without painting: show the disabled
  // controls and the emptied memos now, not after the command.
  window_.RepaintNow();
  deliverBeforeWait_ = true;
  return OpenComTarget8N1(BoundPort.empty() ? ComPortTarget(PortNumber) : BoundPort);
}

void MainForm::EndCommand() {
  deliverBeforeWait_ = false;
  // Input the operator gave while the command held the thread is still
  // queued. It acts now, while the controls the command disabled are still
  // disabled: a click on one of them is dropped (it would find the button
  // enabled again and run a command nobody asked for), while CLEAR, CLOSE,
  // the Global ID and the result fields, which stayed enabled, do what the
  // operator asked of them.
  window_.DeliverQueuedInput();
  c_.sbClose->SetEnabled(true);
  c_.sbClear->SetEnabled(true);
  c_.rbComOpen->SetEnabled(true);
  c_.rbComClose->SetEnabled(true);
  const bool open = c_.rbComOpen->Checked();
  c_.Comport_select->SetEnabled(!open);
  SetCommandButtonsEnabled(open);
}

// What the selectors show is what the command addresses. A button takes no
// focus, so the operator may click one while typed text that names no item
// still shows (the "1" of "10" chose set 1): the command then does not run,
// and the selectors show the items in force, so that the operator sees the
// real target before anything goes out. The click says nothing of its own,
// but the last command's outcome goes, so that it cannot pass for this one's.
void MainForm::Run(Command command) {
  Guarded([this, command] {
    bool named = true;
    for (const Selector* selector : {c_.ID_select, c_.mID_select, c_.DE_select, c_.EQ_select})
      named = named && selector->ItemIndex() >= 0;
    ShowSelectionInForce();
    if (named)
      RunCommand(*this, command);
    else
      ClearOutcome();
  });
}

void MainForm::checkVersionClick() { Run(Command::CheckVersion); }
void MainForm::getIPClick() { Run(Command::GetIp); }
void MainForm::setIPClick() { Run(Command::SetIp); }
void MainForm::defaultIPClick() { Run(Command::DefaultIp); }
void MainForm::getMACClick() { Run(Command::GetMac); }
void MainForm::setAdjustClick() { Run(Command::SetAdjust); }
void MainForm::getAdjustClick() { Run(Command::GetAdjust); }
void MainForm::onPWRClick() { Run(Command::PowerOn); }
void MainForm::offPWRClick() { Run(Command::PowerOff); }
void MainForm::setDefaultClick() { Run(Command::FactoryMode); }

bool MainForm::ProcessEvents(int maxWaitMs) {
  if (closing_) return false;
  // The power waits take input as usual; what came during the exchange
  // before them goes first, as it would after the command.
  if (deliverBeforeWait_) {
    deliverBeforeWait_ = false;
    window_.DeliverQueuedInput();
    if (closing_) return false;
  }
  window_.WaitForEvents(maxWaitMs > 0 ? maxWaitMs : 0);
  return !closing_;
}

bool MainForm::KeepPainted(int maxWaitMs) {
  if (closing_) return false;
  window_.WaitForPaint(maxWaitMs > 0 ? maxWaitMs : 0);
  return !closing_;
}

BoxAnswer MainForm::ClosableBoxes::Show(std::string_view text, BoxKind kind, BoxButtons buttons) {
  if (form_.closing_) return BoxAnswer::Closed;
  const BoxAnswer answer = form_.window_.Show(text, kind, buttons);
  // A close asked for while the box was up ends it, whatever button the
  // system then reports: a reset is never sent without the operator's Yes.
  return form_.closing_ ? BoxAnswer::Closed : answer;
}

// ------------------------------------------------------------ adjustment

void MainForm::mID_selectChange() {
  Guarded([this] {
    SelectLocalIndex(c_.mID_select->ItemIndex());
    ApplyBoardKind(*c_.DE_select, *c_.EQ_select);
  });
}

void MainForm::DE_selectChange() {
  Guarded([this] { SelectDeIndex(c_.DE_select->ItemIndex()); });
}
void MainForm::EQ_selectChange() {
  Guarded([this] { SelectEqIndex(c_.EQ_select->ItemIndex()); });
}

// ------------------------------------------------------------ octet fields

void MainForm::CheckOctet(std::size_t index) {
  Guarded([this, index] { CheckOctetField(*c_.octets[index], window_); });
}

void MainForm::IP0Change() { CheckOctet(0); }
void MainForm::IP1Change() { CheckOctet(1); }
void MainForm::IP2Change() { CheckOctet(2); }
void MainForm::IP3Change() { CheckOctet(3); }
void MainForm::Mask0Change() { CheckOctet(4); }
void MainForm::Mask1Change() { CheckOctet(5); }
void MainForm::Mask2Change() { CheckOctet(6); }
void MainForm::Mask3Change() { CheckOctet(7); }
void MainForm::Gate0Change() { CheckOctet(8); }
void MainForm::Gate1Change() { CheckOctet(9); }
void MainForm::Gate2Change() { CheckOctet(10); }
void MainForm::Gate3Change() { CheckOctet(11); }
void MainForm::mDNS0Change() { CheckOctet(12); }
void MainForm::mDNS1Change() { CheckOctet(13); }
void MainForm::mDNS2Change() { CheckOctet(14); }
void MainForm::mDNS3Change() { CheckOctet(15); }
void MainForm::sDNS0Change() { CheckOctet(16); }
void MainForm::sDNS1Change() { CheckOctet(17); }
void MainForm::sDNS2Change() { CheckOctet(18); }
void MainForm::sDNS3Change() { CheckOctet(19); }

}  // namespace corvant::form
