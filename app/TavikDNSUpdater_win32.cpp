#include <windows.h>
#include <objbase.h>

#include <exception>
#include <string>

#include "app/MainUnit.h"
#include "platform/ErrorHandler.h"
#include "platform/win32/Win32Host.h"
#include "support/InstanceGuard.h"
#include "support/Locale.h"
#include "support/WinText.h"

namespace {
int RunProgram(HINSTANCE Instance)
{
  platform::win32::TWin32Host host(Instance);
  TMainForm form(host);
  MainForm = &form;
  host.Attach(&form);
  host.SetProcessEnd([] { ExitProcess(0); });
  // Errors while the window is created are shown and start-up goes on.
  platform::CallGuarded(host, [&] { form.FormCreate(); });
  host.Run();
  host.EndProgram();
  // No message may reach the form once it is gone.
  host.Attach(nullptr);
  MainForm = nullptr;
  return 0;
}

void ShowStartupError(const std::wstring& Text)
{
  MessageBoxW(nullptr, Text.c_str(), L"Application Error", MB_OK | MB_ICONERROR);
}
}  // namespace

int WINAPI wWinMain(HINSTANCE Instance, HINSTANCE, PWSTR, int)
{
  const TInstanceGuard guard = AcquireInstanceGuard(kInstanceGuardName);
  if (guard.State == TGuardState::AlreadyRunning) return 0;
  if (guard.State == TGuardState::Failed) {
    ShowStartupError(L"CreateMutex error: " + std::to_wstring(guard.ErrorCode));
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  SetCurrentLocaleFormats(ReadUserLocaleFormats());
  try {
    return RunProgram(Instance);
  } catch (const std::exception& e) {
    // A failure before the message loop ends the program, as the run time would.
    ShowStartupError(Widen(e.what()));
    return 1;
  }
}
