#include "shell/screenshot.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "shell/main.h"
#include "form/ports.h"

namespace corvant::shell {
namespace {

constexpr int kSettleMs = 400;  // for the X server to map and paint a window

SpeedButton* ButtonFor(TMainForm& form, const QString& name) {
  // Only commands that read: the tool may be pointed at a real module, and
  // it answers the boxes it meets by itself.
  const std::pair<const char*, SpeedButton*> buttons[] = {{"version", form.checkVersion},
                                                          {"get-tcpip", form.getIP},
                                                          {"get-mac", form.getMAC},
                                                          {"get-adjust", form.getAdjust}};
  for (const auto& [key, button] : buttons)
    if (name == QLatin1String(key)) return button;
  return nullptr;
}

bool Save(const QImage& image, const QString& file) {
  if (!image.isNull() && image.save(file, "PNG")) {
    std::printf("corvant-master-shot: wrote %s (%dx%d)\n", qPrintable(file), image.width(),
                image.height());
    return true;
  }
  std::fprintf(stderr, "corvant-master-shot: could not write %s\n", qPrintable(file));
  return false;
}

void ChoosePort(TMainForm& form, const QString& port) {
  const int number = QString(port).remove(QStringLiteral("COM"), Qt::CaseInsensitive).toInt();
  for (int i = 0; i < form.Comport_select->count(); ++i)
    if (form::PortOfItem(*form.Comport_select, i) == number) {
      form.Comport_select->SelectItem(i);
      form.Presenter().Comport_selectChange();  // as the operator's choice
      break;
    }
  form.rbComOpen->SetChecked(true);  // the Open action
}

}  // namespace

QStringList CommandNames() {
  return {QStringLiteral("version"), QStringLiteral("get-tcpip"), QStringLiteral("get-mac"),
          QStringLiteral("get-adjust")};
}

QImage GrabWindow(QWidget& window, QWidget* box) {
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    QRect area = window.frameGeometry();  // with the title bar, where a window manager draws one
    if (box) area = area.united(box->frameGeometry());
    if (QScreen* screen = window.screen()) {
      const QImage shot =
          screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
      if (!shot.isNull()) return shot;
    }
  }
  QRect area = window.geometry();
  if (box) area = area.united(box->geometry());
  QImage image(area.size(), QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter p(&image);
  p.drawPixmap(window.geometry().topLeft() - area.topLeft(), window.grab());
  if (box) p.drawPixmap(box->geometry().topLeft() - area.topLeft(), box->grab());
  return image;
}

void ScheduleShot(TMainForm& form, const ShotRequest& request) {
  // A small virtual screen may not reach the designed place; what is off
  // the screen cannot be grabbed, so bring the window onto it.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect room = screen->geometry();
    if (!room.contains(QRect(form.pos(), form.size())))
      form.move(std::max(room.left(), std::min(form.x(), room.right() + 1 - form.width())),
                std::max(room.top(), std::min(form.y(), room.bottom() + 1 - form.height())));
  }
  struct State {
    bool taken = false;
    bool ok = true;
    int boxTicks = 0;
  };
  auto state = std::make_shared<State>();
  // A message box appears inside a command: shoot it once it is painted,
  // then close it with its one button (a question is answered No).
  auto* watcher = new QTimer(&form);
  watcher->setInterval(100);
  QObject::connect(watcher, &QTimer::timeout, &form, [&form, request, state] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) {
      state->boxTicks = 0;
      return;
    }
    if (++state->boxTicks * 100 < kSettleMs) return;
    if (!state->taken) {
      state->ok = Save(GrabWindow(form, box), request.file);
      state->taken = true;
    }
    if (QAbstractButton* no = box->button(QMessageBox::No))
      no->click();
    else if (QAbstractButton* yes = box->defaultButton())
      yes->click();
  });
  QTimer::singleShot(kSettleMs, &form, [&form, request, state, watcher] {
    watcher->start();
    if (!request.port.isEmpty()) ChoosePort(form, request.port);
    if (!request.command.isEmpty()) {
      if (SpeedButton* button = ButtonFor(form, request.command)) {
        button->click();
      } else {
        std::fprintf(stderr, "corvant-master-shot: unknown command %s (one of: %s)\n",
                     qPrintable(request.command),
                     qPrintable(CommandNames().join(QStringLiteral(", "))));
        state->ok = false;
        state->taken = true;
      }
    }
    QTimer::singleShot(kSettleMs, &form, [&form, request, state] {
      if (!state->taken) state->ok = Save(GrabWindow(form, nullptr), request.file);
      QCoreApplication::exit(state->ok ? 0 : 1);
    });
  });
}

}  // namespace corvant::shell
