// The window tests need a QApplication; without a display they run on the
// offscreen platform (CTest sets it too).
#include <gtest/gtest.h>

#include <QApplication>

#include "shell/look.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  corvant::shell::ApplyLook(app);
  // Each test closes its own window; none of that is to end the run.
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
