/*
 * Sets up an empty widget with a fixed size, position, face colour and font; the global pointer
 * starts null and is not set here.
 */
#include "shell/unit1.h"

#include "shell/look.h"

namespace corvant::shell {

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* owner) : QWidget(owner) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));
  resize(686, 451);
  move(201, 107);
  QPalette p = palette();
  p.setColor(QPalette::Window, clBtnFace);
  setPalette(p);
  setFont(WindowsFont(QStringLiteral("MS Sans Serif"), 8));
}

}  // namespace corvant::shell
