// The main window as Qt draws it: every control of the configurator built
// from the layout table, each playing its role for the form layer, which
// holds every rule (form/main_form.h); this class forwards the controls'
// events to the form's handlers and serves the window's part of them
// (boxes, painting, the event queue).
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <exception>
#include <memory>
#include <string_view>

#include "form/layout.h"
#include "form/main_form.h"
#include "shell/controls.h"

class QGroupBox;
class QLabel;

namespace corvant::shell {

using form::kApplicationTitle;
// The desktop entry (corvant-master.desktop) that carries the title and icon.
inline constexpr const char* kDesktopFileName = "corvant-master";
using form::kMainCaption;
using form::kPortErrorText;
using form::kDesignedLeft;
using form::kDesignedTop;

class TMainForm : public QWidget, public WindowService {
  Q_OBJECT
 public:
  // `runFormCreate` false leaves the window as its constructor built it,
  // before the creation event (only to inspect that state).
  explicit TMainForm(QWidget* owner = nullptr, bool runFormCreate = true);
  ~TMainForm() override;

  // Top bar.
  Panel* Panel1;
  QLabel* Kelvane;
  SpeedButton* sbClear;
  SpeedButton* sbClose;
  // Bottom bar.
  Panel* Panel2;
  Panel* pMessage;
  Panel* pMsgBar;
  // Client area.
  Panel* Panel3;
  // Port and target.
  Panel* Panel4;
  QLabel* Label2;
  QLabel* lComPort;
  QLabel* Label_ID;
  ComboBox* Comport_select;
  RadioButton* rbComOpen;
  RadioButton* rbComClose;
  ComboBox* ID_select;
  // Queries.
  Panel* Panel6;
  QLabel* Label_QC;
  SpeedButton* checkVersion;
  QGroupBox* GroupBox2;
  SpeedButton* getIP;
  SpeedButton* getMAC;
  SpeedButton* setIP;
  SpeedButton* defaultIP;
  // Results.
  Panel* Panel7;
  QLabel* Label_Result;
  QLabel* Lable_IP_Address;
  QLabel* Lable_Subnet_Mask;
  QLabel* Lable_Gate_way;
  QLabel* Lable_DNS_Sever0;
  QLabel* Lable_DNS_Server1;
  QLabel* Label_MAC;
  Edit *IP0, *IP1, *IP2, *IP3;
  Edit *Mask0, *Mask1, *Mask2, *Mask3;
  Edit *Gate0, *Gate1, *Gate2, *Gate3;
  Edit *mDNS0, *mDNS1, *mDNS2, *mDNS3;
  Edit *sDNS0, *sDNS1, *sDNS2, *sDNS3;
  Edit *MAC0, *MAC1, *MAC2, *MAC3, *MAC4, *MAC5;
  MemoBox* tRead;
  // Adjustment.
  Panel* Panel5;
  QLabel* Label_Adjust;
  QLabel* Label1;
  ComboBox* mID_select;
  SpeedButton* setAdjust;
  SpeedButton* getAdjust;
  QGroupBox* GroupBox3;
  ComboBox* DE_select;
  Edit* DE_Data;
  QGroupBox* GroupBox1;
  ComboBox* EQ_select;
  Edit* EQ_Data;
  // Traffic.
  Panel* Panel8;
  QLabel* Label6;
  QLabel* Label_tx;
  QLabel* Label_rx;
  MemoBox* oRead;
  MemoBox* mRead;

  // In the order they are always switched.
  std::array<SpeedButton*, 7> CommandButtons() const;
  // IP0..IP3, Mask0..3, Gate0..3, mDNS0..3, sDNS0..3.
  std::array<Edit*, 20> OctetFields() const;
  std::array<Edit*, 6> MacFields() const;

  // The form's rules, which every event of the controls goes to.
  form::MainForm& Presenter() { return *form_; }

  // WindowService.
  BoxAnswer Show(std::string_view text, BoxKind kind, BoxButtons buttons) override;
  void ReportException(std::string_view what) override;
  void Close() override { close(); }
  void RepaintNow() override { repaint(); }
  void DeliverQueuedInput() override;
  void WaitForEvents(int maxWaitMs) override;
  void WaitForPaint(int maxWaitMs) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildLayout();
  void WireEvents();
  void SetTabOrder();
  void PlaceOnTheScreen();

  WindowBoxes boxes_;
  std::unique_ptr<form::MainForm> form_;
  // What the filter on the application does with this window's input: a
  // watch holds it back, the command's end delivers it to enabled controls.
  enum class Input { AsUsual, Held, Delivered };
  Input input_ = Input::AsUsual;
  struct HeldInput {
    QPointer<QObject> receiver;
    std::unique_ptr<QEvent> event;
  };
  std::vector<HeldInput> held_;
  bool placedShown_ = false;    // placed again once shown, by its frame
};

extern TMainForm* MainForm;

// Reports an exception that reached the top of a handler or of the program,
// in the standard error box.
void ReportException(const std::exception& e);
void ReportException(std::string_view what);

}  // namespace corvant::shell
