// The console program's one update: settings read and checked, a plain token protected in place, the exchange and its exit code.
#include "app/UpdateOnce.h"

#include <exception>
#include <optional>

#include "app/MainUnit.h"
#include "app/SettingsFile.h"
#include "platform/AppTitle.h"
#include "support/HeldIniFile.h"
#include "support/IniFile.h"
#include "support/LogUtil.h"
#include "support/PathText.h"
#include "support/SecureWipe.h"
#include "support/TerminalText.h"
#include "support/TokenProtection.h"
#include "update/UpdateCause.h"

namespace {
// No window here: the stored place is read and left as it is.
struct TNoWindow final : platform::IWindowPlacement {
  int Top() const override { return 0; }
  int Left() const override { return 0; }
  void SetTop(int) override {}
  void SetLeft(int) override {}
};

TUpdateOnceResult NoSettings(std::string Why) { return {kExitNoSettings, {}, std::move(Why) + "\n"}; }

// The line for a domain or a token left empty in File; empty when both are set.
std::string MissingSettings(const std::string& File)
{
  const std::string where = " in the settings window of " + std::string(kApplicationTitle) + ", or as ";
  if (Domain.empty() && Token.empty())
    return "No domain and no token are set in " + File + ": enter them" + where + "Domain= and Token= under [User]";
  if (Domain.empty()) return "No domain is set in " + File + ": enter it" + where + "Domain= under [User]";
  if (Token.empty()) return "No token is set in " + File + ": enter it" + where + "Token= under [User]";
  return {};
}

// The addresses the service reported, IPv4 first.
std::string ReportedAddresses(const TTavikResponse& Response)
{
  std::string addresses = Response.IPv4Exist ? Response.IPv4 : "";
  if (Response.IPv6Exist) addresses += (addresses.empty() ? "" : ", ") + Response.IPv6;
  return addresses;
}

// The outcome as the one line the console shows.
std::string OutcomeLine(const TUpdateResult& Outcome)
{
  if (!Outcome.Successful) return FailureLine(Outcome);
  // A change whose reply named no address still is one.
  if (Outcome.Result.DidUpdate) return IfEmpty(Outcome.Description, "Updated.");
  const std::string addresses = ReportedAddresses(Outcome.Result);
  return addresses.empty() ? "No update needed." : "No update needed (" + addresses + ").";
}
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
  // Checked before a plain token is protected: a file that cannot be used is not written.
  if (const std::string missing = MissingSettings(name); !missing.empty()) {
    Log("- The domain or the token is not set; no update sent.");
    return NoSettings(missing);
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

namespace {
TUpdateOnceResult RunUpdateOnce(const TUpdateOnceOptions& Options)
{
  TUpdateOnceResult result;
  // The file is let go before the exchange: the tray program's writes never wait for the service.
  if (std::optional<TUpdateOnceResult> ended = ReadHeldSettings(Options, result.Errors)) return *ended;

  Log("Performing update from the command line.");
  const TUpdateResult outcome = UpdateAsSet(Domain, Token, UpdateIPv6);
  result.ExitCode = UpdateExitCode(outcome);
  (result.ExitCode == kExitUpdated ? result.Output : result.Errors) += OutcomeLine(outcome) + "\n";
  return result;
}
}  // namespace

TUpdateOnceResult UpdateOnce(const TUpdateOnceOptions& Options)
{
  TUpdateOnceResult result = RunUpdateOnce(Options);
  SecureWipe(Token);
  // The service's words, a path or an error text could carry escape sequences meant for the terminal.
  result.Output = TerminalText(result.Output);
  result.Errors = TerminalText(result.Errors);
  return result;
}
