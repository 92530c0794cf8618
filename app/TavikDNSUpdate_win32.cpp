// The console program's start on Windows: its command line, one update with the tray program's settings, the outcome and the exit code.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/UpdateOnce.h"
#include "support/ExecutablePath.h"
#include "support/Locale.h"
#include "support/LogUtil.h"
#include "support/PathText.h"
#include "support/WinText.h"

namespace {
// Text to a standard handle: wide characters on a console, UTF-8 with CR LF to a pipe or a file.
void Print(DWORD Which, const std::string& Text)
{
  if (Text.empty()) return;
  const HANDLE out = GetStdHandle(Which);
  if (!out || out == INVALID_HANDLE_VALUE) return;
  std::string crlf;
  for (const char c : Text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  DWORD written = 0;
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    const std::wstring wide = Widen(crlf);
    WriteConsoleW(out, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    // A reader that has gone only loses the text; the exit code still tells.
    WriteFile(out, crlf.data(), static_cast<DWORD>(crlf.size()), &written, nullptr);
  }
}
}  // namespace

int wmain(int argc, wchar_t** argv)
{
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Narrow(argv[i]));
  const TUpdateCommandLine line = ParseUpdateCommandLine(args);
  if (line.Command == TCommand::Error) {
    Print(STD_ERROR_HANDLE, line.Error + "\n");
    return kExitRefused;
  }
  const std::filesystem::path settings = line.SettingsFile.empty()
                                             ? TraySettingsFile(PathFromUtf8(ExecutablePathAtStart()))
                                             : PathFromUtf8(line.SettingsFile);
  if (line.Command == TCommand::Version) {
    Print(STD_OUTPUT_HANDLE, UpdateVersionText() + "\n");
    return 0;
  }
  if (line.Command == TCommand::Help) {
    Print(STD_OUTPUT_HANDLE, UpdateHelpText({PathToUtf8(settings), "none; the token is protected for your Windows account",
                                             {}, PathToUtf8(LogFilePath(settings))}));
    return 0;
  }
  SetCurrentLocaleFormats(ReadUserLocaleFormats());
  const TUpdateOnceResult result = UpdateOnce({settings, LogFilePath(settings), kSettingsLockWait});
  if (!line.Quiet) {
    Print(STD_OUTPUT_HANDLE, result.Output);
    Print(STD_ERROR_HANDLE, result.Errors);
  }
  return result.ExitCode;
}
