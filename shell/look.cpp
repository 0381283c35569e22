/*
 * Gives the program a fixed look in place of the desktop's theme. ApplyLook sets style, palette
 * and default font for the whole application and runs before the windows are built; ColourOf and
 * WindowsFont translate a single colour or font for one control.
 */
#include "shell/look.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace corvant::shell {

QColor ColourOf(Colour colour) {
  switch (colour) {
    // Leaves the switch for the invalid QColor at the end, which stands for no colour chosen.
    case Colour::Default: break;
    case Colour::ActiveBorder: return clActiveBorder;
    case Colour::Background: return clBackground;
    case Colour::BtnFace: return clBtnFace;
    case Colour::Window: return clWindow;
    case Colour::Navy: return clNavy;
    case Colour::Gray: return clGray;
    case Colour::Red: return clRed;
    case Colour::Black: return clBlack;
  }
  return {};
}

QFont WindowsFont(const QString& face, int points, bool bold) {
  // The fallback for each face not named below, MS Sans Serif among them.
  QString family = QStringLiteral("Liberation Sans");
  if (face == QLatin1String("Arial Narrow")) family = QStringLiteral("Liberation Sans Narrow");
  if (face == QLatin1String("Courier New")) family = QStringLiteral("Liberation Mono");
  QFont font(family);
  font.setStyleHint(face == QLatin1String("Courier New") ? QFont::TypeWriter : QFont::SansSerif);
  // At 96 dpi 8 pt is 11 px and 9 pt is 12 px.
  font.setPixelSize((points * 96 + 36) / 72);
  font.setBold(bold);
  font.setKerning(false);  // GDI does not kern; texts were laid out without it
  return font;
}

void ApplyLook(QApplication& app) {
  // create returns null for a style Qt does not have; the application then keeps its current one.
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) app.setStyle(style);
  QPalette p;
  // Qt keeps separate colours per group, so without Inactive a window could change colour on
  // losing the focus. Only the text colours differ, greyed for Disabled.
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Window, clBtnFace);
    p.setColor(group, QPalette::Button, clBtnFace);
    p.setColor(group, QPalette::Base, clWindow);
    p.setColor(group, QPalette::AlternateBase, clWindow);
    p.setColor(group, QPalette::Light, clBtnHighlight);
    p.setColor(group, QPalette::Midlight, clActiveBorder);
    p.setColor(group, QPalette::Mid, clBtnShadow);
    p.setColor(group, QPalette::Dark, clBtnShadow);
    p.setColor(group, QPalette::Shadow, cl3DDkShadow);
    p.setColor(group, QPalette::Highlight, clHighlight);
    p.setColor(group, QPalette::HighlightedText, clBtnHighlight);
    p.setColor(group, QPalette::ToolTipBase, clInfoBk);
    p.setColor(group, QPalette::ToolTipText, clBlack);
    const QColor text = group == QPalette::Disabled ? clGrayText : clBlack;
    p.setColor(group, QPalette::WindowText, text);
    p.setColor(group, QPalette::ButtonText, text);
    p.setColor(group, QPalette::Text, text);
  }
  app.setPalette(p);
  app.setFont(WindowsFont(QStringLiteral("MS Sans Serif"), 8));
}

}  // namespace corvant::shell
