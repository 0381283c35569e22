// corvant-master.exe: the configurator's window on Windows.
#include <windows.h>

#include <exception>
#include <string>

#include "form/boxes.h"
#include "winshell/main_window.h"

namespace {

// The program's second window: made at start-up, never shown, never used,
// gone with the program. Client area 686x451 at 201,107, button face.
HWND MakeForm1(HINSTANCE instance) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"TForm1";
  RegisterClassW(&wc);
  constexpr DWORD style = WS_OVERLAPPEDWINDOW;
  RECT r{0, 0, 686, 451};
  AdjustWindowRectEx(&r, style, FALSE, 0);
  return CreateWindowW(L"TForm1", L"Form1", style, 201, 107, r.right - r.left, r.bottom - r.top,
                       nullptr, nullptr, instance, nullptr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int showCommand) {
  try {
    corvant::winshell::MainWindow main(instance);
    const HWND form1 = MakeForm1(instance);
    main.Win().Present(showCommand);  // painted before it returns
    // Start-up is measured to the first paint: with this switch the
    // program ends there.
    int code = 0;
    if (std::wstring(commandLine).find(L"--exit-after-first-paint") == std::wstring::npos)
      code = main.Win().Run();
    if (form1) DestroyWindow(form1);
    return code;
  } catch (const std::exception& e) {
    corvant::winshell::ReportException(nullptr, e.what());
    return corvant::form::kStartFailureExitCode;
  }
}
