// The log file on Linux: where it lives, and appending to it with its rotation.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/FileUtil.h"
#include "support/LogUtil.h"

namespace {

// The user's own regular file at Path, never through a link; -1 for anything else.
int OpenLog(const std::filesystem::path& Path)
{
  // Non-blocking: a FIFO put at that path must not hold the program.
  const int fd = open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int Fd, std::string_view Text)
{
  while (!Text.empty()) {
    const ssize_t n = write(Fd, Text.data(), Text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    Text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::filesystem::path LogFilePath(const std::filesystem::path& /*SettingsFile*/)
{
  return XdgStateHome() / "TavikDNSUpdater" / "TavikDNSUpdater.log";
}

bool AppendToLogFile(const std::filesystem::path& Path, std::string_view Text) noexcept
{
  try {
    if (!CreateFolders(Path.parent_path(), 0700)) return false;
    int fd = OpenLog(Path);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) >= kLogFileLimit) {
      std::filesystem::path old = Path;
      old += ".1";
      std::filesystem::path older = Path;
      older += ".2";
      // A ".1" that cannot move on is replaced: the newest hours matter most.
      rename(old.c_str(), older.c_str());
      if (rename(Path.c_str(), old.c_str()) == 0) {
        close(fd);
        fd = OpenLog(Path);
        if (fd < 0) return false;
      } else if (ftruncate(fd, 0) != 0) {
        // No room for the old part: the log starts again rather than grow without bound.
        close(fd);
        return false;
      }
    }
    const bool written = WriteAll(fd, Text);
    close(fd);
    return written;
  } catch (...) {
    return false;
  }
}
