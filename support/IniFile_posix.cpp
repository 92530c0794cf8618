// The INI file on Linux: each read looks at the whole file, each write replaces it atomically under a folder lock.
#include "support/IniFile.h"

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "support/FileAccess.h"
#include "support/FileUtil.h"

TIniFile::~TIniFile() = default;

std::string TIniFile::ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const
{
  const TFileContents file = ReadFileUpTo(Path_, kMaxIniFileBytes);
  if (file.State != TFileContents::TState::Read && file.State != TFileContents::TState::Missing) ReadFailed_ = true;
  std::optional<std::string> value;
  if (file.State == TFileContents::TState::Read) value = FindIniValue(file.Contents, Section, Key);
  // Whole, however long: a cut protected token would be lost at the next write.
  return std::string(value ? *value : Default);
}

bool TIniFile::ExistsButUnreadable() const
{
  if (ReadFailed_) return true;
  const TFileContents::TState state = ReadFileUpTo(Path_, kMaxIniFileBytes).State;
  return state != TFileContents::TState::Read && state != TFileContents::TState::Missing;
}

void TIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value)
{
  const std::string failure = "Unable to write to " + std::filesystem::absolute(Path_).string();
  // One name for the file, links followed once: every path to it shares the lock beside the file replaced.
  const std::filesystem::path file = ResolvedFilePath(Path_);
  const std::filesystem::path folder = file.parent_path();
  if (!CreateFolders(folder, 0700)) throw std::runtime_error(failure);
  // Another instance writing the same file must not undo this key; a holder that never lets go is a failure.
  const TFolderLock lock(folder);
  if (!lock.Locked()) throw std::runtime_error(failure);
  WriteIniStringLocked(Path_, file, Section, Key, Value);
}

void WriteIniStringLocked(const std::filesystem::path& Path, const std::filesystem::path& File,
                          std::string_view Section, std::string_view Key, std::string_view Value)
{
  const std::string failure = "Unable to write to " + std::filesystem::absolute(Path).string();
  RemoveStaleTemporaries(File);
  std::error_code ec;
  std::string contents;
  if (std::filesystem::exists(File, ec)) {
    // A file made read-only stays as it is, as on Windows; also for root, who could write it anyway.
    struct stat st {};
    if (stat(File.c_str(), &st) != 0 || (st.st_mode & 0222) == 0 || access(File.c_str(), W_OK) != 0)
      throw std::runtime_error(failure);
    TFileContents old = ReadFileUpTo(File, kMaxIniFileBytes);
    if (old.State == TFileContents::TState::TooLarge) throw std::runtime_error(IniTooLargeText(Path));
    // Writing over a file we cannot read would lose its other lines.
    if (old.State != TFileContents::TState::Read) throw std::runtime_error(failure);
    contents = std::move(old.Contents);
  } else if (ec && ec != std::errc::no_such_file_or_directory) {
    throw std::runtime_error(failure);
  }
  try {
    WriteFileAtomically(File, SetIniValue(contents, Section, Key, Value), 0600);
  } catch (const std::system_error&) {
    throw std::runtime_error(failure);
  }
}

TIniSnapshot::TIniSnapshot(std::filesystem::path Path, const std::filesystem::path& File) : Path_(std::move(Path))
{
  TFileContents file = ReadFileUpTo(File.empty() ? Path_ : File, kMaxIniFileBytes);
  TooLarge_ = file.State == TFileContents::TState::TooLarge;
  Unreadable_ = file.State == TFileContents::TState::Unreadable;
  if (file.State != TFileContents::TState::Read) return;
  Contents_ = std::move(file.Contents);
  OwnerOnly_ = OnlyOwnerCanWrite(Path_, file.Status);
}

std::string TIniSnapshot::ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const
{
  const std::optional<std::string> value = FindIniValue(Contents_, Section, Key);
  return value ? *value : std::string(Default);
}

std::optional<std::string> TIniSnapshot::OwnerOnlyText() const
{
  if (!OwnerOnly_) return std::nullopt;
  return Contents_;
}
