#include "support/FileAccess.h"

#include <sys/stat.h>
#include <unistd.h>

bool OnlyOwnerCanWrite(const std::filesystem::path& Path)
{
  struct stat info {};
  if (stat(Path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
