#pragma once
// Starting the program at login: a desktop entry on Linux, a value of the Run key on Windows.
#include <filesystem>
#include <string>
#include <string_view>

// The folder holding the user's autostart entries ($XDG_CONFIG_HOME/autostart).
std::filesystem::path AutoStartFolder();

void SetAutoStart(const std::string& ExePath, const std::string& ValueName, bool Enable,
                  const std::filesystem::path& Folder = AutoStartFolder());
bool IsAutoStartEnabled(const std::string& ValueName, const std::filesystem::path& Folder = AutoStartFolder());

// One argument of a desktop entry's Exec line: quoted and escaped so that it
// reaches the program unchanged, then escaped as a desktop entry string value.
std::string QuoteExecArgument(std::string_view Argument);
