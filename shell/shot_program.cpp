// corvant-master-shot: the window drawn into a PNG in a chosen state, for
// the documentation and for machines without a display.
//
//   corvant-master-shot FILE [--open COMn] [--command NAME]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <exception>

#include "shell/application.h"
#include "shell/screenshot.h"

int main(int argc, char** argv) {
  using namespace corvant::shell;
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "corvant-master-shot: needs a display: run it under xvfb-run, or with "
                 "QT_QPA_PLATFORM=offscreen\n");
    return 1;
  }
  int code = 1;
  try {
    code = RunWindow(argc, argv, [&](TMainForm& form) {
      QCommandLineParser parser;
      parser.setApplicationDescription(
          QStringLiteral("Draws the configurator window into a PNG, then ends."));
      parser.addHelpOption();
      parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("the PNG to write"));
      const QCommandLineOption open(QStringLiteral("open"),
                                    QStringLiteral("First choose <port> and Open it."),
                                    QStringLiteral("port"));
      const QCommandLineOption command(QStringLiteral("command"),
                                       QStringLiteral("Then run <name>: ") +
                                           CommandNames().join(QStringLiteral(", ")),
                                       QStringLiteral("name"));
      parser.addOptions({open, command});
      parser.process(QCoreApplication::arguments());
      if (parser.positionalArguments().size() != 1) parser.showHelp(2);
      ScheduleShot(form, {parser.positionalArguments().front(), parser.value(open),
                          parser.value(command)});
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvant-master-shot: %s\n", e.what());
  }
  return code;
}
