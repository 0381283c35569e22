#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os.h"

namespace corvant {
namespace {
void (*volatile g_handler)(Interrupt) = nullptr;
// Stops that came before the handler was given (two at most matter).
volatile LONG g_early[2] = {0, 0};
volatile LONG g_earlyCount = 0;

Interrupt CauseOf(DWORD event) {
  return event == CTRL_CLOSE_EVENT ? Interrupt::HangUp : Interrupt::CtrlC;
}

// Runs on a thread of its own, for Ctrl-C, Ctrl-Break and the console
// window being closed.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
    return FALSE;
  void (*handler)(Interrupt) = g_handler;
  if (!handler) {
    const LONG n = InterlockedIncrement(&g_earlyCount) - 1;
    if (n < 2) g_early[n] = static_cast<LONG>(event);
    return TRUE;
  }
  handler(CauseOf(event));
  // Windows ends the process as soon as this returns from a close. Waiting
  // here leaves the run the few seconds Windows gives it to end the
  // exchange in flight, close the port and say its summary: the process
  // ends when the main thread does.
  if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
  return TRUE;
}
}  // namespace

bool OpenInBrowser(const std::string& url) {
  if (!DesktopAvailable()) return false;
  std::wstring wide(url.begin(), url.end());  // the page's address is ASCII
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;  // ShellExecute's way of saying it worked
}

bool DesktopAvailable() {
  // A service runs in an invisible window station; a logged-on user's
  // programs in the visible one.
  USEROBJECTFLAGS flags{};
  return GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags,
                                   nullptr) &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
}

bool IsTerminal(StdStream stream) {
  const DWORD which = stream == StdStream::In    ? STD_INPUT_HANDLE
                      : stream == StdStream::Out ? STD_OUTPUT_HANDLE
                                                 : STD_ERROR_HANDLE;
  DWORD mode = 0;
  // A console handle has a console mode; a pipe, a file or NUL has none.
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

bool TerminalTakesEscapes(StdStream stream) {
  constexpr DWORD kVirtualTerminalProcessing = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  const HANDLE h = GetStdHandle(stream == StdStream::In    ? STD_INPUT_HANDLE
                                : stream == StdStream::Out ? STD_OUTPUT_HANDLE
                                                           : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode)) return false;
  if (mode & kVirtualTerminalProcessing) return true;
  // Windows 10 1511 and later take it; an older console refuses.
  return SetConsoleMode(h, mode | kVirtualTerminalProcessing) != 0;
}

int TerminalColumns(StdStream stream) {
  const DWORD which = stream == StdStream::In    ? STD_INPUT_HANDLE
                      : stream == StdStream::Out ? STD_OUTPUT_HANDLE
                                                 : STD_ERROR_HANDLE;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(which), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

// A handle is not a small number a later open could take, so nothing is
// opened in its place: a missing one is only reported.
MissingStreams OpenMissingStdStreams() {
  const auto missing = [](DWORD which) {
    const HANDLE h = GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE;
  };
  MissingStreams m;
  m.in = missing(STD_INPUT_HANDLE);
  m.out = missing(STD_OUTPUT_HANDLE);
  m.err = missing(STD_ERROR_HANDLE);
  return m;
}

void CatchStopsEarly() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void OnInterrupt(void (*handler)(Interrupt)) {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  g_handler = handler;
  const LONG early = InterlockedExchange(&g_earlyCount, 0);
  for (LONG i = 0; i < early && i < 2; ++i) handler(CauseOf(static_cast<DWORD>(g_early[i])));
}

void WriteToStderrNow(const char* text) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD left = static_cast<DWORD>(std::strlen(text)), n = 0;
  while (left > 0 && WriteFile(err, text, left, &n, nullptr) && n > 0) {
    text += n;
    left -= n;
  }
}

namespace {
void (*g_work)() = nullptr;
}  // namespace

// The console's handler already runs on a thread of its own.
void PrepareOutsideHandler(void (*work)()) { g_work = work; }
void RunOutsideHandler() {
  if (g_work) g_work();
}

std::string OsErrorText(int code) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n && text ? std::string(text, n) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
    s.pop_back();
  return s;
}

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

std::string UserStateDirectory() {
  // The local (not roaming) application data folder: a log of this
  // machine's lines belongs to this machine.
  wchar_t path[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace corvant
