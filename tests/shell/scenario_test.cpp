// The window's scenario table (tests/scenarios) played against the Qt
// window: the real window on the offscreen platform, the simulated chain
// at the end of a real pseudo-terminal as COM01. Input goes in as the window
// system hands it over: events queued for the window, taken when the event
// loop runs, so input given together meets the window busy with the first.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTest>
#include <cctype>
#include <memory>

#include "form/ports.h"
#include "input/selection.h"
#include "link/frames.h"
#include "platform/tick.h"
#include "scenarios/window_scenarios.h"
#include "serial/util.h"
#include "shell/controls.h"
#include "shell/main.h"
#include "tools/sim/control.h"
#include "tools/sim/simulator.h"

namespace corvant::shell::test {
namespace {

using scenario::Action;
using scenario::Answer;

std::string Hex(const Frame& frame) {
  std::string out;
  char byte[4];
  for (const std::uint8_t b : frame) {
    std::snprintf(byte, sizeof byte, "%s%02X", out.empty() ? "" : " ", b);
    out += byte;
  }
  return out;
}

class QtWindow : public scenario::FrontEnd {
 public:
  QtWindow() {
    WindowBoxes::ClearShown();
    WindowBoxes::SetHook([this](const ShownBox& box) { return Answer(box); });
    form_ = std::make_unique<TMainForm>(nullptr, true);
    form_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }
  ~QtWindow() override {
    WindowBoxes::SetHook({});
    form_.reset();
  }

  void Give(const std::vector<Action>& actions) override {
    for (const Action& a : actions) {
      switch (a.kind) {
        case Action::Click: PostClick(Widget(a.control)); break;
        case Action::Type: PostTyping(Widget(a.control), a.text); break;
        case Action::Close: QCoreApplication::postEvent(form_->windowHandle(), new QCloseEvent); break;
        case Action::Choose: {
          // Picked from the drop-down: what was given before goes first.
          Settle();
          auto* list = qobject_cast<ComboBox*>(Widget(a.control));
          const int index = list->findText(QString::fromStdString(a.text), Qt::MatchExactly);
          EXPECT_GE(index, 0) << a.text;
          list->setCurrentIndex(index);
          emit list->activated(index);
          break;
        }
      }
    }
    Settle();
  }

  void SetAnswers(std::vector<Answer> answers) override { answers_ = std::move(answers); }

  std::vector<scenario::SeenBox> Boxes() override { return boxes_; }

  scenario::ControlState State(const std::string& name) override {
    QWidget* w = Widget(name);
    scenario::ControlState s;
    s.enabled = w->isEnabled();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      s.checked = b->isChecked();
      s.text = b->text().toStdString();
    }
    // What it shows.
    if (auto* e = qobject_cast<QLineEdit*>(w)) s.text = e->text().toStdString();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) s.text = m->toPlainText().toStdString();
    if (auto* l = qobject_cast<QComboBox*>(w)) s.text = l->currentText().toStdString();
    if (auto* p = qobject_cast<Panel*>(w)) s.text = p->Caption().toStdString();
    return s;
  }

  bool Closed() override { return !form_->isVisible(); }

 private:
  QWidget* Widget(const std::string& name) {
    auto* w = form_->findChild<QWidget*>(QString::fromStdString(name));
    if (!w) throw std::runtime_error("no control " + name);
    return w;
  }

  BoxAnswer Answer(const ShownBox& box) {
    boxes_.push_back({box.kind, box.text});
    const scenario::Answer a = answers_.empty() ? scenario::Answer::Yes : answers_.front();
    if (!answers_.empty()) answers_.erase(answers_.begin());
    switch (a) {
      case scenario::Answer::Yes: return BoxAnswer::Yes;
      case scenario::Answer::No: return BoxAnswer::No;
      case scenario::Answer::Dismiss: return BoxAnswer::No;  // Esc and the close box press No
      case scenario::Answer::Shut:
        form_->close();  // as the window manager's close reaches it under the box
        return BoxAnswer::Yes;
    }
    return BoxAnswer::Yes;
  }

  // A mouse of its own for each click: Qt keeps a device's pointer state
  // between its events, and these are all made before the first is taken.
  void PostClick(QWidget* w) {
    devices_.push_back(std::make_unique<QPointingDevice>(
        QStringLiteral("hand"), 2000 + static_cast<qint64>(devices_.size()), QInputDevice::DeviceType::Mouse,
        QPointingDevice::PointerType::Generic, QInputDevice::Capability::Position, 1, 3));
    const QPointF local(w->mapTo(form_.get(), w->rect().center()));
    const QPointF global(w->mapToGlobal(w->rect().center()));
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
      QCoreApplication::postEvent(
          form_->windowHandle(),
          new QMouseEvent(type, local, local, global, Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier, devices_.back().get()));
  }

  // Clicked into, everything in it selected (Home, Shift+End), then typed.
  void PostTyping(QWidget* w, const std::string& text) {
    PostClick(w);
    const auto key = [this](int code, Qt::KeyboardModifiers mods, const QString& typed) {
      for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        QCoreApplication::postEvent(form_->windowHandle(), new QKeyEvent(type, code, mods, typed));
    };
    key(Qt::Key_Home, Qt::NoModifier, {});
    key(Qt::Key_End, Qt::ShiftModifier, {});
    if (text.empty()) key(Qt::Key_Delete, Qt::NoModifier, {});
    // Qt's codes for letters and digits are their capitals' ASCII codes.
    for (const char c : text)
      key(std::toupper(static_cast<unsigned char>(c)), Qt::NoModifier, QString(QChar(c)));
  }

  static void Settle() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  std::unique_ptr<TMainForm> form_;
  std::vector<std::unique_ptr<QPointingDevice>> devices_;
  std::vector<scenario::Answer> answers_;
  std::vector<scenario::SeenBox> boxes_;
};

class InProcessModule : public scenario::Module {
 public:
  explicit InProcessModule(sim::Simulator& sim) : sim_(sim) {}
  void Control(const std::string& line) override {
    const sim::ControlResult r = sim::RunControl(sim_, line);
    ASSERT_TRUE(r.ok) << r.text;
  }
  std::vector<std::string> Received() override {
    std::vector<std::string> frames;
    for (const Frame& f : sim_.Requests()) frames.push_back(Hex(f));
    return frames;
  }

 private:
  sim::Simulator& sim_;
};

class QtScenario : public ::testing::TestWithParam<scenario::Row> {
 protected:
  void SetUp() override {
    ResetSelection();
    PortNumber = 0;
    BoundPort.clear();
    sim::Options options;
    options.sets = sim::MakeChain({1, 3});
    sim_ = std::make_unique<sim::Simulator>(options);
    ASSERT_TRUE(sim_->Start()) << sim_->Error();
    mapping_ = std::make_unique<sim::ScopedComMapping>(*sim_, 1);
    ASSERT_TRUE(mapping_->Ok());
  }
  void TearDown() override {
    CloseComPort();
    PortHandle = kPortNeverOpened;
    SetTickSource({});
    mapping_.reset();
    sim_.reset();
  }
  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<sim::ScopedComMapping> mapping_;
};

TEST_P(QtScenario, Plays) {
  const scenario::Row& row = GetParam();
  if (row.notOn && std::string(row.notOn).rfind("qt:", 0) == 0) GTEST_SKIP() << row.notOn;
  QtWindow window;
  InProcessModule module(*sim_);
  scenario::Play(row, window, module);
}

INSTANTIATE_TEST_SUITE_P(Window, QtScenario, ::testing::ValuesIn(scenario::Rows()),
                         [](const ::testing::TestParamInfo<scenario::Row>& row) { return scenario::TestName(row.param); });

}  // namespace
}  // namespace corvant::shell::test
