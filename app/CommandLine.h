#pragma once
// The command line: what a start asks for, and the version and help texts it can answer with.
#include <string>
#include <vector>

// What the command line asks for: the program itself, or one answer and the end.
enum class TCommand { Run, Version, Help };

// Arguments without the program's name. The first --version or --help (-h)
// decides; every other argument is ignored.
TCommand ParseCommandLine(const std::vector<std::string>& Args);

// What a start asks for besides running: nothing more, an update now, or the settings window.
// Handed to the running instance when there is one. The first of --force-update and --settings decides.
enum class TStartAction { None, ForceUpdate, Settings };
TStartAction ParseStartAction(const std::vector<std::string>& Args);

// "Tavik DNS Updater 1.2.0"
std::string VersionText();

// Where things live, as the help names them.
struct THelpPlaces {
  std::string SettingsFile;
  std::string TokenKey;
  std::string AutoStart;
  std::string LogFile;
};

// A short usage: what the program does, its options and the files it uses.
std::string HelpText(const THelpPlaces& Places);
