// Starting with Windows: a value in the current user's Run key.
#include "support/RegistryAutoStart.h"

#include <windows.h>

#include <stdexcept>

#include "support/IffHelpers.h"
#include "support/LogUtil.h"
#include "support/WinText.h"

namespace {
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run key of the current user, opened (never created) for all access; closed on every path.
class TRunKey {
 public:
  TRunKey()
  {
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_ALL_ACCESS, &Key_) != ERROR_SUCCESS) Key_ = nullptr;
  }
  ~TRunKey()
  {
    if (Key_) RegCloseKey(Key_);
  }
  TRunKey(const TRunKey&) = delete;
  TRunKey& operator=(const TRunKey&) = delete;
  HKEY Get() const { return Key_; }

 private:
  HKEY Key_ = nullptr;
};
}  // namespace

// Windows keeps the entry in the registry: no folder is involved.
std::filesystem::path AutoStartFolder() { return {}; }

void SetAutoStart(const std::string& ExePath, const std::string& ValueName, bool Enable,
                  const std::filesystem::path& /*Folder*/)
{
  Log("About to change AutoStart key...");
  const TRunKey key;
  if (!key.Get()) {
    Log("- Failed to access registry!");
    return;
  }
  const std::wstring name = Widen(ValueName);
  if (Enable) {
    Log("- Writing AutoStart key: " + ValueName);
    // Quoted so that a path with blanks runs exactly that file.
    const std::wstring data = L"\"" + Widen(ExePath) + L"\"";
    const DWORD size = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    if (RegSetValueExW(key.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), size) !=
        ERROR_SUCCESS)
      throw std::runtime_error("Failed to set data for '" + ValueName + "'");
  } else {
    Log("- Deleting AutoStart key: " + ValueName);
    RegDeleteValueW(key.Get(), name.c_str());  // a missing value is no error
  }
}

bool IsAutoStartEnabled(const std::string& ValueName, const std::filesystem::path& /*Folder*/)
{
  Log("Reading AutoStart setting...");
  bool enabled = false;
  const TRunKey key;
  if (!key.Get()) {
    Log("- Failed to access registry!");
    return enabled;
  }
  enabled = RegQueryValueExW(key.Get(), Widen(ValueName).c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  Log("- AutoStart is: " + Iff(enabled, "Enabled", "Disabled"));
  return enabled;
}
