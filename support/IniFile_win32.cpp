#include "support/IniFile.h"

#include <windows.h>

#include <stdexcept>

#include "support/WinText.h"

namespace {
// The profile API's read buffer: 2047 characters and the terminator.
constexpr DWORD kReadBufferUnits = kIniMaxValueUnits + 1;
}  // namespace

TIniFile::~TIniFile()
{
  // Section, key and value absent: the profile API flushes its cached copy of the file.
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, Path_.wstring().c_str());
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const
{
  std::wstring buffer(kReadBufferUnits, L'\0');
  const DWORD length = GetPrivateProfileStringW(Widen(Section).c_str(), Widen(Key).c_str(), Widen(Default).c_str(),
                                                buffer.data(), kReadBufferUnits, Path_.wstring().c_str());
  buffer.resize(length);
  return Narrow(buffer);
}

void TIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value)
{
  if (!WritePrivateProfileStringW(Widen(Section).c_str(), Widen(Key).c_str(), Widen(Value).c_str(),
                                  Path_.wstring().c_str()))
    throw std::runtime_error("Unable to write to " + Narrow(std::filesystem::absolute(Path_).wstring()));
}
