// corvant-master.exe: the configurator's window on Windows.
#include <windows.h>

#include <exception>
#include <string>

#include "form/layout.h"
#include "winshell/main_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int showCommand) {
  try {
    corvant::winshell::MainWindow main(instance);
    main.Win().Present(showCommand);  // painted before it returns
    // Start-up is measured to the first paint: with this switch the
    // program ends there.
    if (std::wstring(commandLine).find(L"--exit-after-first-paint") != std::wstring::npos) return 0;
    return main.Win().Run();
  } catch (const std::exception& e) {
    MessageBoxA(nullptr, e.what(), corvant::form::kApplicationTitle, MB_ICONERROR | MB_OK);
    return 1;
  }
}
