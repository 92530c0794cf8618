// The INI file on Windows: the profile API, its values read whole and read errors remembered.
#include "support/IniFile.h"

#include <windows.h>

#include <stdexcept>

#include "support/WinText.h"

namespace {
// The profile API's read buffer: 2047 characters and the terminator.
constexpr DWORD kReadBufferUnits = kIniMaxValueUnits + 1;
// A bound on the growing reads, far beyond any value this program writes.
constexpr DWORD kMaxReadUnits = 1u << 24;

// A value as the profile API gives it back: without outer blanks and one pair of outer quotes.
std::string ProfileTrimmed(std::string_view Value)
{
  const size_t first = Value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  Value = Value.substr(first, Value.find_last_not_of(" \t") - first + 1);
  if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') && Value.back() == Value.front())
    Value = Value.substr(1, Value.size() - 2);
  return std::string(Value);
}

// The file reads through to its end now, or is not there; the profile API gives a default either way.
bool ReadableOrMissing(const std::wstring& Path)
{
  const HANDLE file = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  char chunk[4096];
  DWORD got = 0;
  bool read = true;
  while ((read = ReadFile(file, chunk, sizeof chunk, &got, nullptr) != FALSE) && got > 0) {
  }
  CloseHandle(file);
  return read;
}
}  // namespace

TIniFile::~TIniFile()
{
  // Section, key and value absent: the profile API flushes its cached copy of the file.
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, Path_.wstring().c_str());
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const
{
  const std::wstring section = Widen(Section), key = Widen(Key), fallback = Widen(Default);
  const std::wstring path = Path_.wstring();
  // A read error around any key is remembered, so a file locked mid-load is never written over with defaults.
  if (!ReadableOrMissing(path)) ReadFailed_ = true;
  for (DWORD size = kReadBufferUnits;; size *= 2) {
    std::wstring buffer(size, L'\0');
    const DWORD length =
        GetPrivateProfileStringW(section.c_str(), key.c_str(), fallback.c_str(), buffer.data(), size, path.c_str());
    // The profile API says "cut short" only by filling the buffer to size - 1: read again with more room.
    if (length + 1 >= size && size < kMaxReadUnits) continue;
    buffer.resize(length);
    if (!ReadableOrMissing(path)) ReadFailed_ = true;
    return Narrow(buffer);
  }
}

bool TIniFile::ExistsButUnreadable() const
{
  if (ReadFailed_) return true;
  return !ReadableOrMissing(Path_.wstring());
}

void TIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value)
{
  const std::string failure = "Unable to write to " + Narrow(std::filesystem::absolute(Path_).wstring());
  // Windows refuses a read-only file; Wine running as root would write it.
  const DWORD attributes = GetFileAttributesW(Path_.wstring().c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    throw std::runtime_error(failure);
  // As on Linux: CR, LF and NUL become blanks instead of cutting the value or breaking the file.
  const std::string line = IniOneLine(Value);
  if (!WritePrivateProfileStringW(Widen(Section).c_str(), Widen(Key).c_str(), Widen(line).c_str(),
                                  Path_.wstring().c_str()))
    throw std::runtime_error(failure);
  // A value beyond the first read buffer must come back whole, or a later save would store it cut.
  if (Widen(line).size() > kIniMaxValueUnits && ProfileTrimmed(ReadString(Section, Key, "")) != ProfileTrimmed(line))
    throw std::runtime_error(failure);
}
