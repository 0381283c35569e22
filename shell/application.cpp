#include "shell/application.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "corvant/version.h"
#include "form/boxes.h"
#include "platform/os.h"
#include "shell/look.h"
#include "shell/main.h"
#include "shell/unit1.h"

namespace corvant::shell {
namespace {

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

}  // namespace

bool HaveDisplay() { return DesktopAvailable(); }

int RunWindow(int& argc, char** argv, const std::function<void(TMainForm&)>& beforeShow) {
  Application app(argc, argv);
  int code = 0;
  // Inside the application's lifetime, so the report can show its box.
  try {
    // The application's title is the desktop entry's Name: the window's class
    // (Qt's application name, the program's file name) and the entry's
    // StartupWMClass and file name are the same word, so the desktop shows
    // that title and icon for the running window, whose title bar shows its
    // own caption alone.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kProgramVersion));
    ApplyLook(app);
    MainForm = new TMainForm();
    Form1 = new TForm1();
    if (beforeShow) beforeShow(*MainForm);
    MainForm->show();
    code = app.exec();
  } catch (const std::exception& e) {
    ReportException(e);
    code = form::kStartFailureExitCode;
  }
  delete Form1;
  delete MainForm;
  Form1 = nullptr;
  MainForm = nullptr;
  return code;
}

}  // namespace corvant::shell
