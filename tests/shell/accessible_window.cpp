// The real window for the screen-reader check (accessible_names.py). Once
// it shows, it prints what the layout table says a screen reader is told
// of each control, a line each (control, parent, name, role; tab-separated),
// then "ready". Then, for each line "status TEXT" on its standard input, it
// sets the message bar as the form does and answers "shown TEXT" with what
// the bar shows; "quit" closes it.
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <iostream>
#include <string>

#include "form/layout.h"
#include "shell/application.h"
#include "shell/main.h"

namespace {

void PrintAccessibleList() {
  for (const corvant::form::Control& c : corvant::form::Layout()) {
    const corvant::form::Accessible a = corvant::form::AccessibleOf(c);
    std::cout << c.name << '\t' << c.parent << '\t' << a.name << '\t' << corvant::form::RoleName(a.role)
              << '\n';
  }
  std::cout << "ready" << std::endl;
}

void Answer(corvant::shell::TMainForm& window) {
  std::string line;
  if (!std::getline(std::cin, line) || line == "quit") {
    QApplication::quit();
    return;
  }
  const std::string verb = "status ";
  if (line.rfind(verb, 0) != 0) return;
  corvant::StatusCaption& bar = *window.pMsgBar;
  bar.SetCaption(line.substr(verb.size()));
  std::cout << "shown " << window.pMsgBar->Caption().toStdString() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  return corvant::shell::RunWindow(argc, argv, [](corvant::shell::TMainForm& window) {
    QTimer::singleShot(0, &window, PrintAccessibleList);  // the loop runs: the window shows
    auto* input = new QSocketNotifier(0, QSocketNotifier::Read, &window);
    QObject::connect(input, &QSocketNotifier::activated, &window, [&window] { Answer(window); });
  });
}
