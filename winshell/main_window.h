// The configurator's window on Windows: the Win32 window built from the
// layout table, each control in its role, the form layer's MainForm driving
// them, and the window services the form asks for. This front-end holds no
// rule of its own: it forwards each event to its handler.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "form/main_form.h"
#include "winshell/roles.h"
#include "winshell/window.h"

namespace corvant::winshell {

class MainWindow : public WindowService {
 public:
  explicit MainWindow(HINSTANCE instance);
  ~MainWindow() override;

  Window& Win() { return window_; }
  form::MainForm& Form() { return *form_; }

  // WindowService.
  BoxAnswer Show(std::string_view text, BoxKind kind, BoxButtons buttons) override;
  void ReportException(std::string_view what) override;
  void Close() override;
  void RepaintNow() override { window_.RepaintNow(); }
  void DeliverQueuedInput() override { window_.DeliverQueuedInput(); }
  void WaitForEvents(int maxWaitMs) override { window_.ProcessEvents(maxWaitMs); }
  void WaitForPaint(int maxWaitMs) override { window_.KeepPainted(maxWaitMs); }

 private:
  void Command(int id, int code);
  template <typename Role, typename... Args>
  Role* Make(const std::string& name, Args&&... args);

  Window window_;
  std::vector<std::shared_ptr<void>> roles_;  // each control's role object
  // What each control's notifications do, by its identifier.
  std::map<int, std::function<void(int code)>> notified_;
  std::unique_ptr<form::MainForm> form_;
  bool closed_ = false;
};

}  // namespace corvant::winshell
