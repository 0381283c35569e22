/*
 * Makes a role object for each control, ties its notifications to MainForm's handlers and gives
 * the form its window services. A notification comes through window_.onCommand to Command, which
 * looks up the control's identifier in notified_; the action found there calls the form directly
 * or goes through the role object's callback. The form is made after all the wiring and dropped
 * before the rest, so the callbacks reach it through form_ when they run and keep no pointer to
 * it.
 */
#include "winshell/main_window.h"

#include <utility>

#include "form/layout.h"

namespace corvant::winshell {

// The control's handle is passed last, after the extra arguments, so a role's constructor must
// take it there. roles_ holds the object as shared_ptr<void>, which still deletes it as its real
// type; the plain pointer returned is good for as long as this window lives.
template <typename Role, typename... Args>
Role* MainWindow::Make(const std::string& name, Args&&... args) {
  auto role = std::make_shared<Role>(std::forward<Args>(args)..., window_.Control(name));
  roles_.push_back(role);
  return role.get();
}

MainWindow::MainWindow(HINSTANCE instance) : window_(instance) {
  using F = form::MainForm;
  form::MainControls c;
  // Each handler is looked up when its event comes: the form is made last.
  const auto click = [this](const char* name, void (F::*handler)()) {
    auto* button = Make<Win32Button>(name);
    // The member pointer is copied into the action, which outlives this constructor's locals.
    notified_[GetDlgCtrlID(button->Handle())] = [this, handler](int code) {
      if (code == BN_CLICKED) (form_.get()->*handler)();
    };
    return button;
  };
  const auto selector = [this](const char* name, void (F::*handler)()) {
    auto* list = Make<Win32Selector>(name, window_);
    list->onChange = [this, handler] { (form_.get()->*handler)(); };
    const bool showsItemInForce = (form::ControlNamed(name).flags & form::kShowsItemInForce) != 0;
    // The role object hears the code first, so its text and hint are up to date before the form
    // acts on the same event.
    notified_[GetDlgCtrlID(list->Handle())] = [this, list, showsItemInForce](int code) {
      list->Notified(code);
      // Editing ends when the list loses the keyboard.
      if (showsItemInForce && code == CBN_KILLFOCUS) form_->ShowSelectionInForce();
    };
    return list;
  };
  const auto radio = [this](const char* name, void (F::*handler)()) {
    auto* choice = Make<Win32Radio>(name, window_);
    // Set on the role object because SetChecked calls it too: the form hears of a choice made by
    // code as well.
    choice->onClick = [this, handler] { (form_.get()->*handler)(); };
    notified_[GetDlgCtrlID(choice->Handle())] = [choice](int code) {
      if (code == BN_CLICKED) choice->Clicked();
    };
    return choice;
  };

  c.sbClear = click("sbClear", &F::sbClearClick);
  c.sbClose = click("sbClose", &F::sbCloseClick);
  c.pMsgBar = Make<Win32Caption>("pMsgBar");
  c.Comport_select = selector("Comport_select", &F::Comport_selectChange);
  c.rbComOpen = radio("rbComOpen", &F::rbComOpenClick);
  c.rbComClose = radio("rbComClose", &F::rbComCloseClick);
  c.ID_select = selector("ID_select", &F::ID_selectChange);
  c.checkVersion = click("checkVersion", &F::checkVersionClick);
  c.getIP = click("getIP", &F::getIPClick);
  c.getMAC = click("getMAC", &F::getMACClick);
  c.setIP = click("setIP", &F::setIPClick);
  c.defaultIP = click("defaultIP", &F::defaultIPClick);
  c.Panel7 = Make<Win32Switch>("Panel7");
  // One index serves both arrays, so octets[i] is the field named by kOctetSlots[i] and calls that
  // slot's handler.
  for (std::size_t i = 0; i < form::kOctetSlots.size(); ++i) {
    auto* edit = Make<Win32Edit>(form::kOctetSlots[i].name);
    const auto handler = form::kOctetSlots[i].handler;
    edit->onChange = [this, handler] { (form_.get()->*handler)(); };
    notified_[GetDlgCtrlID(edit->Handle())] = [edit](int code) { edit->Notified(code); };
    c.octets[i] = edit;
  }
  // The names run MAC0, MAC1 and so on. These fields get no entry in notified_, so Command drops
  // their notifications.
  for (std::size_t i = 0; i < c.mac.size(); ++i) c.mac[i] = Make<Win32Edit>("MAC" + std::to_string(i));
  c.tRead = Make<Win32Memo>("tRead", window_);
  c.mID_select = selector("mID_select", &F::mID_selectChange);
  c.setAdjust = click("setAdjust", &F::setAdjustClick);
  c.getAdjust = click("getAdjust", &F::getAdjustClick);
  c.DE_select = selector("DE_select", &F::DE_selectChange);
  c.DE_Data = Make<Win32Edit>("DE_Data");
  c.EQ_select = selector("EQ_select", &F::EQ_selectChange);
  c.EQ_Data = Make<Win32Edit>("EQ_Data");
  c.oRead = Make<Win32Memo>("oRead", window_);
  c.mRead = Make<Win32Memo>("mRead", window_);

  window_.onCommand = [this](int id, int code) { Command(id, code); };
  window_.onClose = [this] { Close(); };
  // Enter in a list's typing field ends the editing, as leaving it does.
  window_.onReturn = [this](HWND focus) {
    for (const form::Control& list : form::Layout())
      if ((list.flags & form::kShowsItemInForce) && IsChild(window_.Control(list.name), focus))
        form_->ShowSelectionInForce();
  };
  form_ = std::make_unique<form::MainForm>(c, *this);
  // Called only once form_ is set, and not from the form's constructor: a role changed here may
  // call back at once, as SetChecked does, and that callback goes through form_.
  form_->FormCreate();
}

// The hooks are cleared first, so that messages sent during the teardown do not reach a form that
// is going. The form goes next, while the controls it was given still exist.
MainWindow::~MainWindow() {
  window_.onCommand = nullptr;
  window_.onClose = nullptr;
  window_.onReturn = nullptr;
  form_.reset();
}

// Identifiers without an entry are ignored, and so is whatever the controls send while they are
// being set up, before the form exists.
void MainWindow::Command(int id, int code) {
  const auto found = notified_.find(id);
  if (found != notified_.end() && form_) found->second(code);
}

BoxAnswer MainWindow::Show(std::string_view text, BoxKind kind, BoxButtons buttons) {
  return window_.Show(text, kind, buttons);
}

void MainWindow::ReportException(std::string_view what) { winshell::ReportException(window_.Handle(), what); }

// The window goes at once; the loops that run it end as they next look.
void MainWindow::Close() {
  // A second call does nothing, so FormClose runs once. The flag is set before it, which also
  // covers a close asked for from inside FormClose.
  if (closed_) return;
  closed_ = true;
  // The window is hidden here, not destroyed, so FormClose can still use the controls.
  ShowWindow(window_.Handle(), SW_HIDE);
  form_->FormClose();
  PostQuitMessage(0);
}

}  // namespace corvant::winshell
