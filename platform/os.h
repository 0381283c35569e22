// The few process services the command-line tool needs that differ between
// systems: terminals, Ctrl-C, error texts, environment, private files.
#pragma once

#include <ctime>
#include <string>

namespace corvant {

// Whether a window can be shown: a desktop session on Windows; elsewhere a
// display named by QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY.
bool DesktopAvailable();

// Shows `url` in the user's default browser, without waiting for it: the
// desktop's own opener (xdg-open; the shell's "open" verb on Windows).
// False when there is none to ask.
bool OpenInBrowser(const std::string& url);

enum class StdStream { In, Out, Err };
bool IsTerminal(StdStream stream);
// Whether escape sequences drawn on the terminal `stream` is take effect
// rather than show as text: turned on where a terminal has them off (a
// Windows console without virtual-terminal processing); false where they
// cannot be.
bool TerminalTakesEscapes(StdStream stream);
// The width of the terminal `stream` is, in columns, as it is now (it
// follows a resize); 0 when it is no terminal or does not say.
int TerminalColumns(StdStream stream);

// Which standard streams the process was started without. On POSIX each
// such descriptor is opened onto /dev/null first, so that nothing opened
// later (a serial port, a log file) takes its number and receives the
// text meant for the stream. Call before anything is opened.
struct MissingStreams {
  bool in = false, out = false, err = false;
};
MissingStreams OpenMissingStdStreams();

// What asked the process to stop: Ctrl-C (SIGINT), a request to end
// (SIGTERM), or the terminal going away (SIGHUP; the console window closed).
enum class Interrupt { CtrlC, Terminate, HangUp };

// Calls `handler` on every Ctrl-C and request to end. It may run as a
// signal handler (POSIX) or on a thread of its own (Windows): it may only
// set flags and use the calls marked safe below. A read of the terminal that
// is waiting gives up rather than being resumed.
void OnInterrupt(void (*handler)(Interrupt cause));

// Takes the stops from the start, before OnInterrupt gives their handler:
// those that come meanwhile are kept and handed to it then, instead of
// ending the process by the default action. For a program's first
// initialiser; a program that never calls OnInterrupt must not call it.
void CatchStopsEarly();

// Safe inside that handler: no allocation, no locks.
void WriteToStderrNow(const char* text);

// Work a handler may not do itself (it takes locks, writes files): `work`
// is made ready to run on a thread of its own, and RunOutsideHandler,
// safe inside the handler, starts it. Before Prepare, Run does nothing.
void PrepareOutsideHandler(void (*work)());
void RunOutsideHandler();

// The text of an error number from the OS (errno, or GetLastError on
// Windows, whichever the caller got it from).
std::string OsErrorText(int code);

// Local broken-down time, thread-safe.
std::tm LocalTime(std::time_t t);

// Where this user's programs keep their own records (logs, history) on
// this machine: $XDG_STATE_HOME, else ~/.local/state; on Windows the local
// application data folder. Empty when the system names none.
std::string UserStateDirectory();

}  // namespace corvant
