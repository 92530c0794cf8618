#pragma once
// The command lines of both programs: what a start asks for, and the version, help and error texts they answer with.
#include <string>
#include <vector>

// What the command line asks for: the program itself, one answer and the end, or an error (exit 2).
enum class TCommand { Run, Version, Help, Error };

// What a start of the tray program asks for besides running: nothing more, an update now, or the
// settings window. Handed to the running instance when there is one.
enum class TStartAction { None, ForceUpdate, Settings };

// The tray program's arguments, read.
struct TCommandLine {
  TCommand Command = TCommand::Run;
  TStartAction Action = TStartAction::None;
  std::string Error;  // with TCommand::Error: the line for standard error
  friend bool operator==(const TCommandLine&, const TCommandLine&) = default;
};

// Arguments without the program's name. Each must be --force-update, --settings, --help (-h)
// or --version; anything else is an error, whatever else is there. The first of --version and
// --help decides the answer, the first of --force-update and --settings the action.
TCommandLine ParseCommandLine(const std::vector<std::string>& Args);

// The console program's arguments, read.
struct TUpdateCommandLine {
  TCommand Command = TCommand::Run;
  bool Quiet = false;        // nothing on standard output or error; the exit code stays
  std::string SettingsFile;  // empty: the tray program's settings file
  std::string Error;         // with TCommand::Error: the line for standard error
  friend bool operator==(const TUpdateCommandLine&, const TUpdateCommandLine&) = default;
};

// --settings-file PATH (or --settings-file=PATH, once), --quiet (-q), --help (-h), --version.
TUpdateCommandLine ParseUpdateCommandLine(const std::vector<std::string>& Args);

// The console program's name, as its help and the tray program's help give it.
inline constexpr char kUpdateProgramName[] = "tavik-dns-update";

// "Tavik DNS Updater 1.2.0"
std::string VersionText();
// "tavik-dns-update (Tavik DNS Updater) 1.2.0"
std::string UpdateVersionText();

// Where things live, as the help names them.
struct THelpPlaces {
  std::string SettingsFile;
  std::string TokenKey;
  std::string AutoStart;
  std::string LogFile;
};

// A short usage: what the program does, its options and the files it uses.
std::string HelpText(const THelpPlaces& Places);
// The console program's usage, its exit codes and the two files it uses (AutoStart is not one).
std::string UpdateHelpText(const THelpPlaces& Places);
