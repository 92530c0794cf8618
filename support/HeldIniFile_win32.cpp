// The held INI file on Windows: the file checked through one handle, its writers' lock held; the profile API writes it.
#include "support/HeldIniFile.h"

#include <windows.h>

#include <optional>
#include <stdexcept>

#include "support/IniFile.h"
#include "support/PathText.h"
#include "support/WinText.h"

struct THeldIniFile::TImpl {
  std::optional<TIniFileLock> Lock;
};

namespace {
std::string SystemText(DWORD Error)
{
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in the pointer,
  // hence the cast and the LocalFree below. IGNORE_INSERTS is needed because no arguments are
  // passed for placeholders such as %1.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, Error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::wstring message = length ? std::wstring(text, length) : L"error " + std::to_wstring(Error);
  if (text) LocalFree(text);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied", which fits the end of a longer sentence.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                              message.back() == L'.'))
    message.pop_back();
  return Narrow(message);
}

// Why the file at Path cannot be read as settings; empty when it can.
std::string CheckFile(const std::filesystem::path& Path)
{
  const std::string name = PathToUtf8(Path);
  const DWORD attributes = GetFileAttributesW(Path.wstring().c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return "No settings file at " + name;
    return "Cannot read the settings file " + name + ": " + SystemText(error);
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "The settings file " + name + " is a folder";
  // Every sharing mode: this check never stops a writer's copy from replacing the file.
  const HANDLE file = CreateFileW(Path.wstring().c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
      return "The settings file " + name + " is locked by another program";
    return "Cannot read the settings file " + name + ": " + SystemText(error);
  }
  std::string problem;
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK) problem = "The settings file " + name + " is not a regular file";
  // Told before the lock: a huge file never holds the tray program's writes.
  else if (GetFileSizeEx(file, &size) && static_cast<uint64_t>(size.QuadPart) > kMaxIniFileBytes)
    problem = IniTooLargeText(Path);
  CloseHandle(file);
  return problem;
}
}  // namespace

THeldIniFile::THeldIniFile(std::filesystem::path Path, std::chrono::milliseconds LockWait)
    : Path_(std::move(Path)), File_(Path_), Impl_(std::make_unique<TImpl>())
{
  Problem_ = CheckFile(Path_);
  if (!Problem_.empty()) return;
  Impl_->Lock.emplace(Path_, LockWait);
  if (!Impl_->Lock->Locked()) {
    Problem_ = Impl_->Lock->Busy() ? "The settings file " + PathToUtf8(Path_) + " is locked by another program"
                                   : "Cannot lock the settings file " + PathToUtf8(Path_);
    Impl_->Lock.reset();
    return;
  }
  // Again under the lock: a writer may have replaced the file meanwhile.
  Problem_ = CheckFile(Path_);
}

THeldIniFile::~THeldIniFile() = default;

void THeldIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value) const
{
  if (!Problem_.empty()) throw std::runtime_error("Unable to write to " + PathToUtf8(std::filesystem::absolute(Path_)));
  // The lock held here is taken again by the same thread.
  TIniFile(Path_).WriteString(Section, Key, Value);
}
