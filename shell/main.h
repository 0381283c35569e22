// The main window: every control of the configurator, the message bar, the
// rules that enable and disable controls around the connection and around
// each command, and the event handlers. The handlers keep the names the
// controls and events give them (control + event), as the form publishes
// them.
#pragma once

#include <QWidget>
#include <array>
#include <exception>
#include <string_view>

#include "commands/sequence.h"
#include "form/layout.h"
#include "shell/controls.h"

class QGroupBox;
class QLabel;

namespace corvant::shell {

using form::kApplicationTitle;
// The desktop entry (corvant-master.desktop) that carries the title and icon.
inline constexpr const char* kDesktopFileName = "corvant-master";
using form::kMainCaption;
inline constexpr const char* kPortErrorText = "Com. Port Error.. Try again!!";
using form::kDesignedLeft;
using form::kDesignedTop;

class TMainForm : public QWidget, public CommandHost, public EventPump {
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

  // Event handlers.
  void FormCreate(QObject* Sender);
  void sbCloseClick(QObject* Sender);
  void sbClearClick(QObject* Sender);
  void Comport_selectChange(QObject* Sender);
  void rbComOpenClick(QObject* Sender);
  void rbComCloseClick(QObject* Sender);
  void ID_selectChange(QObject* Sender);
  void checkVersionClick(QObject* Sender);
  void getIPClick(QObject* Sender);
  void setIPClick(QObject* Sender);
  void defaultIPClick(QObject* Sender);
  void getMACClick(QObject* Sender);
  void setAdjustClick(QObject* Sender);
  void getAdjustClick(QObject* Sender);
  // Bound to no control.
  void onPWRClick(QObject* Sender);
  void offPWRClick(QObject* Sender);
  void setDefaultClick(QObject* Sender);
  void mID_selectChange(QObject* Sender);
  void DE_selectChange(QObject* Sender);
  void EQ_selectChange(QObject* Sender);
  void IP0Change(QObject* Sender);
  void IP1Change(QObject* Sender);
  void IP2Change(QObject* Sender);
  void IP3Change(QObject* Sender);
  void Mask0Change(QObject* Sender);
  void Mask1Change(QObject* Sender);
  void Mask2Change(QObject* Sender);
  void Mask3Change(QObject* Sender);
  void Gate0Change(QObject* Sender);
  void Gate1Change(QObject* Sender);
  void Gate2Change(QObject* Sender);
  void Gate3Change(QObject* Sender);
  void mDNS0Change(QObject* Sender);
  void mDNS1Change(QObject* Sender);
  void mDNS2Change(QObject* Sender);
  void mDNS3Change(QObject* Sender);
  void sDNS0Change(QObject* Sender);
  void sDNS1Change(QObject* Sender);
  void sDNS2Change(QObject* Sender);
  void sDNS3Change(QObject* Sender);

  // CommandHost.
  bool BeginCommand() override;
  void EndCommand() override;
  void ShowStatus(std::string_view text) override;
  MessageBoxes& Boxes() override { return boxes_; }
  EventPump& Pump() override { return *this; }

  // EventPump: runs Qt's event loop, sleeping until an event or the time.
  bool ProcessEvents(int maxWaitMs) override;

  // The four selectors show the items in force (GlobalId, LocalId, DeLevel,
  // EqLevel) in place of typed text that names none.
  void ShowSelectionInForce();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildLayout();
  void WireEvents();
  void SetTabOrder();
  void SetCommandButtonsEnabled(bool enabled);
  void Run(Command command);
  void DiscardQueuedInput();
  void PlaceOnTheScreen();

  WindowBoxes boxes_;
  bool closing_ = false;            // the window has closed: the program is to end
  bool droppingInput_ = false;      // DiscardQueuedInput is taking the queue in
  bool discardBeforeWait_ = false;  // the command's exchange may have left input queued
  bool placedShown_ = false;        // placed again once shown, by its frame
};

extern TMainForm* MainForm;

// Reports an exception that reached the top of a handler or of the program,
// in the standard error box.
void ReportException(const std::exception& e);

}  // namespace corvant::shell
