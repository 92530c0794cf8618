// On Linux: a file read only when nobody but the user can change it or its folder.
#include "support/FileAccess.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Another writer of the folder could swap the file for one of its own between a check and a read.
bool FolderHasNoOtherWriter(const std::filesystem::path& Path)
{
  struct stat folder {};
  const std::filesystem::path parent = Path.parent_path().empty() ? "." : Path.parent_path();
  return stat(parent.c_str(), &folder) == 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
         (folder.st_uid == geteuid() || folder.st_uid == 0);
}

bool OwnFileNobodyElseWrites(const struct stat& File)
{
  return S_ISREG(File.st_mode) && File.st_uid == geteuid() && (File.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
}  // namespace

std::optional<std::string> ReadIfOnlyOwnerCanWrite(const std::filesystem::path& Path)
{
  if (!FolderHasNoOtherWriter(Path)) return std::nullopt;
  const int fd = open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> contents;
  if (fstat(fd, &info) == 0 && OwnFileNobodyElseWrites(info)) {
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

bool OnlyOwnerCanWrite(const std::filesystem::path& Path, const struct stat& Opened)
{
  // The name itself is no link, and still names the file that was read.
  struct stat named {};
  if (lstat(Path.c_str(), &named) != 0 || S_ISLNK(named.st_mode) || named.st_dev != Opened.st_dev ||
      named.st_ino != Opened.st_ino)
    return false;
  return FolderHasNoOtherWriter(Path) && OwnFileNobodyElseWrites(Opened);
}
