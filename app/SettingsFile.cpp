// The settings file: where it lives, the settings variables read from it and written to it, and the service override.
#include "app/SettingsFile.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/MainUnit.h"
#include "support/FileUtil.h"
#include "support/IniFile.h"
#include "support/LogUtil.h"
#include "support/PathText.h"
#include "support/TokenProtection.h"
#include "update/ServiceEndpoint.h"
#include "update/TlsStream.h"

namespace {
constexpr char kTokenMask[] = "********";
// A default no file holds: it tells a missing key from any value.
constexpr char kAbsent[] = "\x01";

std::string WriteFailure(const std::filesystem::path& IniPath)
{
  return "Unable to write to " + PathToUtf8(std::filesystem::absolute(IniPath));
}

// A whole number of seconds from 1 to Most in the [Service] section; nullopt for anything else.
std::optional<int> ShortSeconds(std::string_view Contents, std::string_view Key, int Most)
{
  const std::string seconds = FindIniValue(Contents, "Service", Key).value_or("");
  if (seconds.empty() || seconds.size() > 2 ||
      !std::all_of(seconds.begin(), seconds.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int value = std::stoi(seconds);
  if (value < 1 || value > Most) return std::nullopt;
  return value;
}

// The executable's file name with everything from its last "." replaced by ".ini".
std::string IniFileName(const std::filesystem::path& ExePath)
{
  std::string name = PathToUtf8(ExePath.filename());
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name + ".ini";
}
}  // namespace

std::filesystem::path SettingsFilePath(const std::filesystem::path& ExePath)
{
  const std::string name = IniFileName(ExePath);
  std::filesystem::path beside = ExePath.parent_path() / PathFromUtf8(name);
#ifdef _WIN32
  return beside;
#else
  std::error_code ec;
  // A file already beside the executable means portable use.
  if (std::filesystem::is_regular_file(beside, ec)) return beside;
  return XdgConfigHome() / "TavikDNSUpdater" / PathFromUtf8(name);
#endif
}

void ReadSettingsFile(const std::filesystem::path& IniPath, platform::IWindowPlacement& Window,
                      TSettingsFileState& Found)
{
  ReadSettingsFile(TIniSnapshot(IniPath), Window, Found);
}

void ReadSettingsFile(const TIniSnapshot& ini, platform::IWindowPlacement& Window, TSettingsFileState& Found)
{
  Log("Reading settings from INI-file...");
#ifdef _WIN32
  // A copy left by a write that was cut short goes at the next start.
  RemoveStaleIniCopy(ini.FileName());
#else
  // A key half made by a process killed at its first token goes at the next start.
  RemoveStaleTokenKeyTemporaries();
#endif
  Found = TSettingsFileState{.Path = ini.FileName(),
                             .Unreadable = ini.ExistsButUnreadable(),
                             .TooLarge = ini.TooLarge(),
                             .TokenInClear = false,
                             .KeptToken = {},
                             .Top = {},
                             .Left = {}};
  if (Found.TooLarge) Log("- The settings file is too large; nothing read.");
  // An edge the file holds: INT_MIN is a value it may hold too, so a second stand-in tells it from none.
  const auto edge = [&ini](const char* Key) -> std::optional<int> {
    const int value = ini.ReadInteger("Window", Key, INT_MIN);
    if (value != INT_MIN || ini.ReadInteger("Window", Key, 0) == INT_MIN) return value;
    return std::nullopt;
  };
  Found.Top = edge("Top");
  Found.Left = edge("Left");
  Window.SetTop(Found.Top.value_or(Window.Top()));
  Window.SetLeft(Found.Left.value_or(Window.Left()));
  Domain = ini.ReadString("User", "Domain", "");
  const std::string stored = ini.ReadString("User", "Token", "");
  // A value that does not unprotect (typed by hand, another user's) is the token as it stands.
  const std::optional<std::string> unprotected = UnprotectToken(stored);
  Token = unprotected.value_or(stored);
  if (!unprotected && IsProtectedTokenForm(stored)) Found.KeptToken = stored;
  Found.TokenInClear = !unprotected && !stored.empty() && !Found.KeptToken;
  UpdateNotificationsEnabled = ini.ReadBool("Settings", "UpdateNotificationsEnabled", false);
  UpdateInterval = ini.ReadInteger("Settings", "UpdateInterval", -1);
  UpdateOnNetworkChange = ini.ReadBool("Settings", "UpdateOnNetworkChange", false);
  UpdateIPv6 = ini.ReadBool("Settings", "UpdateIPv6", false);
  RetryFailedUpdates = ini.ReadBool("Settings", "RetryFailedUpdates", false);
  LastUpdate.Time = ini.ReadInteger("LastUpdate", "Time", 0);
  LastUpdate.Date = ini.ReadInteger("LastUpdate", "Date", 0);
  // The override receives the token: only a file nobody else can write may set it, read as it was checked.
  if (const std::optional<std::string> checked = ini.OwnerOnlyText()) {
    const std::optional<std::string> host = FindIniValue(*checked, "Service", "Host");
    if (const auto endpoint = ParseServiceEndpoint(host.value_or(""))) SetServiceEndpoint(*endpoint);
    // Lets a test see a retry without waiting a minute; only shorter waits are taken.
    if (const std::optional<int> value = ShortSeconds(*checked, "FirstRetrySeconds", 60))
      FirstRetryWaitMSecs = static_cast<uint64_t>(*value) * 1000;
    // Lets a test see a stalled service given up without waiting half a minute; only shorter waits are taken.
    if (const std::optional<int> value = ShortSeconds(*checked, "WaitSeconds", 30))
      SetTlsWaitLimitForTests(std::chrono::seconds(*value));
  }
  // A read error on the way counts as much as one at the start.
  if (!Found.Unreadable) Found.Unreadable = ini.ExistsButUnreadable();

  Log("- Domain  : " + IfEmpty(Domain, "Not set"));
  Log(std::string("- Token   : ") + (Token.empty() ? "Not set" : kTokenMask));
  Log(std::string("- Notify  : ") + (UpdateNotificationsEnabled ? "-1" : "0"));
  Log("- Interval: " + std::to_string(UpdateInterval));
  Log("- Updated : " + IfEmpty(TimeStampToText(LastUpdate), "Unknown"));
}

void WriteSettingsFile(const std::filesystem::path& IniPath, const platform::IWindowPlacement& Window,
                       const TSettingsFileState& Found)
{
  Log("Writing settings to INI-file.");
  const bool sameFile = Found.Path == IniPath;
  if (sameFile && Found.TooLarge) throw std::runtime_error(IniTooLargeText(IniPath));
  if (sameFile && Found.Unreadable) throw std::runtime_error(WriteFailure(IniPath));
  TIniFile ini(IniPath);
  if (Window.PositionKnown()) {
    // A window never shown has no place of its own: a desktop's adjustments are not the user's choice.
    const bool asRead = sameFile && !Found.WindowShown;
    ini.WriteInteger("Window", "Top", asRead && Found.Top ? *Found.Top : Window.Top());
    ini.WriteInteger("Window", "Left", asRead && Found.Left ? *Found.Left : Window.Left());
  }
  ini.WriteInteger("Settings", "UpdateInterval", UpdateInterval);
  ini.WriteBool("Settings", "UpdateNotificationsEnabled", UpdateNotificationsEnabled);
  // A file of someone who never switched the option on stays as it always was.
  if (UpdateOnNetworkChange || ini.ReadString("Settings", "UpdateOnNetworkChange", kAbsent) != kAbsent)
    ini.WriteBool("Settings", "UpdateOnNetworkChange", UpdateOnNetworkChange);
  if (UpdateIPv6 || ini.ReadString("Settings", "UpdateIPv6", kAbsent) != kAbsent)
    ini.WriteBool("Settings", "UpdateIPv6", UpdateIPv6);
  if (RetryFailedUpdates || ini.ReadString("Settings", "RetryFailedUpdates", kAbsent) != kAbsent)
    ini.WriteBool("Settings", "RetryFailedUpdates", RetryFailedUpdates);
  ini.WriteString("User", "Domain", Domain);
  std::string stored;
  if (sameFile && Found.KeptToken && Token == *Found.KeptToken) {
    // Protecting it again under a new key would lose the real token for good.
    stored = *Found.KeptToken;
  } else if (!Token.empty()) {
    try {
      stored = ProtectToken(Token);
    } catch (const TTokenKeyRefused&) {
      // The key's own problem, named: the settings file is not at fault.
      throw;
    } catch (const std::exception&) {
      // Never fall back to the token in the clear.
      throw std::runtime_error(WriteFailure(IniPath));
    }
  }
  ini.WriteString("User", "Token", stored);
  ini.WriteInteger("LastUpdate", "Time", LastUpdate.Time);
  ini.WriteInteger("LastUpdate", "Date", LastUpdate.Date);
}
