// On Linux: a file read only when nobody but the user can change it or its folder.
#include "support/FileAccess.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<std::string> ReadIfOnlyOwnerCanWrite(const std::filesystem::path& Path)
{
  // Another writer of the folder could swap the file for one of its own between a check and a read.
  struct stat folder {};
  const std::filesystem::path parent = Path.parent_path().empty() ? "." : Path.parent_path();
  if (stat(parent.c_str(), &folder) != 0 || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
      (folder.st_uid != geteuid() && folder.st_uid != 0))
    return std::nullopt;
  const int fd = open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> contents;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
      (info.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
    contents.emplace();
    char buffer[16384];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        contents.reset();
        break;
      }
      if (n == 0) break;
      contents->append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return contents;
}
