// The window's controls with the behaviour the handlers rely on, written
// once, each playing its role for the form layer (platform/roles.h): a
// radio button raises its click whenever it becomes checked (from
// code too); an editable drop-down list raises its change when the operator
// chooses or types, never when code selects; an edit raises its change on
// every text change; message boxes go through one hookable implementation.
// Texts cross to the core as Latin-1, one byte per character.
#pragma once

#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/roles.h"

namespace corvant::shell {

QString FromLatin1(std::string_view text);
std::string ToLatin1(const QString& text);
// Hints (tooltips) are in the system's own encoding; empty is none.
QString FromLocal8Bit(std::string_view text);

// Gives a widget of a class Qt knows no role for (a plain QWidget is a
// client area to it) the role a screen reader is to be told.
void TellAccessibleRole(QWidget* widget, QAccessible::Role role);

// A panel: background, optional outer and inner bevels, caption centred.
// An announced panel (a status) takes the text it shows as its accessible
// name and tells a screen reader each time it is set.
class Panel : public QWidget, public Switchable, public StatusCaption {
  Q_OBJECT
 public:
  enum class Bevel { None, Lowered, Raised, Space };
  Panel(QWidget* parent, const char* name, QRect geometry);
  void SetAnnounced(bool announced) { announced_ = announced; }
  void SetBevels(Bevel outer, Bevel inner);
  void SetColor(const QColor& color);
  QColor Color() const { return color_; }
  void SetCaption(const QString& caption);
  QString Caption() const { return caption_; }
  void SetCaption(std::string_view text) override;  // Latin-1
  void RepaintNow() override { repaint(); }
  void SetEnabled(bool enabled) override { setEnabled(enabled); }
  bool Enabled() const override { return isEnabled(); }
  Bevel Outer() const { return outer_; }
  Bevel Inner() const { return inner_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Bevel outer_ = Bevel::Raised;
  Bevel inner_ = Bevel::None;
  QColor color_;
  QString caption_;
  bool announced_ = false;
};

// A button that never takes the keyboard focus, flat until the mouse is on it.
class SpeedButton : public QToolButton, public Switchable {
  Q_OBJECT
 public:
  SpeedButton(QWidget* parent, const char* name, QRect geometry, const QString& text);
  void SetEnabled(bool enabled) override { setEnabled(enabled); }
  bool Enabled() const override { return isEnabled(); }
};

class RadioButton : public QRadioButton, public RadioChoice {
  Q_OBJECT
 public:
  RadioButton(QWidget* parent, const char* name, QRect geometry, const QString& text);
  // Unlike QRadioButton, unchecking from code works (the pair's state is set
  // by the handlers, not only by the operator).
  void SetChecked(bool checked) override;
  bool Checked() const override { return isChecked(); }
  void SetHint(std::string_view hint) override;
  void SetEnabled(bool enabled) override { setEnabled(enabled); }
  bool Enabled() const override { return isEnabled(); }

 signals:
  void Click();  // became checked, by the operator or by code
};

// Editable drop-down list.
class ComboBox : public QComboBox, public Selector {
  Q_OBJECT
 public:
  ComboBox(QWidget* parent, const char* name, QRect geometry);
  // No item selected, `text` shown.
  void ShowDesignText(const QString& text);
  // The item the shown text names, or -1 when it names none.
  int ItemIndex() const override;
  // Selects the item and shows its text, even over typed text when the item
  // was selected already; raises no change.
  void SelectItem(int index) override;
  // Shows the text of item `index` in place of whatever text is shown (typed
  // text naming no item), leaving the selection as it is; raises no change.
  void ShowItemText(int index) override;
  void SetEnabled(bool enabled) override { setEnabled(enabled); }
  bool Enabled() const override { return isEnabled(); }
  void Clear() override { clear(); }
  // The item's data is its number; its hint shows as its tooltip.
  void AddItem(std::string_view text, int number, std::string_view hint) override;
  int Count() const override { return count(); }
  int ItemData(int index) const override { return itemData(index).toInt(); }
  void SetItemHint(int index, std::string_view hint) override;
  void SetHint(std::string_view hint) override;
  std::string Text() const override { return ToLatin1(currentText()); }
  void ShowText(std::string_view text) override { ShowDesignText(FromLatin1(text)); }

 signals:
  void Change();        // the operator chose an item or typed
  void EditingEnded();  // Enter in the text, or the focus left it
};

// One-line edit; its change fires for every change of the text.
class Edit : public QLineEdit, public TextField {
  Q_OBJECT
 public:
  Edit(QWidget* parent, const char* name, QRect geometry, const QString& text = {});
  std::string Text() const override;
  void SetText(std::string_view text) override;

 signals:
  void Change();
};

// Multi-line memo. Keeps the exact text the core gave it, so its lines,
// blank ones included, come back unchanged.
class MemoBox : public QPlainTextEdit, public ShadedMemo {
  Q_OBJECT
 public:
  MemoBox(QWidget* parent, const char* name, QRect geometry);
  std::string Text() const override { return text_; }
  void SetText(std::string_view text) override;
  void SetBackground(Colour colour) override;

 private:
  std::string text_;
};

// The box's icon for its kind.
QMessageBox::Icon IconOf(BoxKind kind);

// One shown message box, as recorded.
struct ShownBox {
  std::string text;
  BoxKind kind;
  BoxButtons buttons;
  BoxAnswer answer;
};

// The standard modal message box: caption and icon by kind, buttons "&Yes"
// (default) and "&No" (cancel). A hook, when set, answers in place of the
// operator and no box appears; every box is recorded either way.
class WindowBoxes : public MessageBoxes {
 public:
  using Hook = std::function<BoxAnswer(const ShownBox&)>;
  explicit WindowBoxes(QWidget* parent) : parent_(parent) {}
  BoxAnswer Show(std::string_view text, BoxKind kind, BoxButtons buttons) override;

  static void SetHook(Hook hook);
  static void SetNextAnswer(BoxAnswer answer);  // every box answered alike
  static const std::vector<ShownBox>& Shown();
  static void ClearShown();

 private:
  QWidget* parent_;
};

}  // namespace corvant::shell
