#pragma once
// Paths to and from the program's UTF-8 text. On Windows a plain std::string path
// would go through the ANSI code page and lose every character outside it.
#include <filesystem>
#include <string>
#include <string_view>

inline std::filesystem::path PathFromUtf8(std::string_view Text)
{
  return std::filesystem::path(std::u8string(Text.begin(), Text.end()));
}

inline std::string PathToUtf8(const std::filesystem::path& Path)
{
  const std::u8string text = Path.u8string();
  return std::string(text.begin(), text.end());
}
