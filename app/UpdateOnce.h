#pragma once
// The console program's one update: the tray program's settings read under its lock, one exchange, an exit code for scripts.
#include <chrono>
#include <filesystem>
#include <string>

#include "update/TavikUtils.h"

// The console program's exit codes.
inline constexpr int kExitUpdated = 0;     // the service reported an update or no change
inline constexpr int kExitFailed = 1;      // no reply from the service, or a 5xx: worth a later try
inline constexpr int kExitRefused = 2;     // the service refused (NOT OK, 401, another 4xx); also a wrong option
inline constexpr int kExitNoSettings = 3;  // no usable settings (no domain or token too): nothing was sent

// How long a run waits for another writer of the settings folder to let go.
inline constexpr std::chrono::milliseconds kSettingsLockWait = std::chrono::seconds(5);

struct TUpdateOnceOptions {
  std::filesystem::path SettingsFile;
  std::filesystem::path LogFile;  // where the log lines go once the settings file is found; empty: nowhere
  std::chrono::milliseconds LockWait = kSettingsLockWait;
};

struct TUpdateOnceResult {
  int ExitCode = kExitNoSettings;
  // Whole lines, their control characters but the line ends written as \xNN.
  std::string Output;  // for standard output
  std::string Errors;  // for standard error
};

// Reads the settings as the tray program does, protects a token found in the clear in place,
// sends the update a timed update would send and says how it went in one line. Writes nothing
// else to the settings file, and nothing at all when it cannot be used or the domain or the
// token is empty.
TUpdateOnceResult UpdateOnce(const TUpdateOnceOptions& Options);

// The exit code of an update's outcome.
int UpdateExitCode(const TUpdateResult& Outcome);

// The settings file of the tray program that sits beside the console program at Program.
std::filesystem::path TraySettingsFile(const std::filesystem::path& Program);
