#pragma once
#include <filesystem>

#include "platform/Platform.h"

// Where the settings file lives for an executable at ExePath.
std::filesystem::path SettingsFilePath(const std::filesystem::path& ExePath);

// ReadSettings and WriteSettings of TMainForm: they read and write the
// MainUnit settings variables and the window's edges through Window.
void ReadSettingsFile(const std::filesystem::path& IniPath, platform::IWindowPlacement& Window);
void WriteSettingsFile(const std::filesystem::path& IniPath, const platform::IWindowPlacement& Window);
