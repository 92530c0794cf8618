// Starting at login on Linux: a desktop entry in the user's autostart folder.
#include "support/RegistryAutoStart.h"

#include <cerrno>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/FileUtil.h"
#include "support/IffHelpers.h"
#include "support/LogUtil.h"

namespace {
// The entry's file, or empty for a name that would leave the folder.
std::filesystem::path EntryPath(const std::filesystem::path& Folder, const std::string& ValueName)
{
  if (ValueName.empty() || ValueName.find('/') != std::string::npos || ValueName.find('\0') != std::string::npos)
    return {};
  return Folder / (ValueName + ".desktop");
}

bool CanOpenFolder(const std::filesystem::path& Folder)
{
  const int fd = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The string-level escapes every value of a desktop entry takes.
std::string EscapeValue(std::string_view Text)
{
  std::string out;
  for (const char c : Text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}
}  // namespace

std::string QuoteExecArgument(std::string_view Argument)
{
  std::string out = "\"";
  for (const char c : Argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    // A lone "%" would be read as a field code.
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return EscapeValue(out);
}

std::filesystem::path AutoStartFolder() { return XdgConfigHome() / "autostart"; }

void SetAutoStart(const std::string& ExePath, const std::string& ValueName, bool Enable,
                  const std::filesystem::path& Folder)
{
  Log("About to change AutoStart key...");
  if (!CreateFolders(Folder, 0700) || !CanOpenFolder(Folder)) {
    Log("- Failed to access registry!");
    return;
  }
  const std::filesystem::path entry = EntryPath(Folder, ValueName);
  if (Enable) {
    Log("- Writing AutoStart key: " + ValueName);
    // The installed desktop entry's icon and comment (from resources/ at build time), escaped there already.
    // TryExec: an entry left behind by an uninstall is skipped instead of starting a program that is gone.
    const std::string contents = "[Desktop Entry]\nType=Application\nName=" + EscapeValue(ValueName) +
                                 "\nComment=" TAVIK_DESKTOP_COMMENT "\nIcon=" TAVIK_APP_ID
                                 "\nTryExec=" + EscapeValue(ExePath) + "\nExec=" + QuoteExecArgument(ExePath) + "\n";
    try {
      if (entry.empty()) throw std::invalid_argument("entry name");
      WriteFileAtomically(entry, contents, 0644);
    } catch (const std::exception&) {
      throw std::runtime_error("Failed to set data for '" + ValueName + "'");
    }
  } else {
    Log("- Deleting AutoStart key: " + ValueName);
    if (!entry.empty()) unlink(entry.c_str());
  }
}

bool IsAutoStartEnabled(const std::string& ValueName, const std::filesystem::path& Folder)
{
  Log("Reading AutoStart setting...");
  struct stat st {};
  // A folder that is not there yet simply holds no entry; reading creates nothing.
  const bool missing = stat(Folder.c_str(), &st) != 0 && errno == ENOENT;
  if (!missing && !CanOpenFolder(Folder)) {
    Log("- Failed to access registry!");
    return false;
  }
  const std::filesystem::path entry = EntryPath(Folder, ValueName);
  const bool enabled = !missing && !entry.empty() && lstat(entry.c_str(), &st) == 0;
  Log("- AutoStart is: " + Iff(enabled, "Enabled", "Disabled"));
  return enabled;
}
