// The real window under the offscreen platform, built fresh for each test,
// its widgets found by object name, its message boxes answered by a hook set
// before the action.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "input/selection.h"
#include "platform/tick.h"
#include "serial/util.h"
#include "shell/controls.h"
#include "shell/main.h"
#include "form/ports.h"

namespace corvant::shell::test {

// What a box showed, with the window as it stood while the box was open.
struct SeenBox {
  ShownBox box;
  QString bar;          // the message bar under the box
  bool buttonsEnabled;  // the seven command buttons
};

class WindowTest : public ::testing::Test {
 public:
  void SetUp() override {
    ResetSelection();
    PortNumber = 0;
    BoundPort.clear();
    WindowBoxes::ClearShown();
    seen_.clear();
    AnswerBoxes(BoxAnswer::Yes);
  }

  void TearDown() override {
    WindowBoxes::SetHook({});
    form_.reset();
    CloseComPort();
    PortHandle = kPortNeverOpened;
    SetTickSource({});
  }

  // Builds the window (after the test has set up the device map, which the
  // window reads when it is created).
  TMainForm& Build(bool runFormCreate = true) {
    form_ = std::make_unique<TMainForm>(nullptr, runFormCreate);
    form_->show();
    return *form_;
  }
  TMainForm& Form() { return *form_; }

  template <typename T>
  T* Find(const char* name) {
    T* w = form_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // Every box gets `answer`; what each showed is kept in Seen().
  void AnswerBoxes(BoxAnswer answer) {
    WindowBoxes::SetHook([this, answer](const ShownBox& box) {
      SeenBox seen{box, {}, false};
      if (form_) {
        seen.bar = form_->pMsgBar->Caption();
        seen.buttonsEnabled = form_->checkVersion->isEnabled();
      }
      seen_.push_back(seen);
      seen_.back().box.answer = answer;
      return answer;
    });
  }
  const std::vector<SeenBox>& Seen() const { return seen_; }

  // As the operator picks an item from the drop-down list.
  void Choose(const char* combo, const QString& item) {
    auto* list = Find<ComboBox>(combo);
    const int index = list->findText(item, Qt::MatchExactly | Qt::MatchCaseSensitive);
    ASSERT_GE(index, 0) << item.toStdString();
    list->setCurrentIndex(index);
    emit list->activated(index);
  }
  void ChooseIndex(const char* combo, int index) {
    auto* list = Find<ComboBox>(combo);
    list->setCurrentIndex(index);
    emit list->activated(index);
  }
  // As the operator types into it, replacing what it showed.
  void TypeInto(const char* combo, const QString& text) {
    auto* list = Find<ComboBox>(combo);
    list->lineEdit()->selectAll();
    QTest::keyClicks(list->lineEdit(), text);
  }

  std::string Bar() const { return form_->pMsgBar->Caption().toStdString(); }

 private:
  std::unique_ptr<TMainForm> form_;
  std::vector<SeenBox> seen_;
};

}  // namespace corvant::shell::test
