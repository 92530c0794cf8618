#pragma once
// Small file and window helpers shared by the tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Platform.h"

inline std::string ReadFile(const std::filesystem::path& Path)
{
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& Path, const std::string& Text)
{
  std::ofstream(Path, std::ios::binary) << Text;
}

// What a folder holds besides the lock file writers share there: what a write leaves behind.
inline long FilesBesideTheLock(const std::filesystem::path& Folder)
{
  long count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Folder))
    if (entry.path().filename() != ".TavikDNSUpdater.lock") ++count;
  return count;
}

// A window position held in memory, for ReadSettings and WriteSettings.
struct TTestPlacement : platform::IWindowPlacement {
  int TopEdge = 100, LeftEdge = 200;
  int Top() const override { return TopEdge; }
  int Left() const override { return LeftEdge; }
  void SetTop(int Value) override { TopEdge = Value; }
  void SetLeft(int Value) override { LeftEdge = Value; }
};
