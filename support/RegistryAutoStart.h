#pragma once
#include <filesystem>
#include <string>

// The folder holding the user's autostart entries ($XDG_CONFIG_HOME/autostart).
std::filesystem::path AutoStartFolder();

void SetAutoStart(const std::string& ExePath, const std::string& ValueName, bool Enable,
                  const std::filesystem::path& Folder = AutoStartFolder());
bool IsAutoStartEnabled(const std::string& ValueName, const std::filesystem::path& Folder = AutoStartFolder());
