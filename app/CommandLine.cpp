// Both programs' command lines read strictly, and their version, help and error texts.
#include "app/CommandLine.h"

#include <string_view>
#include <utility>

#include "TavikVersion.h"
#include "platform/AppTitle.h"
#include "support/TerminalText.h"

namespace {
// Words the error for an argument that neither parser takes. A leading dash picks the text: "-x"
// becomes an unknown option, "now" an unexpected argument. The empty check comes first so that
// Arg[0] is read only when there is one; an empty argument is reported as unexpected.
std::string UnknownArgument(const std::string& Arg)
{
  // An option of another program, a typo or a stray word: the run would not be what was asked.
  if (!Arg.empty() && Arg[0] == '-') return "Unknown option: " + TerminalText(Arg) + " (see --help)";
  return "Unexpected argument: " + TerminalText(Arg) + " (see --help)";
}

// The answer options both programs share; false for any other argument.
bool TakeAnswer(const std::string& Arg, TCommand& Command)
{
  TCommand answer;
  if (Arg == "--version") {
    answer = TCommand::Version;
  } else if (Arg == "--help" || Arg == "-h") {
    answer = TCommand::Help;
  } else {
    return false;
  }
  // Command changes only while it is still Run, so a later answer option cannot replace an earlier
  // one. It is still consumed: with "--help --version" the second call leaves Help in place and
  // returns true, which keeps the caller from rejecting it.
  if (Command == TCommand::Run) Command = answer;
  return true;
}

// The "Files:" lines of a help text, the labels in one column.
std::string FileLines(std::initializer_list<std::pair<std::string, std::string>> Files)
{
  std::string lines;
  // Pads with 20 minus the label's length, so "Log:" gets 16 spaces. No label may exceed 20
  // characters: the subtraction is unsigned and would wrap to a huge count.
  for (const auto& [label, place] : Files) lines += "  " + label + std::string(20 - label.size(), ' ') + place + "\n";
  return lines;
}
}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& Args)
{
  TCommandLine line;
  for (const std::string& arg : Args) {
    if (TakeAnswer(arg, line.Command)) continue;
    TStartAction action;
    if (arg == "--force-update") {
      action = TStartAction::ForceUpdate;
    } else if (arg == "--settings") {
      action = TStartAction::Settings;
    } else {
      // Returns at the first bad argument with a fresh result, so what was gathered before it is
      // dropped: "--settings now" gives Error with no action. An earlier --help does not prevent
      // this, since the loop goes on after an answer.
      return {TCommand::Error, TStartAction::None, UnknownArgument(arg)};
    }
    if (line.Action == TStartAction::None) line.Action = action;
  }
  return line;
}

TUpdateCommandLine ParseUpdateCommandLine(const std::vector<std::string>& Args)
{
  constexpr std::string_view kSettingsFile = "--settings-file";
  TUpdateCommandLine line;
  bool settingsFileGiven = false;
  // Starts from a default object, so an error carries nothing read so far: Quiet is false again
  // and SettingsFile empty.
  const auto error = [](std::string Text) {
    TUpdateCommandLine failed;
    failed.Command = TCommand::Error;
    failed.Error = std::move(Text);
    return failed;
  };
  // Counts by index because --settings-file may take the following argument as its value.
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& arg = Args[i];
    if (TakeAnswer(arg, line.Command)) continue;
    if (arg == "--quiet" || arg == "-q") {
      line.Quiet = true;
      continue;
    }
    std::string path;
    if (arg == kSettingsFile) {
      // Must come before the ++i below, which would otherwise read past the end when the option
      // stands last.
      if (i + 1 >= Args.size()) return error("--settings-file needs a path (see --help)");
      // Moves past the path so that the loop does not read it as an option. The next argument is
      // taken whatever it looks like: after "--settings-file", "-q" is a path.
      path = Args[++i];
    } else if (arg.size() > kSettingsFile.size() && arg.starts_with(kSettingsFile) && arg[kSettingsFile.size()] == '=') {
      // Skips the 15 characters of the name and the equals sign: "--settings-file=a.ini" leaves
      // "a.ini". With nothing after the sign the path is empty and the check below rejects it.
      path = arg.substr(kSettingsFile.size() + 1);
    } else {
      return error(UnknownArgument(arg));
    }
    if (path.empty()) return error("--settings-file needs a path (see --help)");
    // Two files would leave a script unsure which one was used.
    if (settingsFileGiven) return error("--settings-file given twice (see --help)");
    settingsFileGiven = true;
    line.SettingsFile = path;
  }
  return line;
}

std::string VersionText() { return std::string(kApplicationTitle) + " " + TAVIK_VERSION; }

std::string UpdateVersionText()
{
  return std::string(kUpdateProgramName) + " (" + kApplicationTitle + ") " + TAVIK_VERSION;
}

#ifdef _WIN32
// At 19 characters this label leaves a single space before its path in the column FileLines sets.
constexpr char kAutoStartLabel[] = "Start with Windows:";
#else
constexpr char kAutoStartLabel[] = "Start at login:";
#endif

std::string HelpText(const THelpPlaces& Places)
{
  return "Usage: TavikDNSUpdater [--force-update | --settings | --help | --version]\n"
         "\n"
         "Keeps host names at the Tavik DNS dynamic-DNS service pointed at this\n"
         "machine's public address. It runs in the notification area; open its\n"
         "settings from the tray icon's menu.\n"
         "\n"
         "Options:\n"
         "  --force-update  update now: a running copy does (exit 0 once it has taken\n"
         "                  the request, 1 when none answers), else this start does\n"
         "  --settings      open the settings (the running copy's, or a new one's)\n"
         "  -h, --help      show this text and exit\n"
         "  --version       show the version and exit\n"
         "\n"
         "For scripts and timers: " +
         std::string(kUpdateProgramName) +
         " sends one update and exits.\n"
         "\n"
         "Files:\n" +
         FileLines({{"Settings:", Places.SettingsFile},
                    {"Token key:", Places.TokenKey},
                    {kAutoStartLabel, Places.AutoStart},
                    {"Log:", Places.LogFile}});
}

std::string UpdateHelpText(const THelpPlaces& Places)
{
  // A std::string rather than the bare array, because + cannot join a literal and a character
  // array.
  const std::string name = kUpdateProgramName;
  return "Usage: " + name + " [--settings-file PATH] [--quiet]\n" +
         "       " + name + " --help | --version\n" +
         "\n"
         "Sends one update to the Tavik DNS dynamic-DNS service with the settings of\n"
         "Tavik DNS Updater, prints the outcome and exits. It needs no desktop and\n"
         "leaves a running Tavik DNS Updater alone.\n"
         "\n"
         "Options:\n"
         "  --settings-file PATH  use this settings file instead of the usual one\n"
         "  -q, --quiet           print nothing; the exit code still tells\n"
         "  -h, --help            show this text and exit\n"
         "  --version             show the version and exit\n"
         "\n"
         "Exit codes:\n"
         "  0  the service reported an update or no change\n"
         "  1  no reply from the service, or a server error: try again later\n"
         "  2  the service refused the update (check domain and token), or a wrong option\n"
         "  3  no usable settings: no settings file, one that cannot be read, no domain\n"
         "     or token, a token this user cannot unprotect, or an invalid domain name\n"
         "\n"
         "Files:\n" +
         FileLines({{"Settings:", Places.SettingsFile}, {"Token key:", Places.TokenKey}, {"Log:", Places.LogFile}});
}
