// corvant-master: the configurator window.
//
//   corvant-master                     the window
//   corvant-master --screenshot FILE [--open COMn] [--command NAME]
//                                      the window rendered to a PNG in that
//                                      state, then the program ends
#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <cstdlib>

#include "shell/look.h"
#include "shell/main.h"
#include "shell/screenshot.h"
#include "shell/unit1.h"

namespace {

using namespace corvant::shell;

// Reports what escapes a handler, as the platform's event loop would, and
// lets the program go on.
class Application : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      ReportException(e);
      return false;
    }
  }
};

bool HaveDisplay() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!HaveDisplay()) {
    std::fprintf(
        stderr,
        "corvant-master: there is no display to show the window on (DISPLAY is not set).\n"
        "To see the window without one, run it on a virtual X server and save a screenshot:\n"
        "  xvfb-run -a -s '-screen 0 1024x1024x24' corvant-master --screenshot window.png "
        "[--open COM1] [--command get-tcpip]\n"
        "or render it without any X server: QT_QPA_PLATFORM=offscreen corvant-master "
        "--screenshot window.png\n");
    return 1;
  }
  try {
    Application app(argc, argv);
    // The application's title; the window's title bar shows its own caption alone.
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    ApplyLook(app);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption shot(QStringLiteral("screenshot"),
                                  QStringLiteral("Render the window to the PNG <file> and end."),
                                  QStringLiteral("file"));
    const QCommandLineOption open(
        QStringLiteral("open"), QStringLiteral("Before the screenshot, choose <port> and Open it."),
        QStringLiteral("port"));
    const QCommandLineOption command(QStringLiteral("command"),
                                     QStringLiteral("Before the screenshot, run <name>: ") +
                                         CommandNames().join(QStringLiteral(", ")),
                                     QStringLiteral("name"));
    parser.addOptions({shot, open, command});
    parser.process(app);

    MainForm = new TMainForm();
    Form1 = new TForm1();
    if (parser.isSet(shot))
      ScheduleShot(*MainForm, {parser.value(shot), parser.value(open), parser.value(command)});
    MainForm->show();
    const int code = app.exec();
    delete Form1;
    delete MainForm;
    Form1 = nullptr;
    if (parser.isSet(shot)) return code;
  } catch (const std::exception& e) {
    ReportException(e);
  }
  return 0;
}
