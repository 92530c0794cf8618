#include "support/InstanceGuard.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The session's runtime folder; a private per-user folder when the session has none.
bool InstanceFolder(std::string& Folder, int& Error)
{
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    Folder = runtime;
    return true;
  }
  const char* tmp = std::getenv("TMPDIR");
  Folder = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/TavikDNSUpdater-" + std::to_string(getuid());
  if (mkdir(Folder.c_str(), 0700) != 0 && errno != EEXIST) {
    Error = errno;
    return false;
  }
  struct stat st {};
  // Refuse a folder someone else planted in the shared temporary folder.
  if (lstat(Folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    Error = EACCES;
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
    return guard;
  }
  const std::string path = folder + "/" + Name;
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
