// The command line read for what a start asks, and the version and help texts.
#include "app/CommandLine.h"

#include <utility>

#include "TavikVersion.h"
#include "app/MainUnit.h"

TCommand ParseCommandLine(const std::vector<std::string>& Args)
{
  for (const std::string& arg : Args) {
    if (arg == "--version") return TCommand::Version;
    if (arg == "--help" || arg == "-h") return TCommand::Help;
  }
  return TCommand::Run;
}

TStartAction ParseStartAction(const std::vector<std::string>& Args)
{
  for (const std::string& arg : Args) {
    if (arg == "--force-update") return TStartAction::ForceUpdate;
    if (arg == "--settings") return TStartAction::Settings;
  }
  return TStartAction::None;
}

std::string VersionText() { return std::string(kApplicationTitle) + " " + TAVIK_VERSION; }

#ifdef _WIN32
constexpr char kAutoStartLabel[] = "Start with Windows:";
#else
constexpr char kAutoStartLabel[] = "Start at login:";
#endif

std::string HelpText(const THelpPlaces& Places)
{
  const std::pair<std::string, std::string> files[] = {
      {"Settings:", Places.SettingsFile}, {"Token key:", Places.TokenKey}, {kAutoStartLabel, Places.AutoStart},
      {"Log:", Places.LogFile}};
  std::string lines;
  for (const auto& [label, place] : files) lines += "  " + label + std::string(20 - label.size(), ' ') + place + "\n";
  return "Usage: TavikDNSUpdater [--force-update | --settings | --help | --version]\n"
         "\n"
         "Keeps host names at the Tavik DNS dynamic-DNS service pointed at this\n"
         "machine's public address. It runs in the notification area; open its\n"
         "settings from the tray icon's menu.\n"
         "\n"
         "Options:\n"
         "  --force-update  update now (the running copy, or a new one)\n"
         "  --settings      open the settings (the running copy's, or a new one's)\n"
         "  -h, --help      show this text and exit\n"
         "  --version       show the version and exit\n"
         "Other arguments are ignored.\n"
         "\n"
         "Files:\n" +
         lines;
}
