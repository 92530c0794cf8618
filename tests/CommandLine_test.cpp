// Both programs' command lines: each argument list gives one command, or the exact error a start stops with.
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include "TavikVersion.h"

namespace {

// The whole result expected for a wrong argument. The action is None even when a valid one came
// first: --force-update --bogus must not leave ForceUpdate behind.
TCommandLine Error(const char* Text) { return {TCommand::Error, TStartAction::None, Text}; }

TEST(CommandLine, TrayProgramTakesItsOwnOptionsOnly)
{
  using A = TStartAction;
  using C = TCommand;
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    TCommandLine Expected;
  } cases[] = {
      {"no arguments", {}, {C::Run, A::None, ""}},
      {"force update", {"--force-update"}, {C::Run, A::ForceUpdate, ""}},
      {"settings", {"--settings"}, {C::Run, A::Settings, ""}},
      {"the first action wins", {"--settings", "--force-update"}, {C::Run, A::Settings, ""}},
      {"version", {"--version"}, {C::Version, A::None, ""}},
      {"help", {"--help"}, {C::Help, A::None, ""}},
      {"short help", {"-h"}, {C::Help, A::None, ""}},
      {"the first answer wins", {"--help", "--version"}, {C::Help, A::None, ""}},
      {"an answer beside an action", {"--force-update", "--version"}, {C::Version, A::ForceUpdate, ""}},
      {"an unknown option", {"--force"}, Error("Unknown option: --force (see --help)")},
      {"a toolkit's option", {"-platform", "offscreen"}, Error("Unknown option: -platform (see --help)")},
      {"after a good one", {"--force-update", "--bogus"}, Error("Unknown option: --bogus (see --help)")},
      {"before an answer", {"--bogus", "--help"}, Error("Unknown option: --bogus (see --help)")},
      {"after an answer", {"--version", "-x"}, Error("Unknown option: -x (see --help)")},
      {"a value on a flag", {"--settings=1"}, Error("Unknown option: --settings=1 (see --help)")},
      {"no prefix match", {"--versions"}, Error("Unknown option: --versions (see --help)")},
      {"a single dash", {"-version"}, Error("Unknown option: -version (see --help)")},
      {"a stray argument", {"--settings", "now"}, Error("Unexpected argument: now (see --help)")},
      {"an option without its dashes", {"force-update"}, Error("Unexpected argument: force-update (see --help)")},
      {"an empty argument", {""}, Error("Unexpected argument:  (see --help)")},
      {"an escape sequence", {"--\x1b]0;x\x07"}, Error("Unknown option: --\\x1B]0;x\\x07 (see --help)")},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseCommandLine(c.Args), c.Expected) << c.Name;
}

TEST(CommandLine, ConsoleProgramTakesItsOwnOptionsOnly)
{
  using C = TCommand;
  const auto error = [](const char* Text) { return TUpdateCommandLine{C::Error, false, "", Text}; };
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    TUpdateCommandLine Expected;
  } cases[] = {
      {"no arguments", {}, {C::Run, false, "", ""}},
      {"quiet", {"--quiet"}, {C::Run, true, "", ""}},
      {"short quiet", {"-q"}, {C::Run, true, "", ""}},
      {"a settings file", {"--settings-file", "/s/a.ini"}, {C::Run, false, "/s/a.ini", ""}},
      {"a settings file after =", {"--settings-file=/s/a b.ini", "-q"}, {C::Run, true, "/s/a b.ini", ""}},
      {"a path that looks like an option", {"--settings-file", "--quiet"}, {C::Run, false, "--quiet", ""}},
      {"version", {"--version"}, {C::Version, false, "", ""}},
      {"help", {"-h", "--version"}, {C::Help, false, "", ""}},
      {"an unknown option", {"--force"}, error("Unknown option: --force (see --help)")},
      {"a tray program's option", {"--force-update"}, error("Unknown option: --force-update (see --help)")},
      {"a value on a flag", {"--quiet=yes"}, error("Unknown option: --quiet=yes (see --help)")},
      {"a stray argument", {"-q", "now"}, error("Unexpected argument: now (see --help)")},
      {"no path", {"--settings-file"}, error("--settings-file needs a path (see --help)")},
      {"an empty path", {"--settings-file="}, error("--settings-file needs a path (see --help)")},
      {"two files", {"--settings-file", "a", "--settings-file=b"}, error("--settings-file given twice (see --help)")},
      {"no prefix match", {"--settings-files=a"}, error("Unknown option: --settings-files=a (see --help)")},
      {"an escape sequence", {"now\x1b[2J"}, error("Unexpected argument: now\\x1B[2J (see --help)")},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUpdateCommandLine(c.Args), c.Expected) << c.Name;
}

TEST(CommandLine, VersionTextsCarryTheProjectVersion)
{
  EXPECT_EQ(VersionText(), std::string("Tavik DNS Updater ") + TAVIK_VERSION);
  EXPECT_EQ(UpdateVersionText(), std::string("tavik-dns-update (Tavik DNS Updater) ") + TAVIK_VERSION);
  // The two checks above follow the macro by themselves; this literal does not, so a new version
  // number has to be entered here too.
  EXPECT_STREQ(TAVIK_VERSION, "1.2.0");
}

// Short enough for a terminal and a message box.
void ExpectFitsOnAScreen(const std::string& Help)
{
  // A line is what a newline ends: "ab\ncd\n" has newlines at 2 and 5, which gives two lines of
  // length 2. The width is counted in bytes, so a character outside ASCII counts more than once.
  size_t lines = 0, start = 0;
  for (size_t end; (end = Help.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
    EXPECT_LE(end - start, 80u) << Help.substr(start, end - start);
  EXPECT_LE(lines, 24u);
}

TEST(CommandLine, HelpNamesOptionsAndEveryPlace)
{
  // Made-up paths, each under a directory of its own, so that a path found in the text shows which
  // place was printed.
  const THelpPlaces places{"/s/TavikDNSUpdater.ini", "/k/token.key", "/a/Tavik DNS Updater.desktop",
                           "/l/TavikDNSUpdater.log"};
  const std::string help = HelpText(places);
  // Looks for the parts anywhere in the text; their order is not checked.
  for (const char* part : {"Usage: TavikDNSUpdater", "--help", "--version", "--force-update", "--settings",
                           "exit 0 once it has taken", "tavik-dns-update", "/s/TavikDNSUpdater.ini", "/k/token.key",
                           "/a/Tavik DNS Updater.desktop", "Log:", "/l/TavikDNSUpdater.log"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
  ExpectFitsOnAScreen(help);

  const std::string update = UpdateHelpText(places);
  // The blanks around the exit codes keep a digit inside a version or a path from passing for an
  // entry of the list.
  for (const char* part : {"Usage: tavik-dns-update", "--settings-file PATH", "--quiet", "--help", "--version",
                           "Exit codes:", "  0  ", "  1  ", "  2  ", "  3  ", "/s/TavikDNSUpdater.ini", "/k/token.key",
                           "/l/TavikDNSUpdater.log"})
    EXPECT_NE(update.find(part), std::string::npos) << part;
  // Of the places passed in, only the desktop entry has /a/ in its path, so this one search shows
  // that it is not mentioned.
  EXPECT_EQ(update.find("/a/"), std::string::npos) << "the console program starts nothing at login";
  ExpectFitsOnAScreen(update);
}

}  // namespace
