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

bool TIniFile::ExistsButUnreadable() const
{
  const HANDLE file = CreateFileW(Path_.wstring().c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
  }
  CloseHandle(file);
  return false;
}

void TIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value)
{
  // As on Linux: CR, LF and NUL become blanks instead of cutting the value or breaking the file.
  if (!WritePrivateProfileStringW(Widen(Section).c_str(), Widen(Key).c_str(), Widen(IniOneLine(Value)).c_str(),
                                  Path_.wstring().c_str()))
    throw std::runtime_error("Unable to write to " + Narrow(std::filesystem::absolute(Path_).wstring()));
}
