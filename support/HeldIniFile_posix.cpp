// The held INI file on Linux: its link followed once, the file checked through one descriptor, its writers' lock held.
#include "support/HeldIniFile.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/FileUtil.h"
#include "support/IniFile.h"

struct THeldIniFile::TImpl {
  std::optional<TFolderLock> Lock;
};

namespace {
// Why File, named Name, cannot be read as settings; empty when it can.
std::string CheckFile(const std::filesystem::path& File, const std::string& Name)
{
  // Non-blocking: a FIFO at the path must not hold the program.
  const int fd = open(File.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return "No settings file at " + Name;
    return "Cannot read the settings file " + Name + ": " + std::strerror(errno);
  }
  struct stat st {};
  std::string problem;
  if (fstat(fd, &st) != 0) {
    problem = "Cannot read the settings file " + Name + ": " + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    problem = "The settings file " + Name + " is a folder";
  } else if (!S_ISREG(st.st_mode)) {
    problem = "The settings file " + Name + " is not a regular file";
  } else if (st.st_uid != geteuid()) {
    // Its token is not ours to send, nor its service host ours to trust.
    problem = "The settings file " + Name + " belongs to another user";
  } else if (static_cast<uintmax_t>(st.st_size) > kMaxIniFileBytes) {
    // Told before the lock: a huge file never holds the tray program's writes.
    problem = IniTooLargeText(Name);
  }
  close(fd);
  return problem;
}
}  // namespace

THeldIniFile::THeldIniFile(std::filesystem::path Path, std::chrono::milliseconds LockWait)
    : Path_(std::move(Path)), File_(ResolvedFilePath(Path_)), Impl_(std::make_unique<TImpl>())
{
  const std::string name = Path_.string();
  // Checked before the lock: a missing file or folder gets no lock file made beside it.
  Problem_ = CheckFile(File_, name);
  if (!Problem_.empty()) return;
  // Beside the file itself, not beside a link to it: the tray program takes the same lock.
  Impl_->Lock.emplace(File_.parent_path(), LockWait);
  if (Impl_->Lock->Busy()) {
    Impl_->Lock.reset();
    Problem_ = "The settings file " + name + " is locked by another program";
    return;
  }
  // A folder without room for the lock file has no writer to wait for either.
  if (!Impl_->Lock->Locked()) Impl_->Lock.reset();
  // Again under the lock: a writer may have replaced the file meanwhile.
  Problem_ = CheckFile(File_, name);
}

THeldIniFile::~THeldIniFile() = default;

void THeldIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value) const
{
  if (!Problem_.empty() || !Impl_->Lock)
    throw std::runtime_error("Unable to write to " + std::filesystem::absolute(Path_).string());
  WriteIniStringLocked(Path_, File_, Section, Key, Value);
}
