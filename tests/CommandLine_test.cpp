#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include "TavikVersion.h"

TEST(CommandLine, FirstAnsweringOptionDecidesAndOthersAreIgnored)
{
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    TCommand Expected;
  } cases[] = {
      {"no arguments", {}, TCommand::Run},
      {"unknown options", {"-platform", "offscreen", "--style=fusion", "-session", "x"}, TCommand::Run},
      {"version", {"--version"}, TCommand::Version},
      {"help", {"--help"}, TCommand::Help},
      {"short help", {"-h"}, TCommand::Help},
      {"after others", {"-platform", "xcb", "--version"}, TCommand::Version},
      {"first wins", {"--help", "--version"}, TCommand::Help},
      {"no prefix match", {"--versions", "--help=1", "-version", "version"}, TCommand::Run},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseCommandLine(c.Args), c.Expected) << c.Name;
}

TEST(CommandLine, StartActionFromTheFirstOfItsOptions)
{
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    TStartAction Expected;
  } cases[] = {
      {"none", {}, TStartAction::None},
      {"force update", {"--force-update"}, TStartAction::ForceUpdate},
      {"settings", {"-platform", "xcb", "--settings"}, TStartAction::Settings},
      {"first wins", {"--settings", "--force-update"}, TStartAction::Settings},
      {"no prefix match", {"--force", "--settings=1", "-settings", "force-update"}, TStartAction::None},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseStartAction(c.Args), c.Expected) << c.Name;
}

TEST(CommandLine, VersionTextCarriesTheProjectVersion)
{
  EXPECT_EQ(VersionText(), std::string("Tavik DNS Updater ") + TAVIK_VERSION);
  EXPECT_STREQ(TAVIK_VERSION, "1.2.0");
}

TEST(CommandLine, HelpNamesOptionsAndEveryPlace)
{
  const std::string help =
      HelpText({"/s/TavikDNSUpdater.ini", "/k/token.key", "/a/Tavik DNS Updater.desktop", "/l/TavikDNSUpdater.log"});
  for (const char* part : {"Usage: TavikDNSUpdater", "--help", "--version", "--force-update", "--settings", "/s/TavikDNSUpdater.ini", "/k/token.key",
                           "/a/Tavik DNS Updater.desktop", "Log:", "/l/TavikDNSUpdater.log"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
  // Short enough for a terminal and a message box.
  size_t lines = 0, start = 0;
  for (size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
  EXPECT_LE(lines, 24u);
}
