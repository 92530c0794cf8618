// Placeholder until the settings file lands.
#include "app/SettingsFile.h"

std::filesystem::path SettingsFilePath(const std::filesystem::path& ExePath)
{
  auto p = ExePath;
  return p.replace_extension(".ini");
}
void ReadSettingsFile(const std::filesystem::path&, platform::IWindowPlacement&) {}
void WriteSettingsFile(const std::filesystem::path&, const platform::IWindowPlacement&) {}
