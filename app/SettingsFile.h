#pragma once
// The settings file: where it lives, and reading and writing the settings variables through it.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/Platform.h"
#include "support/IniFile.h"

// Where the settings file lives for an executable at ExePath.
std::filesystem::path SettingsFilePath(const std::filesystem::path& ExePath);

// What a read of the settings file found that the next writes of the same file must respect.
struct TSettingsFileState {
  std::filesystem::path Path;  // the file read; a write of another file owes it nothing
  // The file was there but could not be read: writing would put defaults over it.
  bool Unreadable = false;
  bool TooLarge = false;  // unreadable for its size: refused unread
  // The token was stored in the clear, as typed by hand.
  bool TokenInClear = false;
  // A protected token that did not unprotect here (its key is elsewhere or unreadable):
  // written back as it was stored while Token is still the text read.
  std::optional<std::string> KeptToken;
  // The window's edges as the file held them; written back as they were until the window has shown.
  std::optional<int> Top;
  std::optional<int> Left;
  bool WindowShown = false;  // set by the form: from then on the window's own place is written
};

// ReadSettings and WriteSettings of TMainForm: they read and write the MainUnit settings
// variables and the window's edges through Window; the read fills Found, the write heeds it.
void ReadSettingsFile(const std::filesystem::path& IniPath, platform::IWindowPlacement& Window,
                      TSettingsFileState& Found);
// The same from a reading already made (the console program's, of the file it holds).
void ReadSettingsFile(const TIniSnapshot& Ini, platform::IWindowPlacement& Window, TSettingsFileState& Found);
void WriteSettingsFile(const std::filesystem::path& IniPath, const platform::IWindowPlacement& Window,
                       const TSettingsFileState& Found);
