// The running executable's path on Linux, from /proc/self/exe without a "(deleted)" suffix.
#include "support/ExecutablePath.h"

#include <filesystem>
#include <string_view>
#include <system_error>

std::string WithoutDeletedSuffix(const std::string& Reported)
{
  static constexpr std::string_view kDeleted = " (deleted)";
  const bool suffixed = Reported.size() > kDeleted.size() &&
                        Reported.compare(Reported.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0;
  if (!suffixed) return Reported;
  std::error_code ec;
  // A file that really has that name is taken as it is.
  if (std::filesystem::exists(Reported, ec)) return Reported;
  return Reported.substr(0, Reported.size() - kDeleted.size());
}

std::string ExecutablePathAtStart()
{
  static const std::string path = [] {
    std::error_code ec;
    const std::filesystem::path link = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : WithoutDeletedSuffix(link.string());
  }();
  return path;
}
