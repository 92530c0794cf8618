// The console program's start on Linux: its command line, one update with the tray program's settings, the outcome and the exit code.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/UpdateOnce.h"
#include "support/CoreDumps.h"
#include "support/ExecutablePath.h"
#include "support/Locale.h"
#include "support/LogUtil.h"
#include "support/PathText.h"
#include "support/TokenProtection.h"

namespace {
// False when the text could not be written whole (a closed pipe, a full disk).
bool Print(std::FILE* Stream, const std::string& Text)
{
  return std::fputs(Text.c_str(), Stream) >= 0 && std::fflush(Stream) == 0;
}
}  // namespace

int main(int argc, char** argv)
{
  ExecutablePathAtStart();
  // A reader that has gone (| head -0) must not end the run before its exit code is known.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const TUpdateCommandLine line = ParseUpdateCommandLine(args);
  if (line.Command == TCommand::Error) {
    Print(stderr, line.Error + "\n");
    return kExitRefused;
  }
  const std::filesystem::path settings =
      line.SettingsFile.empty() ? TraySettingsFile(ExecutablePathAtStart()) : PathFromUtf8(line.SettingsFile);
  if (line.Command == TCommand::Version) return Print(stdout, UpdateVersionText() + "\n") ? 0 : 1;
  if (line.Command == TCommand::Help) {
    const std::string help =
        UpdateHelpText({PathToUtf8(settings), PathToUtf8(TokenKeyPath()), {}, PathToUtf8(LogFilePath(settings))});
    return Print(stdout, help) ? 0 : 1;
  }

  DisableCoreDumps();
  // The log's stamps in the user's LC_TIME formats, as the tray program writes them.
  std::setlocale(LC_TIME, "");
  SetCurrentLocaleFormats(ReadUserLocaleFormats());
  const TUpdateOnceResult result = UpdateOnce({settings, LogFilePath(settings), kSettingsLockWait});
  if (!line.Quiet) {
    Print(stdout, result.Output);
    Print(stderr, result.Errors);
  }
  return result.ExitCode;
}
