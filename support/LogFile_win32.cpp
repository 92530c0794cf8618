// The log file on Windows: where it lives, and appending to it with its rotation.
#include <windows.h>

#include <system_error>

#include "support/LogUtil.h"

namespace {

// A plain file at Path, never a link or junction; INVALID_HANDLE_VALUE for anything else.
HANDLE OpenLog(const std::filesystem::path& Path)
{
  // Shared for delete, so that a viewer holding the file open does not stop the rotation.
  const HANDLE file = CreateFileW(Path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

unsigned long long SizeOf(HANDLE File)
{
  LARGE_INTEGER size{};
  return GetFileSizeEx(File, &size) ? static_cast<unsigned long long>(size.QuadPart) : 0;
}

}  // namespace

std::filesystem::path LogFilePath(const std::filesystem::path& SettingsFile)
{
  return SettingsFile.parent_path() / L"TavikDNSUpdater.log";
}

bool AppendToLogFile(const std::filesystem::path& Path, std::string_view Text) noexcept
{
  try {
    std::error_code error;
    std::filesystem::create_directories(Path.parent_path(), error);
    HANDLE file = OpenLog(Path);
    if (file == INVALID_HANDLE_VALUE) return false;
    if (SizeOf(file) >= kLogFileLimit) {
      CloseHandle(file);
      std::filesystem::path old = Path;
      old += L".1";
      std::filesystem::path older = Path;
      older += L".2";
      // A ".1" that cannot move on is replaced: the newest hours matter most.
      MoveFileExW(old.c_str(), older.c_str(), MOVEFILE_REPLACE_EXISTING);
      if (!MoveFileExW(Path.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // No room for the old part: the log starts again rather than grow without bound.
        file = CreateFileW(Path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, TRUNCATE_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
      }
      file = OpenLog(Path);
      if (file == INVALID_HANDLE_VALUE) return false;
    }
    bool written = true;
    while (!Text.empty() && written) {
      DWORD n = 0;
      written = WriteFile(file, Text.data(), static_cast<DWORD>(Text.size()), &n, nullptr) && n > 0;
      Text.remove_prefix(n);
    }
    CloseHandle(file);
    return written;
  } catch (...) {
    return false;
  }
}
