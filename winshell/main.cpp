// corvant-master.exe: the configurator's window on Windows.
#include <windows.h>

#include <exception>
#include <string>

#include "form/layout.h"
#include "winshell/window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int showCommand) {
  try {
    corvant::winshell::Window window(instance);
    // Start-up is measured to the first paint: with this switch the
    // program ends as soon as the window has painted once.
    if (std::wstring(commandLine).find(L"--exit-after-first-paint") != std::wstring::npos) {
      window.Present(showCommand);
      return 0;
    }
    window.Present(showCommand);
    return window.Run();
  } catch (const std::exception& e) {
    MessageBoxA(nullptr, e.what(), corvant::form::kApplicationTitle, MB_ICONERROR | MB_OK);
    return 1;
  }
}
