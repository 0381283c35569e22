// The form layer under test: a PlainWindow built fresh for each test (after
// the test has set up the device map, which FormCreate reads), the core's
// globals reset around it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "form/ports.h"
#include "input/selection.h"
#include "plain_window.h"
#include "platform/tick.h"
#include "serial/util.h"

namespace corvant::form::test {

class FormTest : public ::testing::Test {
 public:
  void SetUp() override {
    ResetSelection();
    PortNumber = 0;
    BoundPort.clear();
  }
  void TearDown() override {
    window_.reset();
    CloseComPort();
    PortHandle = kPortNeverOpened;
    SetTickSource({});
  }

  PlainWindow& Build(bool runFormCreate = true) {
    window_.reset();
    window_ = std::make_unique<PlainWindow>(runFormCreate);
    return *window_;
  }
  PlainWindow& W() { return *window_; }
  MainForm& F() { return window_->Form(); }
  RecordingWindow& Service() { return window_->Window(); }
  const std::vector<SeenBox>& Seen() { return window_->Window().boxes; }
  std::string Bar() { return window_->Bar(); }

  // As the operator picks an item.
  void Choose(const std::string& list, const std::string& item) {
    ASSERT_TRUE(W().List(list).Choose(item)) << list << ": " << item;
  }

  void OpenPort() {
    Choose("Comport_select", "COM01");
    W().Radio("rbComOpen").Click();
  }

 private:
  std::unique_ptr<PlainWindow> window_;
};

}  // namespace corvant::form::test
