// corvant-master-shot: the window drawn into a PNG in a chosen state, for
// the documentation and for machines without a display.
//
//   corvant-master-shot FILE [--open COMn] [--command NAME]
//   corvant-master-shot --help | --version
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "shell/application.h"
#include "shell/screenshot.h"

// The order matters here: the help scan may switch Qt to the offscreen platform, and only then
// does the display check decide whether to give up, so --help still works on a bare machine while
// a real shot without a display ends with 1.
int main(int argc, char** argv) {
  using namespace corvant::shell;
  // Help and version need no display; the offscreen platform serves them.
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h") ||
        !std::strcmp(argv[i], "--version"))
      if (!HaveDisplay()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "corvant-master-shot: needs a display: run it under xvfb-run, or with "
                 "QT_QPA_PLATFORM=offscreen\n");
    return 1;
  }
  // Stays 1 when RunWindow throws, so a failed start is reported as a failure after its message.
  int code = 1;
  try {
    code = RunWindow(argc, argv, [&](TMainForm& form) {
      // Parsed inside the callback because QCoreApplication::arguments() needs the application
      // object. process() ends the program itself for --help, --version and unknown options.
      QCommandLineParser parser;
      parser.setApplicationDescription(
          QStringLiteral("Draws the configurator window into a PNG, then ends."));
      parser.addHelpOption();
      parser.addVersionOption();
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
      // showHelp does not return, it exits with 2, so front() below has exactly one element to
      // take.
      if (parser.positionalArguments().size() != 1) parser.showHelp(2);
      // value() gives an empty string for an option that was not given, which ShotRequest reads as
      // nothing to open or run.
      ScheduleShot(form, {parser.positionalArguments().front(), parser.value(open),
                          parser.value(command)});
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvant-master-shot: %s\n", e.what());
  }
  return code;
}
