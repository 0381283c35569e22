// Preloaded into a Qt Widgets program by bench-startup: when the first
// top-level window has been painted, writes the CLOCK_MONOTONIC time in
// nanoseconds to the descriptor named by CORVANT_PAINT_FD and ends the
// process. Preloading it into both the program and the empty-window floor
// measures them the same way, with no hook in either.
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

class PaintProbe : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!fired_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow()) {
      fired_ = true;
      // The window's own paint event comes first; its children are painted
      // in the same pass, so the frame is complete once the loop comes back.
      QTimer::singleShot(0, [] { Report(); });
    }
    return false;
  }

 private:
  static void Report() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char line[32];
    const int n = std::snprintf(line, sizeof line, "%lld\n",
                                static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
    if (const char* fd = std::getenv("CORVANT_PAINT_FD"))
      [[maybe_unused]] const ssize_t w = ::write(std::atoi(fd), line, static_cast<size_t>(n));
    std::_Exit(0);  // teardown is not start-up
  }

  bool fired_ = false;
};

void InstallProbe() {
  if (std::getenv("CORVANT_PAINT_FD")) qApp->installEventFilter(new PaintProbe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
