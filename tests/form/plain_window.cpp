/*
 * Builds plain controls from the layout table, hands pointers to them to a MainForm, and points
 * their events back at its handlers. The order counts: the controls exist before the form, and the
 * handlers are wired before FormCreate, so an event raised there is not lost. While a command
 * runs, the form calls back into the recording service, which notes the state of the buttons and
 * may run queued input or a test's callback. The form is destroyed first, while its controls and
 * the service still exist.
 */
#include "plain_window.h"

#include <chrono>
#include <thread>

namespace corvant::form::test {

// The snapshot is taken before onBox runs, since the callback may change the window. It gets the
// local copy, not the stored one: a further box shown from inside it could make the vector move
// its elements.
BoxAnswer RecordingWindow::Show(std::string_view text, BoxKind kind, BoxButtons buttons) {
  SeenBox seen{std::string(text), kind, buttons, window_.Bar(), window_.CommandButtonsEnabled()};
  boxes.push_back(seen);
  return onBox ? onBox(seen) : answer;
}

void RecordingWindow::Close() {
  closed = true;
  window_.Form().FormClose();  // as the window system reports the close
}

void RecordingWindow::RepaintNow() {
  calls.push_back(window_.CommandButtonsEnabled() ? "repaint+" : "repaint-");
  if (onRepaint) onRepaint();
}

void RecordingWindow::DeliverQueuedInput() {
  calls.push_back(window_.CommandButtonsEnabled() ? "deliver+" : "deliver-");
  RunQueued();  // a disabled control takes no click, as a window's would not
}

// onWait takes the place of the sleep, so a test need not spend real time. Input it queues acts in
// this same wait, because the queue runs after it.
void RecordingWindow::WaitForEvents(int maxWaitMs) {
  calls.push_back(window_.CommandButtonsEnabled() ? "wait+" : "wait-");
  if (onWait)
    onWait(maxWaitMs);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(maxWaitMs));
  RunQueued();
}

// Input queued by onPaintWait stays queued until the next DeliverQueuedInput or WaitForEvents.
void RecordingWindow::WaitForPaint(int maxWaitMs) {
  calls.push_back(window_.CommandButtonsEnabled() ? "paintwait+" : "paintwait-");
  if (onPaintWait)
    onPaintWait(maxWaitMs);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(maxWaitMs));
}

void RecordingWindow::RunQueued() {
  // The batch is moved out before it runs. An input may start a command that waits and so comes
  // back here; it then finds only input queued since, and nothing runs twice. Input added
  // meanwhile goes to the emptied queue, not into the vector being walked.
  auto queued = std::move(queued_);
  queued_.clear();
  for (auto& input : queued) input();
}

PlainWindow::PlainWindow(bool runFormCreate) : service_(*this) {
  for (const Control& c : Layout()) {
    switch (c.kind) {
      case Kind::FlatButton: buttons_[c.name] = std::make_unique<PlainButton>(); break;
      case Kind::Panel: {
        auto panel = std::make_unique<PlainPanel>();
        panel->caption = c.caption;
        panels_[c.name] = std::move(panel);
        break;
      }
      // ShowText leaves no current item, yet ItemIndex still finds one if the caption reads the
      // same as an item.
      case Kind::ComboBox: {
        auto list = std::make_unique<PlainSelector>();
        for (const std::string& item : c.items) list->AddItem(item, 0, "");
        list->ShowText(c.caption);
        lists_[c.name] = std::move(list);
        break;
      }
      case Kind::RadioButton: radios_[c.name] = std::make_unique<PlainRadio>(); break;
      case Kind::Edit: fields_[c.name] = std::make_unique<PlainTextField>(c.caption); break;
      case Kind::Memo: memos_[c.name] = std::make_unique<PlainMemoBox>(); break;
      default: break;
    }
  }
  Radio("rbComOpen").partner = &Radio("rbComClose");
  Radio("rbComClose").partner = &Radio("rbComOpen");

  // The maps keep ownership; the form gets bare pointers. A name the table lacks, or has under
  // another kind, makes the lookup throw here.
  MainControls c;
  c.sbClear = &Button("sbClear");
  c.sbClose = &Button("sbClose");
  c.pMsgBar = &Panel("pMsgBar");
  c.Comport_select = &List("Comport_select");
  c.rbComOpen = &Radio("rbComOpen");
  c.rbComClose = &Radio("rbComClose");
  c.ID_select = &List("ID_select");
  c.checkVersion = &Button("checkVersion");
  c.getIP = &Button("getIP");
  c.getMAC = &Button("getMAC");
  c.setIP = &Button("setIP");
  c.defaultIP = &Button("defaultIP");
  c.Panel7 = &Panel("Panel7");
  for (std::size_t i = 0; i < kOctetSlots.size(); ++i) c.octets[i] = &Field(kOctetSlots[i].name);
  for (std::size_t i = 0; i < c.mac.size(); ++i) c.mac[i] = &Field("MAC" + std::to_string(i));
  c.tRead = &Memo("tRead");
  c.mID_select = &List("mID_select");
  c.setAdjust = &Button("setAdjust");
  c.getAdjust = &Button("getAdjust");
  c.DE_select = &List("DE_select");
  c.DE_Data = &Field("DE_Data");
  c.EQ_select = &List("EQ_select");
  c.EQ_Data = &Field("EQ_Data");
  c.oRead = &Memo("oRead");
  c.mRead = &Memo("mRead");
  form_ = std::make_unique<MainForm>(c, service_);

  MainForm* f = form_.get();
  const std::pair<const char*, void (MainForm::*)()> clicks[] = {
      {"sbClear", &MainForm::sbClearClick},     {"sbClose", &MainForm::sbCloseClick},
      {"checkVersion", &MainForm::checkVersionClick}, {"getIP", &MainForm::getIPClick},
      {"getMAC", &MainForm::getMACClick},       {"setIP", &MainForm::setIPClick},
      {"defaultIP", &MainForm::defaultIPClick}, {"setAdjust", &MainForm::setAdjustClick},
      {"getAdjust", &MainForm::getAdjustClick}};
  // The method pointer is copied into each handler, as the array ends with the constructor.
  for (const auto& [name, handler] : clicks) Button(name).onClick = [f, h = handler] { (f->*h)(); };
  const std::pair<const char*, void (MainForm::*)()> changes[] = {
      {"Comport_select", &MainForm::Comport_selectChange}, {"ID_select", &MainForm::ID_selectChange},
      {"mID_select", &MainForm::mID_selectChange},         {"DE_select", &MainForm::DE_selectChange},
      {"EQ_select", &MainForm::EQ_selectChange}};
  for (const auto& [name, handler] : changes) List(name).onChange = [f, h = handler] { (f->*h)(); };
  for (const Control& list : Layout())
    if (list.flags & kShowsItemInForce) List(list.name).onEditingEnded = [f] { f->ShowSelectionInForce(); };
  Radio("rbComOpen").onClick = [f] { f->rbComOpenClick(); };
  Radio("rbComClose").onClick = [f] { f->rbComCloseClick(); };
  for (const OctetSlot& slot : kOctetSlots)
    Field(slot.name).onChange = [f, h = slot.handler] { (f->*h)(); };

  if (runFormCreate) form_->FormCreate();
}

PlainWindow::~PlainWindow() { form_.reset(); }

}  // namespace corvant::form::test
