/*
 * Adapts Qt's widgets to the interfaces the form layer calls, converting text and signals on the
 * way. The widgets' constructors set name and geometry through Place; those with a signal of their
 * own also choose there which Qt signal feeds it, and that choice decides whether code or only the
 * operator can raise it. Screen readers learn a panel's role and text through a property and a
 * factory installed on first use. Message boxes share one hook and one log for the whole program,
 * whichever WindowBoxes object shows them.
 */
#include "shell/controls.h"

#include <QAccessibleWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>

#include "form/boxes.h"
#include "form/layout.h"
#include "shell/look.h"

namespace corvant::shell {

// The size is passed along, so the text needs no end mark and zero bytes inside it are kept.
QString FromLatin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToLatin1(const QString& text) {
  const QByteArray bytes = text.toLatin1();  // outside Latin-1: '?', one byte each
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString FromLocal8Bit(std::string_view text) {
  if (text.empty()) return {};
  return QString::fromLocal8Bit(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

namespace {
void Place(QWidget* w, const char* name, QRect geometry) {
  w->setObjectName(QString::fromLatin1(name));
  w->setGeometry(geometry);
}
}  // namespace

// ---------------------------------------------------------------- Panel

namespace {
// The property that ties the three parts together: TellAccessibleRole writes it, the factory looks
// for it, and the interface reads it.
constexpr const char* kToldRole = "corvantAccessibleRole";

// The role is read each time it is asked for: the bridge may ask before
// the widget is told it.
class ToldRoleAccessible : public QAccessibleWidget {
 public:
  explicit ToldRoleAccessible(QWidget* widget) : QAccessibleWidget(widget) {}
  QAccessible::Role role() const override {
    return static_cast<QAccessible::Role>(widget()->property(kToldRole).toInt());
  }
};

// Asked with each class name of the object's, most derived first: the
// widget's own class answers before Qt's interface for a base would.
QAccessibleInterface* ToldRoleFactory(const QString& className, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  // Null passes the question on, so a widget that was never told a role keeps the interface Qt
  // would give it.
  if (!widget || !widget->property(kToldRole).isValid() ||
      className != QLatin1String(object->metaObject()->className()))
    return nullptr;
  return new ToldRoleAccessible(widget);
}
}  // namespace

void TellAccessibleRole(QWidget* widget, QAccessible::Role role) {
  // The comma expression installs the factory and yields true, so the static's one-time
  // initialisation does this on the first call alone.
  static const bool factoryInstalled = (QAccessible::installFactory(ToldRoleFactory), true);
  (void)factoryInstalled;
  widget->setProperty(kToldRole, static_cast<int>(role));
}

// The parent's background is copied once, here; a later change to the parent's palette does not
// reach the panel, which then needs SetColor.
Panel::Panel(QWidget* parent, const char* name, QRect geometry)
    : QWidget(parent), color_(parent ? parent->palette().color(QPalette::Window) : QColor()) {
  Place(this, name, geometry);
}

void Panel::SetBevels(Bevel outer, Bevel inner) {
  outer_ = outer;
  inner_ = inner;
  update();
}

void Panel::SetColor(const QColor& color) {
  color_ = color;
  update();
}

void Panel::SetCaption(const QString& caption) {
  caption_ = caption;
  update();
  if (!announced_) return;
  // Told even when the words are the same: a new outcome that reads alike.
  const QString name = QString::fromStdString(form::AccessibleText(caption.toStdString()));
  // setAccessibleName sends the change event itself, but only when the name differs. For an equal
  // name the event is sent by hand, so a status set twice to the same words is told twice.
  if (name != accessibleName()) {
    setAccessibleName(name);
  } else {
    QAccessibleEvent said(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&said);
  }
}

void Panel::SetCaption(std::string_view text) { SetCaption(FromLatin1(text)); }

void Panel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect r = rect();
  const QPalette& pal = palette();
  // One ring of a 3D frame: top-left in one colour, bottom-right in the other.
  auto frame = [&](Bevel bevel) {
    // Returns before the rectangle shrinks, so a missing bevel takes no room, while Space takes
    // one pixel in the panel's own colour.
    if (bevel == Bevel::None) return;
    QColor top = pal.color(QPalette::Light), bottom = pal.color(QPalette::Dark);
    if (bevel == Bevel::Lowered) std::swap(top, bottom);
    if (bevel == Bevel::Space) top = bottom = color_;
    p.setPen(top);
    p.drawLine(r.left(), r.bottom(), r.left(), r.top());
    p.drawLine(r.left(), r.top(), r.right(), r.top());
    // Drawn second, so the two corners both colours share, top right and bottom left, end in the
    // bottom colour.
    p.setPen(bottom);
    p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    p.drawLine(r.right(), r.bottom(), r.left(), r.bottom());
    // The next ring, the fill and the caption get what is left inside: a 100 by 20 panel with two
    // bevels keeps 96 by 16.
    r.adjust(1, 1, -1, -1);
  };
  frame(outer_);
  frame(inner_);
  p.fillRect(r, color_);
  if (!caption_.isEmpty()) {
    p.setFont(font());
    style()->drawItemText(&p, r, Qt::AlignCenter | Qt::TextSingleLine, pal, isEnabled(), caption_,
                          QPalette::WindowText);
  }
}

// ---------------------------------------------------------------- SpeedButton

SpeedButton::SpeedButton(QWidget* parent, const char* name, QRect geometry, const QString& text)
    : QToolButton(parent) {
  Place(this, name, geometry);
  setText(text);
  // A click leaves the focus where it was, so it ends no editing in a ComboBox and raises no
  // EditingEnded there.
  setFocusPolicy(Qt::NoFocus);
  setAutoRaise(true);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
}

// ---------------------------------------------------------------- RadioButton

RadioButton::RadioButton(QWidget* parent, const char* name, QRect geometry, const QString& text)
    : QRadioButton(text, parent) {
  Place(this, name, geometry);
  // toggled also reports unchecking, which the test drops. Checking a button that is checked
  // already toggles nothing and so raises no Click.
  connect(this, &QAbstractButton::toggled, this, [this](bool on) {
    if (on) emit Click();
  });
}

void RadioButton::SetChecked(bool checked) {
  if (checked) {
    setChecked(true);
    return;
  }
  // Auto-exclusive buttons refuse to be unchecked; lift that for the moment.
  const bool exclusive = autoExclusive();
  setAutoExclusive(false);
  setChecked(false);
  // Restored so that checking one button goes on unchecking its siblings. Until then the group may
  // stand with none checked.
  setAutoExclusive(exclusive);
}

void RadioButton::SetHint(std::string_view hint) { setToolTip(FromLocal8Bit(hint)); }

// ---------------------------------------------------------------- ComboBox

ComboBox::ComboBox(QWidget* parent, const char* name, QRect geometry) : QComboBox(parent) {
  Place(this, name, geometry);
  // Has to come first: before the list is editable there is no line edit, so lineEdit() below
  // would be null.
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);  // typed text never becomes an item
  setCompleter(nullptr);                 // the typed text stays as typed
  setMaxVisibleItems(8);
  // Qt sends activated and textEdited for the operator's actions only; currentIndexChanged or
  // textChanged would make SelectItem and ShowDesignText raise Change too.
  connect(this, &QComboBox::activated, this, [this](int) { emit Change(); });
  connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString&) { emit Change(); });
  connect(lineEdit(), &QLineEdit::editingFinished, this, &ComboBox::EditingEnded);
}

// Dropping the selection also empties the text, so the text is set after it.
void ComboBox::ShowDesignText(const QString& text) {
  setCurrentIndex(-1);
  setEditText(text);
}

// The current index wins while its text is still shown, because findText returns the first match:
// with items A, B, A and the last one selected the answer is 2, not 0. If B is then typed it is 1,
// and for b it is -1.
int ComboBox::ItemIndex() const {
  const QString shown = currentText();
  if (currentIndex() >= 0 && itemText(currentIndex()) == shown) return currentIndex();
  return findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void ComboBox::SelectItem(int index) {
  setCurrentIndex(index);
  ShowItemText(index);  // the index may not have moved while typed text hid it
}

void ComboBox::ShowItemText(int index) {
  if (index < 0 || index >= count()) return;
  if (currentText() != itemText(index)) setEditText(itemText(index));
}

void ComboBox::AddItem(std::string_view text, int number, std::string_view hint) {
  addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), number);
  SetItemHint(count() - 1, hint);
}

void ComboBox::SetItemHint(int index, std::string_view hint) {
  setItemData(index, FromLocal8Bit(hint), Qt::ToolTipRole);
}

void ComboBox::SetHint(std::string_view hint) { setToolTip(FromLocal8Bit(hint)); }

// ---------------------------------------------------------------- Edit

Edit::Edit(QWidget* parent, const char* name, QRect geometry, const QString& text)
    : QLineEdit(text, parent) {
  Place(this, name, geometry);
  // The starting text went to the base class before this connection, so it raises no Change. Later
  // calls from code do, if they alter the text.
  connect(this, &QLineEdit::textChanged, this, [this](const QString&) { emit Change(); });
}

std::string Edit::Text() const { return ToLatin1(text()); }

void Edit::SetText(std::string_view text) { setText(FromLatin1(text)); }

// ---------------------------------------------------------------- MemoBox

MemoBox::MemoBox(QWidget* parent, const char* name, QRect geometry) : QPlainTextEdit(parent) {
  Place(this, name, geometry);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  document()->setDocumentMargin(1);
}

// The full text is kept apart from what is shown: of "a", break, break, one break is cut and the
// memo shows a and one blank line, while Text() returns both breaks.
void MemoBox::SetText(std::string_view text) {
  text_ = std::string(text);
  QString shown = FromLatin1(text);
  if (shown.endsWith(QLatin1Char('\n'))) shown.chop(1);  // the last line's break opens no line
  setPlainText(shown);
  // Comes after the text is set, since the maximum depends on the number of lines. The hidden bar
  // still scrolls the view.
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());  // newest line in view
}

void MemoBox::SetBackground(Colour colour) {
  QPalette p = palette();
  p.setColor(QPalette::Base, ColourOf(colour));
  p.setColor(QPalette::Window, ColourOf(colour));
  setPalette(p);
}

// ---------------------------------------------------------------- WindowBoxes

QMessageBox::Icon IconOf(BoxKind kind) {
  switch (kind) {
    case BoxKind::Information: return QMessageBox::Information;
    case BoxKind::Confirmation: return QMessageBox::Question;
    case BoxKind::Error: return QMessageBox::Critical;
  }
  return QMessageBox::Critical;
}

namespace {
WindowBoxes::Hook& BoxHook() {
  static WindowBoxes::Hook hook;
  return hook;
}
std::vector<ShownBox>& BoxLog() {
  static std::vector<ShownBox> log;
  return log;
}
}  // namespace

void WindowBoxes::SetHook(Hook hook) { BoxHook() = std::move(hook); }
// Stays in force for later boxes until another hook replaces it; an empty one given to SetHook
// brings the real boxes back.
void WindowBoxes::SetNextAnswer(BoxAnswer answer) {
  BoxHook() = [answer](const ShownBox&) { return answer; };
}
const std::vector<ShownBox>& WindowBoxes::Shown() { return BoxLog(); }
void WindowBoxes::ClearShown() { BoxLog().clear(); }

// With a hook set, the hook runs before the box is logged, so it finds only earlier boxes in
// Shown(), and the answer it is passed is still Closed.
BoxAnswer WindowBoxes::Show(std::string_view text, BoxKind kind, BoxButtons buttons) {
  ShownBox shown{std::string(text), kind, buttons, BoxAnswer::Closed};
  if (BoxHook()) {
    shown.answer = BoxHook()(shown);
    BoxLog().push_back(shown);
    return shown.answer;
  }
  QMessageBox box(parent_);
  box.setWindowTitle(QString::fromLatin1(BoxCaption(kind)));
  box.setTextFormat(Qt::PlainText);
  box.setText(FromLatin1(text));
  box.setIcon(IconOf(kind));
  // wanted and made run in step, so a button's index finds its answer after the box closes. The
  // list must hold at least one button, as front() and back() of an empty vector are undefined.
  const std::vector<form::BoxButton> wanted = form::ButtonsOf(buttons);
  std::vector<QPushButton*> made;
  for (const form::BoxButton& b : wanted)
    made.push_back(box.addButton(QString::fromLatin1(b.label),
                                 b.answer == BoxAnswer::Yes ? QMessageBox::YesRole : QMessageBox::NoRole));
  box.setDefaultButton(made.front());
  // Escape and the title bar's close button count as a click on the last button; a single button
  // is both default and escape.
  box.setEscapeButton(made.back());
  box.exec();
  shown.answer = BoxAnswer::Closed;
  for (std::size_t i = 0; i < made.size(); ++i)
    if (box.clickedButton() == made[i]) shown.answer = wanted[i].answer;
  BoxLog().push_back(shown);
  return shown.answer;
}

}  // namespace corvant::shell
