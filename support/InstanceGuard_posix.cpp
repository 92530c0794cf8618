// One running copy per session on Linux: the instance folder, and a lock on a file in it held while the process runs.
#include "support/InstanceGuard.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/FileUtil.h"

// The session's runtime folder; without one a private folder in the user's own cache folder,
// where no other user can plant anything first.
bool InstanceFolder(std::string& Folder, int& Error)
{
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    Folder = runtime;
    return true;
  }
  const std::filesystem::path folder = XdgCacheHome() / "TavikDNSUpdater";
  Folder = folder.string();
  if (!CreateFolders(folder, 0700)) {
    Error = errno ? errno : ENOTDIR;
    return false;
  }
  struct stat st {};
  if (lstat(Folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    Error = EACCES;
    return false;
  }
  if ((st.st_mode & 077) != 0 && chmod(Folder.c_str(), 0700) != 0) {
    Error = errno;
    return false;
  }
  return true;
}

TInstanceGuard AcquireInstanceGuard(const char* Name)
{
  TInstanceGuard guard;
  std::string folder;
  int error = 0;
  if (!InstanceFolder(folder, error)) {
    guard.ErrorCode = static_cast<uint32_t>(error);
    guard.Path = folder;
    return guard;
  }
  const std::string path = folder + "/" + Name;
  guard.Path = path;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    guard.ErrorCode = static_cast<uint32_t>(errno);
    return guard;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int lockError = errno;
    close(fd);
    if (lockError == EWOULDBLOCK) {
      guard.State = TGuardState::AlreadyRunning;
    } else {
      guard.ErrorCode = static_cast<uint32_t>(lockError);
    }
    return guard;
  }
  // The descriptor stays open on purpose: the lock lives as long as the process.
  guard.State = TGuardState::Acquired;
  return guard;
}
