// The INI file on Windows: the profile API, values read whole, read errors remembered, each write made in a copy.
#include "support/IniFile.h"

#include <windows.h>
#include <aclapi.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "support/FileAccess.h"
#include "support/PathText.h"
#include "support/WinText.h"

namespace {
// The profile API's read buffer: 2047 characters and the terminator.
constexpr DWORD kReadBufferUnits = kIniMaxValueUnits + 1;
// A bound on the growing reads, far beyond any value this program writes.
constexpr DWORD kMaxReadUnits = 1u << 24;
// How long a writer waits for another one of the same file.
constexpr std::chrono::milliseconds kWriterWait = std::chrono::seconds(5);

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

enum class TFileState { Missing, Readable, Unreadable, TooLarge };

// What a read of the whole file through one handle finds now; a file too large is not read at all.
TFileState Examine(const std::wstring& Path)
{
  // Every sharing mode: a reader never stops a writer's copy from replacing the file.
  const HANDLE file = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TFileState::Missing
                                                                          : TFileState::Unreadable;
  }
  LARGE_INTEGER size{};
  TFileState state = TFileState::Readable;
  if (!GetFileSizeEx(file, &size)) {
    state = TFileState::Unreadable;
  } else if (static_cast<uint64_t>(size.QuadPart) > kMaxIniFileBytes) {
    state = TFileState::TooLarge;
  } else {
    char chunk[4096];
    DWORD got = 0;
    uint64_t total = 0;
    bool read = true;
    while ((read = ReadFile(file, chunk, sizeof chunk, &got, nullptr) != FALSE) && got > 0) {
      total += got;
      if (total > kMaxIniFileBytes) break;
    }
    if (!read) state = TFileState::Unreadable;
    else if (total > kMaxIniFileBytes) state = TFileState::TooLarge;
  }
  CloseHandle(file);
  return state;
}

bool ReadableOrMissing(TFileState State) { return State == TFileState::Readable || State == TFileState::Missing; }

// The value through the profile API, read again with more room until it is whole.
std::string ProfileRead(const std::wstring& Path, std::string_view Section, std::string_view Key,
                        std::string_view Default)
{
  const std::wstring section = Widen(Section), key = Widen(Key), fallback = Widen(Default);
  for (DWORD size = kReadBufferUnits;; size *= 2) {
    std::wstring buffer(size, L'\0');
    const DWORD length =
        GetPrivateProfileStringW(section.c_str(), key.c_str(), fallback.c_str(), buffer.data(), size, Path.c_str());
    // The profile API says "cut short" only by filling the buffer to size - 1: read again with more room.
    if (length + 1 >= size && size < kMaxReadUnits) continue;
    buffer.resize(length);
    return Narrow(buffer);
  }
}

// Section, key and value absent: the profile API drops its cached copy of the file, so the next read sees the disk.
void ForgetCached(const std::wstring& Path) { WritePrivateProfileStringW(nullptr, nullptr, nullptr, Path.c_str()); }

// The same file's name whatever path names it: its links followed, in the case the disk gives.
std::wstring FinalPath(const std::wstring& Path)
{
  const HANDLE file = CreateFileW(Path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::wstring name(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
  if (length >= name.size()) {
    name.resize(length + 1);
    length = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(file);
  if (length == 0 || length >= name.size()) return {};
  name.resize(length);
  // "\\?\C:\..." and "\\?\UNC\server\..." as the profile API and every other caller take them.
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + name.substr(7);
  if (name.rfind(L"\\\\?\\", 0) == 0) return name.substr(4);
  return name;
}

// The file's own path: a link followed to the file it names (Path itself, made absolute, when none is there yet).
std::filesystem::path ResolvedIniPath(const std::filesystem::path& Path)
{
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(Path, ec);
  const std::filesystem::path full = ec ? Path : absolute;
  if (const std::wstring file = FinalPath(full.wstring()); !file.empty()) return file;
  // Not there yet: the folder's own path and the name.
  if (const std::wstring folder = FinalPath(full.parent_path().wstring()); !folder.empty())
    return std::filesystem::path(folder) / full.filename();
  return full;
}

// The copy a write goes into before it replaces the file: beside it, on the same volume.
std::wstring CopyPath(const std::filesystem::path& File) { return File.wstring() + L".new"; }

void RemoveCopy(const std::wstring& Copy)
{
  ForgetCached(Copy);
  SetFileAttributesW(Copy.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(Copy.c_str());
}

// The replaced file's access list goes with its contents; the copy would otherwise take its folder's.
void CopyAccess(const std::wstring& From, const std::wstring& To)
{
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(From.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return;
  std::unique_ptr<void, decltype(&LocalFree)> held(descriptor, LocalFree);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!dacl || !GetSecurityDescriptorControl(descriptor, &control, &revision)) return;
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  std::wstring to = To;
  SetNamedSecurityInfoW(to.data(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
}

// The copy flushed to disk, then moved over the file in one step: a reader finds the old file or the new one.
bool ReplaceWithCopy(const std::wstring& Copy, const std::wstring& File)
{
  const HANDLE copy = CreateFileW(Copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (copy == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(copy) != FALSE;
  CloseHandle(copy);
  if (!flushed) return false;
  // Another program reading the file keeps it from being replaced (Wine: any open handle does) until it lets go,
  // which a reader does between two reads: tried again at once, then every millisecond, for as long as a writer waits.
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(kWriterWait.count());
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(Copy.c_str(), File.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_LOCK_VIOLATION) ||
        GetTickCount64() >= deadline)
      return false;
    if (attempt < 1000) SwitchToThread();
    else Sleep(1);
  }
}

// The mutex name of a file: one name per file, whatever path or letter case names it.
std::wstring LockName(const std::filesystem::path& File)
{
  std::wstring path = File.wstring();
  CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  uint64_t hash = 14695981039346656037ull;
  for (const wchar_t c : path) {
    hash ^= static_cast<uint16_t>(c);
    hash *= 1099511628211ull;
  }
  wchar_t hex[17];
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[i] = L"0123456789abcdef"[hash & 15];
  hex[16] = L'\0';
  return std::wstring(L"TavikDNSUpdater.ini-writer.") + hex;
}
}  // namespace

TIniFileLock::TIniFileLock(const std::filesystem::path& Path, std::chrono::milliseconds Wait)
    : Mutex_(CreateMutexW(nullptr, FALSE, LockName(ResolvedIniPath(Path)).c_str()))
{
  if (!Mutex_) return;
  // A holder that ended without letting go left the file whole: its copy had not replaced it yet.
  const DWORD waited = WaitForSingleObject(Mutex_, static_cast<DWORD>(Wait.count()));
  Locked_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  Busy_ = waited == WAIT_TIMEOUT;
}

TIniFileLock::~TIniFileLock()
{
  if (!Mutex_) return;
  if (Locked_) ReleaseMutex(Mutex_);
  CloseHandle(Mutex_);
}

void RemoveStaleIniCopy(const std::filesystem::path& Path)
{
  // A writer at work holds the lock and is not disturbed: its copy is not stale.
  const TIniFileLock lock(Path, std::chrono::milliseconds(0));
  if (!lock.Locked()) return;
  const std::wstring copy = CopyPath(ResolvedIniPath(Path));
  if (GetFileAttributesW(copy.c_str()) != INVALID_FILE_ATTRIBUTES) RemoveCopy(copy);
}

TIniFile::~TIniFile()
{
  // Lets the profile API flush its cached copy of the file.
  ForgetCached(Path_.wstring());
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const
{
  const std::wstring path = Path_.wstring();
  // A read error around any key is remembered, so a file locked mid-load is never written over with defaults.
  const TFileState before = Examine(path);
  if (!ReadableOrMissing(before)) ReadFailed_ = true;
  if (before == TFileState::TooLarge) return std::string(Default);
  std::string value = ProfileRead(path, Section, Key, Default);
  if (!ReadableOrMissing(Examine(path))) ReadFailed_ = true;
  return value;
}

bool TIniFile::ExistsButUnreadable() const
{
  if (ReadFailed_) return true;
  return !ReadableOrMissing(Examine(Path_.wstring()));
}

void TIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value)
{
  const std::string failure = "Unable to write to " + Narrow(std::filesystem::absolute(Path_).wstring());
  // One name for the file, links followed once: the lock, the copy and the replaced file all follow it.
  const std::filesystem::path file = ResolvedIniPath(Path_);
  // Another writer of the same file must not undo this key; a holder that never lets go is a failure.
  const TIniFileLock lock(file, kWriterWait);
  if (!lock.Locked()) throw std::runtime_error(failure);
  const std::wstring path = file.wstring();
  // Windows refuses a read-only file; Wine running as root would write it.
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  const bool exists = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes) != FALSE;
  if (exists && (attributes.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) throw std::runtime_error(failure);
  if (exists && ((static_cast<uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow) > kMaxIniFileBytes)
    throw std::runtime_error(IniTooLargeText(Path_));
  // Written into a copy that then replaces the file: no reader, and no end of the program midway, finds it
  // empty or in part, and the profile API keeps its own rules for what the file holds.
  const std::wstring copy = CopyPath(file);
  RemoveCopy(copy);
  if (exists && !CopyFileW(path.c_str(), copy.c_str(), FALSE)) throw std::runtime_error(failure);
  // As on Linux: CR, LF and NUL become blanks instead of cutting the value or breaking the file.
  const std::string line = IniOneLine(Value);
  const bool written =
      WritePrivateProfileStringW(Widen(Section).c_str(), Widen(Key).c_str(), Widen(line).c_str(), copy.c_str());
  ForgetCached(copy);
  if (written && exists) CopyAccess(path, copy);
  if (!written || !ReplaceWithCopy(copy, path)) {
    RemoveCopy(copy);
    throw std::runtime_error(failure);
  }
  // A value beyond the first read buffer must come back whole, or a later save would store it cut.
  if (Widen(line).size() > kIniMaxValueUnits && ProfileTrimmed(ReadString(Section, Key, "")) != ProfileTrimmed(line))
    throw std::runtime_error(failure);
}

TIniSnapshot::TIniSnapshot(std::filesystem::path Path, const std::filesystem::path& File)
    : Path_(std::move(Path)), File_(File.empty() ? Path_ : File)
{
  const TFileState state = Examine(File_.wstring());
  TooLarge_ = state == TFileState::TooLarge;
  Unreadable_ = state == TFileState::Unreadable;
}

std::string TIniSnapshot::ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const
{
  // A file too large is never parsed.
  if (TooLarge_) return std::string(Default);
  const std::wstring path = File_.wstring();
  std::string value = ProfileRead(path, Section, Key, Default);
  // A read error on the way is remembered, so a file locked mid-load is never written over with defaults.
  if (!ReadableOrMissing(Examine(path))) Unreadable_ = true;
  return value;
}

std::optional<std::string> TIniSnapshot::OwnerOnlyText() const
{
  if (TooLarge_) return std::nullopt;
  return ReadIfOnlyOwnerCanWrite(Path_);
}
