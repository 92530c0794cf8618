// The held INI file on Linux: the file checked through one descriptor, the folder's writer lock held.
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
// Why the file at Path cannot be read as settings; empty when it can.
std::string CheckFile(const std::filesystem::path& Path)
{
  const std::string name = Path.string();
  // Non-blocking: a FIFO at the path must not hold the program.
  const int fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return "No settings file at " + name;
    return "Cannot read the settings file " + name + ": " + std::strerror(errno);
  }
  struct stat st {};
  std::string problem;
  if (fstat(fd, &st) != 0) {
    problem = "Cannot read the settings file " + name + ": " + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    problem = "The settings file " + name + " is a folder";
  } else if (!S_ISREG(st.st_mode)) {
    problem = "The settings file " + name + " is not a regular file";
  } else if (st.st_uid != geteuid()) {
    // Its token is not ours to send, nor its service host ours to trust.
    problem = "The settings file " + name + " belongs to another user";
  }
  close(fd);
  return problem;
}
}  // namespace

THeldIniFile::THeldIniFile(std::filesystem::path Path, std::chrono::milliseconds LockWait)
    : Path_(std::move(Path)), Impl_(std::make_unique<TImpl>())
{
  // Checked before the lock: a missing file or folder gets no lock file made beside it.
  Problem_ = CheckFile(Path_);
  if (!Problem_.empty()) return;
  Impl_->Lock.emplace(std::filesystem::absolute(Path_).parent_path(), LockWait);
  if (Impl_->Lock->Busy()) {
    Impl_->Lock.reset();
    Problem_ = "The settings file " + Path_.string() + " is locked by another program";
    return;
  }
  // A folder without room for the lock file has no writer to wait for either.
  if (!Impl_->Lock->Locked()) Impl_->Lock.reset();
  // Again under the lock: a writer may have replaced the file meanwhile.
  Problem_ = CheckFile(Path_);
}

THeldIniFile::~THeldIniFile() = default;

void THeldIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value) const
{
  if (!Problem_.empty() || !Impl_->Lock)
    throw std::runtime_error("Unable to write to " + std::filesystem::absolute(Path_).string());
  WriteIniStringLocked(Path_, Section, Key, Value);
}
