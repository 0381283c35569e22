// Renders the window to a PNG in a chosen state: after opening a port,
// after a command, or with the message box a command opened. For the
// documentation, and to see the window where there is no display.
#pragma once

#include <QImage>
#include <QString>

namespace corvant::shell {

class TMainForm;

struct ShotRequest {
  QString file;     // where the PNG goes
  QString port;     // "COM1" / "COM01": choose it and Open first (empty: don't)
  QString command;  // a command to run first (see CommandNames), empty for none
};

// The commands that read: "version", "get-tcpip", "get-mac", "get-adjust".
QStringList CommandNames();

// The window with the message box over it, if one is open. Taken from the
// screen where the platform has one (so it is what the X server shows),
// else rendered by the widgets.
QImage GrabWindow(QWidget& window, QWidget* box);

// Runs the request on the event loop once the window is up, writes the
// file and ends the event loop with 0, or 1 when something failed.
void ScheduleShot(TMainForm& form, const ShotRequest& request);

}  // namespace corvant::shell
