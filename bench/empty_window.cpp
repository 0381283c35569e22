// The start-up floor: an empty Qt Widgets window of the main window's size,
// built with the same flags as the program. With --text it shows one line
// of text, which brings up the font system (fontconfig, one face) that any
// window with words on it pays for and an empty one never touches.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setFixedSize(512, 520);
  if (argc > 1 && std::strcmp(argv[1], "--text") == 0)
    (new QLabel(QStringLiteral("Corvant Master"), &window))->move(10, 10);
  window.show();
  return app.exec();
}
