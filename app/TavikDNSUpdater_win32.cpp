// The program's start on Windows: the command line and its answers, one copy per session, and the main loop.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/MainUnit.h"
#include "app/ProgramEnd.h"
#include "app/SettingsFile.h"
#include "platform/ErrorHandler.h"
#include "platform/win32/RunningCopy.h"
#include "platform/win32/Win32Host.h"
#include "support/InstanceChannel.h"
#include "support/InstanceGuard.h"
#include "support/ExecutablePath.h"
#include "support/Locale.h"
#include "support/LogUtil.h"
#include "support/PathText.h"
#include "support/WinText.h"

namespace {
constexpr char kNotTaken[] =
    "Tavik DNS Updater runs already, but the running copy did not take the request. "
    "Wait a moment and try again, or end the other copy.";

// What a start asks the running copy for, or itself once its loop runs.
TInstanceRequest StartRequest(TStartAction Action)
{
  return {Action == TStartAction::ForceUpdate ? TInstanceRequestKind::ForceUpdate : TInstanceRequestKind::Show, {}};
}

[[noreturn]] void RunProgram(HINSTANCE Instance, TStartAction Action)
{
  platform::win32::TWin32Host host(Instance);
  TMainForm form(host);
  MainForm = &form;
  host.Attach(&form);
  // At the session's end the host has already run the end sequence; the process ends the same way.
  host.SetProcessEnd([&host] { FinishProgram(host, [] {}); });
  // Errors while the window is created are shown and start-up goes on.
  platform::CallGuarded(host, [&] { form.FormCreate(); });
  // The start's own request runs once the loop does, as a second start's would.
  if (Action != TStartAction::None)
    host.Poster()->Post([&host, request = StartRequest(Action)] { host.InstanceRequest(request); });
  host.Run();
  FinishProgram(host, [&host] { host.EndProgram(); });
}

std::vector<std::string> Arguments()
{
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.push_back(Narrow(argv[i]));
    LocalFree(argv);
  }
  return args;
}

// Standard output (standard error for an error) when the starter gave one (a pipe or
// a file), else the console the program was started from, else a message box.
void ShowText(HINSTANCE Instance, const std::string& Text, bool Error)
{
  std::string crlf;
  for (const char c : Text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  DWORD written = 0;
  DWORD mode = 0;
  const HANDLE out = GetStdHandle(Error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) {
    if (GetConsoleMode(out, &mode)) {
      const std::wstring wide = Widen(crlf);
      WriteConsoleW(out, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
      WriteFile(out, crlf.data(), static_cast<DWORD>(crlf.size()), &written, nullptr);
    }
    return;
  }
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
      // The prompt has already been printed: start on a line of our own.
      const std::wstring wide = L"\r\n" + Widen(crlf);
      WriteConsoleW(console, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
      CloseHandle(console);
      FreeConsole();
      return;
    }
    FreeConsole();
  }
  const std::wstring text = Widen(Text);
  if (Error) {
    MessageBoxW(nullptr, text.c_str(), Widen(kApplicationTitle).c_str(), MB_OK | MB_ICONERROR);
    return;
  }
  const std::wstring title = Widen(kApplicationTitle);
  MSGBOXPARAMSW box{};
  box.cbSize = sizeof box;
  box.hInstance = Instance;
  box.lpszText = text.c_str();
  box.lpszCaption = title.c_str();
  box.dwStyle = MB_OK | MB_USERICON;
  box.lpszIcon = L"MAINICON";
  MessageBoxIndirectW(&box);
}

// The settings file this executable uses.
std::filesystem::path SettingsFile() { return SettingsFilePath(PathFromUtf8(ExecutablePathAtStart())); }

int Answer(HINSTANCE Instance, TCommand Command)
{
  std::string text = VersionText() + "\n";
  if (Command == TCommand::Help) {
    text = HelpText({PathToUtf8(SettingsFile()), "none; the token is protected for your Windows account",
                     "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run, \"" +
                         std::string(kApplicationTitle) + "\"",
                     PathToUtf8(LogFilePath(SettingsFile()))});
  }
  ShowText(Instance, text, false);
  return 0;
}

void ShowStartupError(const std::wstring& Text)
{
  MessageBoxW(nullptr, Text.c_str(), L"Application Error", MB_OK | MB_ICONERROR);
}
}  // namespace

int WINAPI wWinMain(HINSTANCE Instance, HINSTANCE, PWSTR, int)
{
  const TCommandLine line = ParseCommandLine(Arguments());
  if (line.Command == TCommand::Error) {
    ShowText(Instance, line.Error + "\n", true);
    return 2;
  }
  if (line.Command != TCommand::Run) return Answer(Instance, line.Command);
  const TStartAction action = line.Action;
  const TInstanceGuard guard = AcquireInstanceGuard(kInstanceGuardName);
  if (guard.State == TGuardState::AlreadyRunning) {
    // The running copy opens its settings or updates; taken or not, this start ends here.
    if (platform::win32::SendToRunningCopy(StartRequest(action))) return 0;
    ShowText(Instance, std::string(kNotTaken) + "\n", true);
    return 1;
  }
  if (guard.State == TGuardState::Failed) {
    ShowStartupError(L"CreateMutex error: " + std::to_wstring(guard.ErrorCode));
    return 1;
  }
  // Only the copy that runs writes the log: a second start would mix its lines in.
  SetLogFile(LogFilePath(SettingsFile()));
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  SetCurrentLocaleFormats(ReadUserLocaleFormats());
  try {
    RunProgram(Instance, action);
  } catch (const std::exception& e) {
    // A failure before the message loop ends the program, as the run time would.
    ShowStartupError(Widen(e.what()));
    return 1;
  }
}
