// The main window's behaviour, toolkit-free: every rule about which control
// is enabled when, what a command addresses, what the message bar and the
// boxes say, and when the window repaints or drops queued input. The
// handlers keep the names the controls and events give them (control +
// event), as the form publishes them.
//
// How a front-end drives it:
//  1. Build the widgets from form::Layout(), each implementing its role
//     (platform/roles.h), and implement WindowService for the window.
//  2. Fill a MainControls with them and construct MainForm once; it attaches
//     the link's and the commands' views and detaches them when destroyed.
//  3. Call FormCreate() once, then forward each event to its handler:
//     a flat button's click to its ...Click, a selector's change to its
//     ...Change and its editing ended (Enter, focus gone) to
//     ShowSelectionInForce, a radio button's click (raised whenever it
//     becomes checked, from code too) to rbComOpenClick / rbComCloseClick,
//     an octet field's change to its handler in kOctetSlots, and the
//     window's close to FormClose. Handlers may re-enter through those
//     events (a radio checked from code); every handler reports an
//     exception that leaves it through WindowService::ReportException.
//  4. Run the event loop; the form reaches back through WindowService only.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "commands/sequence.h"
#include "platform/roles.h"

namespace corvant::form {

inline constexpr const char* kPortErrorText = "Com. Port Error.. Try again!!";

// The controls the rules touch, by their names in the layout.
struct MainControls {
  Switchable* sbClear = nullptr;
  Switchable* sbClose = nullptr;
  StatusCaption* pMsgBar = nullptr;
  Selector* Comport_select = nullptr;
  RadioChoice* rbComOpen = nullptr;
  RadioChoice* rbComClose = nullptr;
  Selector* ID_select = nullptr;
  Switchable* checkVersion = nullptr;
  Switchable* getIP = nullptr;
  Switchable* getMAC = nullptr;
  Switchable* setIP = nullptr;
  Switchable* defaultIP = nullptr;
  Switchable* Panel7 = nullptr;  // the results: closed, it takes no input
  std::array<TextField*, 20> octets{};  // IP0..IP3, Mask0..3, Gate0..3, mDNS0..3, sDNS0..3
  std::array<TextField*, 6> mac{};      // MAC0..MAC5
  Memo* tRead = nullptr;
  Selector* mID_select = nullptr;
  Switchable* setAdjust = nullptr;
  Switchable* getAdjust = nullptr;
  Selector* DE_select = nullptr;
  TextField* DE_Data = nullptr;
  Selector* EQ_select = nullptr;
  TextField* EQ_Data = nullptr;
  ShadedMemo* oRead = nullptr;
  ShadedMemo* mRead = nullptr;

  // In the order they are always switched.
  std::array<Switchable*, 7> CommandButtons() const {
    return {checkVersion, setIP, getIP, defaultIP, getMAC, setAdjust, getAdjust};
  }
};

class MainForm : public CommandHost, public EventPump {
 public:
  MainForm(const MainControls& controls, WindowService& window);
  ~MainForm() override;
  MainForm(const MainForm&) = delete;
  MainForm& operator=(const MainForm&) = delete;

  const MainControls& Controls() const { return c_; }

  // Event handlers.
  void FormCreate();
  void FormClose();  // the window has closed: the program is to end
  void sbCloseClick();
  void sbClearClick();
  void Comport_selectChange();
  void rbComOpenClick();
  void rbComCloseClick();
  void ID_selectChange();
  void checkVersionClick();
  void getIPClick();
  void setIPClick();
  void defaultIPClick();
  void getMACClick();
  void setAdjustClick();
  void getAdjustClick();
  // Bound to no control.
  void onPWRClick();
  void offPWRClick();
  void setDefaultClick();
  void mID_selectChange();
  void DE_selectChange();
  void EQ_selectChange();
  void IP0Change();
  void IP1Change();
  void IP2Change();
  void IP3Change();
  void Mask0Change();
  void Mask1Change();
  void Mask2Change();
  void Mask3Change();
  void Gate0Change();
  void Gate1Change();
  void Gate2Change();
  void Gate3Change();
  void mDNS0Change();
  void mDNS1Change();
  void mDNS2Change();
  void mDNS3Change();
  void sDNS0Change();
  void sDNS1Change();
  void sDNS2Change();
  void sDNS3Change();

  // The four selectors show the items in force (GlobalId, LocalId, DeLevel,
  // EqLevel) in place of typed text that names none.
  void ShowSelectionInForce();

  // CommandHost.
  bool BeginCommand() override;
  void EndCommand() override;
  void ShowStatus(std::string_view text) override;
  MessageBoxes& Boxes() override { return boxes_; }
  EventPump& Pump() override { return *this; }

  // EventPump: the window's events, the input queued during the exchange
  // first; false once the window has closed.
  bool ProcessEvents(int maxWaitMs) override;
  // The watch before a request: the window repaints and hears a close, and
  // input waits for the command's end (the request is already built).
  bool KeepPainted(int maxWaitMs) override;

 private:
  template <typename F>
  void Guarded(F&& handler);
  void SetCommandButtonsEnabled(bool enabled);
  void Run(Command command);
  void ClearOutcome();  // the logs, the result memo and the bar emptied
  void CheckOctet(std::size_t index);

  // The window's boxes until it has closed; then none is shown, since
  // nobody is left to answer it (a command the close cut short).
  class ClosableBoxes final : public MessageBoxes {
   public:
    explicit ClosableBoxes(MainForm& form) : form_(form) {}
    BoxAnswer Show(std::string_view text, BoxKind kind, BoxButtons buttons) override;

   private:
    MainForm& form_;
  };

  MainControls c_;
  WindowService& window_;
  ClosableBoxes boxes_{*this};
  bool closing_ = false;            // the window has closed: the program is to end
  bool deliverBeforeWait_ = false;  // the command's exchange may have left input queued
};

// The twenty octet fields in the order the network settings carry them,
// each with its change handler, so name and handler cannot drift apart.
struct OctetSlot {
  const char* name;
  void (MainForm::*handler)();
};
extern const std::array<OctetSlot, 20> kOctetSlots;

// The message bar's capitals. Its texts are the program's own ASCII words:
// upper-cased as ASCII, so that no locale's rules (a Turkish dotted I) can
// change a letter, and a byte outside ASCII stays as it is.
std::string StatusCapitals(std::string_view text);

}  // namespace corvant::form
