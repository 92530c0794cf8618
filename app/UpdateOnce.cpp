// The console program's one update: settings read and checked, a plain token protected in place, the exchange and its exit code.
#include "app/UpdateOnce.h"

#include <exception>
#include <optional>

#include "app/MainUnit.h"
#include "app/SettingsFile.h"
#include "support/HeldIniFile.h"
#include "support/IniFile.h"
#include "support/LogUtil.h"
#include "support/PathText.h"
#include "support/SecureWipe.h"
#include "support/TokenProtection.h"

namespace {
// No window here: the stored place is read and left as it is.
struct TNoWindow final : platform::IWindowPlacement {
  int Top() const override { return 0; }
  int Left() const override { return 0; }
  void SetTop(int) override {}
  void SetLeft(int) override {}
};

// The description as lines of their own: the service's texts break lines with CR LF.
std::string Lines(const std::string& Text)
{
  std::string lines;
  for (const char c : Text)
    if (c != '\r') lines += c;
  return lines + "\n";
}

TUpdateOnceResult NoSettings(std::string Why) { return {kExitNoSettings, {}, std::move(Why) + "\n"}; }
}  // namespace

int UpdateExitCode(const TUpdateResult& Outcome)
{
  if (Outcome.Successful) return kExitUpdated;
  if (Outcome.Retryable) return kExitFailed;
  // A name the service cannot take never left: the settings are at fault, not the service.
  if (Outcome.InvalidDomain) return kExitNoSettings;
  return kExitRefused;
}

std::filesystem::path TraySettingsFile(const std::filesystem::path& Program)
{
  // The tray program's own name picks the file, as the tray program's own path would.
  return SettingsFilePath(Program.parent_path() / PathFromUtf8("TavikDNSUpdater" + PathToUtf8(Program.extension())));
}

namespace {
// Reads the settings into the settings variables while the file is held, and protects a token found in
// the clear; a result when the run ends here. Warnings collects what standard error should say besides.
std::optional<TUpdateOnceResult> ReadHeldSettings(const TUpdateOnceOptions& Options, std::string& Warnings)
{
  const std::filesystem::path& path = Options.SettingsFile;
  const std::string name = PathToUtf8(path);
  const THeldIniFile held(path, Options.LockWait);
  if (!held.Problem().empty()) return NoSettings(held.Problem());

  SetLogFile(Options.LogFile);
  Log("Update from the command line.");
  TNoWindow window;
  TSettingsFileState found;
  // One read, of the file held: the same file the lock stands beside and a token protected here goes to.
  ReadSettingsFile(TIniSnapshot(path, held.File()), window, found);
  if (found.TooLarge) {
    Log("- The settings file is too large; no update sent.");
    return NoSettings(IniTooLargeText(path));
  }
  if (found.Unreadable) {
    Log("- The settings file cannot be read; no update sent.");
    return NoSettings("Cannot read the settings file " + name);
  }
  if (found.KeptToken) {
    Log("- The token cannot be unprotected for this user; no update sent.");
    // A key that is there but refused: a token typed again is saved under a new one.
    if (const std::string key = TokenKeyProblem(); !key.empty())
      return NoSettings(key + ", so the token in " + name +
                        " cannot be used; enter the token again in the settings window, whose Save makes a new key");
    return NoSettings("The token in " + name +
                      " cannot be unprotected for this user; enter it again in the settings window");
  }
  if (found.TokenInClear) {
    try {
      held.WriteString("User", "Token", ProtectToken(Token));
      Log("- Token protected in the settings file.");
    } catch (const std::exception& e) {
      Log(std::string("- Token left in the clear: ") + e.what());
      Warnings = "The token in " + name + " stays in the clear: " + e.what() + "\n";
    }
  }
  return std::nullopt;
}
}  // namespace

TUpdateOnceResult UpdateOnce(const TUpdateOnceOptions& Options)
{
  TUpdateOnceResult result;
  // The file is let go before the exchange: the tray program's writes never wait for the service.
  if (std::optional<TUpdateOnceResult> ended = ReadHeldSettings(Options, result.Errors)) return *ended;

  Log("Performing update from the command line.");
  const TUpdateResult outcome = UpdateAsSet(Domain, Token, UpdateIPv6);
  SecureWipe(Token);
  result.ExitCode = UpdateExitCode(outcome);
  // A change whose reply named no address still is one.
  const std::string text = Lines(IfEmpty(outcome.Description, "Updated."));
  if (result.ExitCode == kExitUpdated)
    result.Output = text;
  else
    result.Errors += text;
  return result;
}
