/*
 * Paints the bar's mark back to front into a fixed-size pixmap and returns it by value.
 */
#include "shell/logo.h"

#include <QPainter>
#include <QPainterPath>

#include "shell/look.h"

namespace corvant::shell {

QPixmap KelvaneLogo() {
  QPixmap pixmap(kLogoWidth, kLogoHeight);
  pixmap.fill(clActiveBorder);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Three slanted bars, a signal passing through, then the letters.
  p.setPen(Qt::NoPen);
  const QColor bars[] = {clNavy, QColor(40, 70, 160), QColor(90, 130, 200)};
  for (int i = 0; i < 3; ++i) {
    QPainterPath bar;
    // The bars start at x = 2, 7 and 12. Each top edge lies 4 to the right of its bottom edge,
    // which gives the slant.
    const qreal x = 2 + i * 5;
    bar.moveTo(x + 4, 3);
    bar.lineTo(x + 7, 3);
    bar.lineTo(x + 3, 17);
    bar.lineTo(x, 17);
    bar.closeSubpath();
    p.fillPath(bar, bars[i]);
  }
  p.setPen(QPen(clNavy, 1));
  // Half coordinates centre the one-pixel pen on a pixel row, so antialiasing does not spread it
  // over two.
  p.drawLine(QPointF(19.5, 16.5), QPointF(51.5, 16.5));
  QFont font = WindowsFont(QStringLiteral("Arial"), 8, true);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  p.setFont(font);
  p.drawText(QRect(20, 2, 33, 13), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("CVT"));
  return pixmap;
}

}  // namespace corvant::shell
