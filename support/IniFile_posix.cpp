// The INI file on Linux: each read looks at the whole file, each write replaces it atomically under a folder lock.
#include "support/IniFile.h"

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "support/FileUtil.h"

TIniFile::~TIniFile() = default;

std::string TIniFile::ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const
{
  bool missing = false;
  const std::optional<std::string> contents = ReadWholeFile(Path_, &missing);
  if (!contents && !missing) ReadFailed_ = true;
  std::optional<std::string> value;
  if (contents) value = FindIniValue(*contents, Section, Key);
  // Whole, however long: a cut protected token would be lost at the next write.
  return std::string(value ? *value : Default);
}

bool TIniFile::ExistsButUnreadable() const
{
  if (ReadFailed_) return true;
  bool missing = false;
  return !ReadWholeFile(Path_, &missing) && !missing;
}

void TIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value)
{
  const std::string failure = "Unable to write to " + std::filesystem::absolute(Path_).string();
  const std::filesystem::path folder = std::filesystem::absolute(Path_).parent_path();
  if (!CreateFolders(folder, 0700)) throw std::runtime_error(failure);
  // Another instance writing the same file must not undo this key; a holder that never lets go is a failure.
  const TFolderLock lock(folder);
  if (!lock.Locked()) throw std::runtime_error(failure);
  WriteIniStringLocked(Path_, Section, Key, Value);
}

void WriteIniStringLocked(const std::filesystem::path& Path, std::string_view Section, std::string_view Key,
                          std::string_view Value)
{
  const std::string failure = "Unable to write to " + std::filesystem::absolute(Path).string();
  RemoveStaleTemporaries(Path);
  std::error_code ec;
  std::string contents;
  if (std::filesystem::exists(Path, ec)) {
    // A file made read-only stays as it is, as on Windows; also for root, who could write it anyway.
    struct stat st {};
    if (stat(Path.c_str(), &st) != 0 || (st.st_mode & 0222) == 0 || access(Path.c_str(), W_OK) != 0)
      throw std::runtime_error(failure);
    std::optional<std::string> old = ReadWholeFile(Path);
    // Writing over a file we cannot read would lose its other lines.
    if (!old) throw std::runtime_error(failure);
    contents = std::move(*old);
  } else if (ec && ec != std::errc::no_such_file_or_directory) {
    throw std::runtime_error(failure);
  }
  try {
    WriteFileAtomically(Path, SetIniValue(contents, Section, Key, Value), 0600);
  } catch (const std::system_error&) {
    throw std::runtime_error(failure);
  }
}
