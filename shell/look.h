// The window's look in one place: the desktop colours the layout names, the
// fonts that stand in for the Windows faces, and the widget style.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include "platform/roles.h"

class QApplication;

namespace corvant::shell {

// System colours as a default Windows XP desktop has them.
inline const QColor clActiveBorder{212, 208, 200};
inline const QColor clBackground{0, 78, 152};  // the desktop
inline const QColor clBtnFace{236, 233, 216};
inline const QColor clBtnHighlight{255, 255, 255};
inline const QColor clBtnShadow{172, 168, 153};
inline const QColor cl3DDkShadow{113, 111, 100};
inline const QColor clGrayText{172, 168, 153};
inline const QColor clWindow{255, 255, 255};
inline const QColor clInfoBk{255, 255, 225};
inline const QColor clHighlight{49, 106, 197};
// Fixed colours.
inline const QColor clNavy{0, 0, 128};
inline const QColor clGray{128, 128, 128};
inline const QColor clRed{255, 0, 0};
inline const QColor clBlack{0, 0, 0};

// A colour the layout names, as this desktop has it; Default: invalid.
QColor ColourOf(Colour colour);

// A Windows face at a point size as 96 dpi renders it, mapped to the
// Liberation family that has its metrics ("Arial" and "MS Sans Serif" to
// Liberation Sans, "Arial Narrow" to Liberation Sans Narrow, "Courier New"
// to Liberation Mono). Pixel sizes keep the texts fitting their places
// whatever dpi the screen reports.
QFont WindowsFont(const QString& face, int points, bool bold = false);

// Classic Windows widget style and the palette of the colours above.
void ApplyLook(QApplication& app);

}  // namespace corvant::shell
