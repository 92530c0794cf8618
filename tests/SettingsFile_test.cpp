/*
 * Exercises reading and writing the updater's INI file on real files in a temporary folder, from
 * parsing and defaults to failed reads, killed writers and two processes writing at once. The
 * settings are global variables: a test sets them, writes, overwrites them and reads back, so a
 * matching value must have come from the file. LastRead_ carries the outcome of a read into the
 * next write, which is how a file that could not be read stays as it is. The token's key is found
 * through XDG_DATA_HOME, so switching that variable takes a key away or brings it back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/MainUnit.h"
#include "app/SettingsFile.h"
#include "support/HeldIniFile.h"
#include "support/IniFile.h"
#include "support/MainFormFixture.h"
#include "support/Locale.h"
#include "support/LogCapture.h"
#include "support/LogUtil.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"
#include "support/TlsTestServer.h"
#include "support/TokenProtection.h"
#include "support/FileUtil.h"
#include "update/ServiceEndpoint.h"
#include "update/TavikUtils.h"

namespace {

// Holds a copy of the global settings while ResetVariables overwrites the originals, so that what
// is read back can be compared with what was written.
struct TSaved {
  std::string Domain, Token;
  int32_t Interval;
  bool Notify;
  TTimeStamp Last;
};

// Points the home, configuration and data folders into the temporary folder and puts the
// process-wide settings into a known state before each test, because the code under test works on
// globals that outlive a single test.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override
  {
    setenv("HOME", (Dir_.Path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Dir_.Path() / "config").c_str(), 1);
    UseDataHome("data");
    ResetVariables();
    // Has to follow ResetVariables, which switches the option on. While it is off a new file gets
    // no line for it, and the tests that compare whole files or count eight writes rely on that.
    UpdateOnNetworkChange = false;  // the option as most users leave it
    SetCurrentLocaleFormats(TLocaleFormats{});
    SetServiceEndpoint(TServiceEndpoint{});
  }
  void TearDown() override
  {
    // The endpoint is global, so a test that redirected it would otherwise send later requests in
    // this process to a local server.
    SetServiceEndpoint(TServiceEndpoint{});
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) unsetenv(name);
  }
  // Each name stands for a data folder of its own and so for a token key of its own. Changing the
  // name makes tokens protected under the earlier one unreadable until it is set back.
  void UseDataHome(const char* Name) { setenv("XDG_DATA_HOME", (Dir_.Path() / Name).c_str(), 1); }
  // Each value differs from the default a read would set ("stale" against empty, 99 against -1,
  // true against false), so a variable that a read forgets to set is noticed.
  static void ResetVariables()
  {
    Domain = "stale";
    Token = "stale";
    UpdateInterval = 99;
    UpdateNotificationsEnabled = true;
    UpdateOnNetworkChange = true;
    LastUpdate = {1, 1};
  }

  TTempDir Dir_;
  std::filesystem::path Ini_ = Dir_.Path() / "TavikDNSUpdater.ini";
  TTestPlacement Window_;
  TSettingsFileState LastRead_;  // as the form keeps it between its reads and writes
  TLogCapture Log_;
};

TEST_F(SettingsFile, ReadsEachKeyOrItsDefault)
{
  // Makes a token under another data folder's key and switches back. Under the current key it
  // cannot be unprotected, and its case below expects the stored text itself as the token.
  UseDataHome("other-user");
  const std::string foreign = ProtectToken("someone-elses");
  UseDataHome("data");

  // The member defaults are the values expected when a key is missing or does not parse, so a case
  // names only what differs. Top 100 and Left 200 are where a fresh TTestPlacement stands, so
  // unusable window keys leave the window where it was.
  struct Case {
    const char* Name;
    // No value means that there is no file at all, which differs from a file without the keys.
    std::optional<std::string> File;
    std::string Domain = "";
    std::string Token = "";
    bool Notify = false;
    bool OnNetworkChange = false;
    int32_t Interval = -1;
    TTimeStamp Last = {};
    int Top = 100, Left = 200;
  } cases[] = {
      {.Name = "missing file", .File = std::nullopt},
      {.Name = "missing keys", .File = "[Window]\n[User]\n[Settings]\nOther=1\n"},
      {.Name = "notify True", .File = "[Settings]\nUpdateNotificationsEnabled=True\n", .Notify = false},
      {.Name = "notify 2", .File = "[Settings]\nUpdateNotificationsEnabled=2\n", .Notify = true},
      {.Name = "notify -1", .File = "[Settings]\nUpdateNotificationsEnabled=-1\n", .Notify = true},
      {.Name = "network change 1", .File = "[Settings]\nUpdateOnNetworkChange=1\n", .OnNetworkChange = true},
      {.Name = "network change 0x1", .File = "[Settings]\nUpdateOnNetworkChange=0x1\n", .OnNetworkChange = true},
      {.Name = "network change 0", .File = "[Settings]\nUpdateOnNetworkChange=0\n", .OnNetworkChange = false},
      {.Name = "network change yes", .File = "[Settings]\nUpdateOnNetworkChange=yes\n", .OnNetworkChange = false},
      {.Name = "interval 0x1E", .File = "[Settings]\nUpdateInterval=0x1E\n", .Interval = 30},
      {.Name = "interval $1e", .File = "[Settings]\nUpdateInterval=$1e\n", .Interval = 30},
      {.Name = "interval x1E", .File = "[Settings]\nUpdateInterval=x1E\n", .Interval = 30},
      {.Name = "interval with blanks", .File = "[Settings]\nUpdateInterval= 12\n", .Interval = 12},
      {.Name = "interval 12abc", .File = "[Settings]\nUpdateInterval=12abc\n", .Interval = -1},
      {.Name = "interval 45 not in the list", .File = "[Settings]\nUpdateInterval=45\n", .Interval = 45},
      {.Name = "interval too big", .File = "[Settings]\nUpdateInterval=2147483648\n", .Interval = -1},
      {.Name = "interval too small", .File = "[Settings]\nUpdateInterval=-2147483649\n", .Interval = -1},
      {.Name = "long domain read whole", .File = "[User]\nDomain=" + std::string(3000, 'a') + "\n",
       .Domain = std::string(3000, 'a')},
      {.Name = "plain token", .File = "[User]\nToken=typed-by-hand\n", .Token = "typed-by-hand"},
      {.Name = "token of another user", .File = "[User]\nToken=" + foreign + "\n", .Token = foreign},
      {.Name = "window off every screen", .File = "[Window]\nTop=-5000\nLeft=99999\n", .Top = -5000, .Left = 99999},
      {.Name = "window edges that do not parse", .File = "[Window]\nTop=up\nLeft=\n"},
      {.Name = "invalid stamp stored unchecked", .File = "[LastUpdate]\nTime=-3\nDate=0\n", .Last = {-3, 0}},
      {.Name = "CR LF with byte-order mark",
       .File = "\xEF\xBB\xBF[Window]\r\nTop=1\r\nLeft=2\r\n[Settings]\r\nUpdateInterval=15\r\n"
               "UpdateNotificationsEnabled=1\r\n[User]\r\nDomain=a.example.org\r\nToken=t\r\n"
               "[LastUpdate]\r\nTime=49500000\r\nDate=739234\r\n",
       .Domain = "a.example.org", .Token = "t", .Notify = true, .Interval = 15, .Last = {49'500'000, 739'234},
       .Top = 1, .Left = 2},
  };
  // The cases pin down the integer rules. 0x1E, $1e and x1E all give 30, and blanks before a
  // number are skipped, but 12abc gives the default -1 instead of 12. 2147483648 is one past the
  // largest 32-bit value and also gives -1. For switches a number other than 0 means on, while
  // words such as True or yes do not parse and mean off.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Ini_);
    if (c.File) WriteFile(Ini_, *c.File);
    // Without a fresh start, a value from the round before could pass for one that was read in
    // this round.
    ResetVariables();
    Window_ = TTestPlacement{};
    ReadSettingsFile(Ini_, Window_, LastRead_);
    EXPECT_EQ(Domain, c.Domain);
    EXPECT_EQ(Token, c.Token);
    EXPECT_EQ(UpdateNotificationsEnabled, c.Notify);
    EXPECT_EQ(UpdateOnNetworkChange, c.OnNetworkChange);
    EXPECT_EQ(UpdateInterval, c.Interval);
    EXPECT_EQ(LastUpdate, c.Last);
    EXPECT_EQ(Window_.TopEdge, c.Top);
    EXPECT_EQ(Window_.LeftEdge, c.Left);
    EXPECT_EQ(std::filesystem::exists(Ini_), c.File.has_value()) << "reading never creates the file";
  }
}

TEST_F(SettingsFile, WrittenSettingsReadBackUnchanged)
{
  Domain = "a.example.org,b.example.org \xC3\xA4";
  // Holds a two-byte and a four-byte UTF-8 character, so the token has to come through protection
  // byte for byte.
  Token = "t\xC3\xB6ken-\xF0\x9F\x94\x91";
  // Written as a subtraction because 2147483648 does not fit an int. The result is the smallest
  // 32-bit value, which has to survive being turned into text and back.
  UpdateInterval = -2147483647 - 1;
  UpdateNotificationsEnabled = true;
  // The last millisecond of a day, which has 86,400,000 of them, together with the largest 32-bit
  // day number.
  LastUpdate = {86'399'999, 2147483647};
  Window_.TopEdge = -32;
  Window_.LeftEdge = 4096;
  WriteSettingsFile(Ini_, Window_, LastRead_);

  const TSaved saved{Domain, Token, UpdateInterval, UpdateNotificationsEnabled, LastUpdate};
  ResetVariables();
  // A second placement, still at its starting position, so the edges checked below can only come
  // from the file.
  TTestPlacement other;
  ReadSettingsFile(Ini_, other, LastRead_);
  EXPECT_EQ(Domain, saved.Domain);
  EXPECT_EQ(Token, saved.Token);
  EXPECT_EQ(UpdateInterval, saved.Interval);
  EXPECT_EQ(UpdateNotificationsEnabled, saved.Notify);
  EXPECT_EQ(LastUpdate, saved.Last);
  EXPECT_EQ(other.TopEdge, -32);
  EXPECT_EQ(other.LeftEdge, 4096);
  EXPECT_EQ(ReadFile(Ini_).find("t\xC3\xB6ken"), std::string::npos) << "the token is never stored in the clear";
}

TEST_F(SettingsFile, NewFileHoldsTheSectionsAndKeysInWriteOrder)
{
  Domain = "a.example.org";
  // An empty token is written as an empty value and not as protected text, which makes the whole
  // file predictable enough to compare.
  Token.clear();
  UpdateInterval = 30;
  UpdateNotificationsEnabled = true;
  LastUpdate = {49'500'000, 739'234};
  WriteSettingsFile(Ini_, Window_, LastRead_);
  EXPECT_EQ(ReadFile(Ini_),
            "[Window]\nTop=100\nLeft=200\n"
            "[Settings]\nUpdateInterval=30\nUpdateNotificationsEnabled=1\n"
            "[User]\nDomain=a.example.org\nToken=\n"
            "[LastUpdate]\nTime=49500000\nDate=739234\n");
}

TEST_F(SettingsFile, NetworkChangeOptionIsWrittenOnceSwitchedOn)
{
  // Off is written only when the file already has the key. A file from before the option was used
  // therefore stays free of it, while a stored 1 or an unparsable word is replaced by 0.
  struct Case {
    const char* Name;
    std::string Before;
    bool On;
    std::optional<std::string> Stored;
  } cases[] = {
      {.Name = "never switched on: the file keeps its eight keys", .Before = "", .On = false, .Stored = std::nullopt},
      {.Name = "on", .Before = "", .On = true, .Stored = "1"},
      {.Name = "switched off again", .Before = "[Settings]\nUpdateOnNetworkChange=1\n", .On = false, .Stored = "0"},
      {.Name = "hand-written value replaced",
       .Before = "[Settings]\nUpdateOnNetworkChange=yes\n",
       .On = false,
       .Stored = "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Ini_);
    if (!c.Before.empty()) WriteFile(Ini_, c.Before);
    UpdateOnNetworkChange = c.On;
    WriteSettingsFile(Ini_, Window_, LastRead_);
    // The missing key and the value "0" are told apart here, although both read back as off.
    EXPECT_EQ(FindIniValue(ReadFile(Ini_), "Settings", "UpdateOnNetworkChange"), c.Stored);
    // Set to the opposite first, so the read has to change the variable in order to pass, also
    // where the key is absent and the default applies.
    UpdateOnNetworkChange = !c.On;
    ReadSettingsFile(Ini_, Window_, LastRead_);
    EXPECT_EQ(UpdateOnNetworkChange, c.On) << "reads back";
  }
  // In a new file it follows the notification switch in its section.
  std::filesystem::remove(Ini_);
  // Starts again without a file, because in an existing one the place of the key would depend on
  // the lines already there.
  UpdateNotificationsEnabled = true;
  UpdateOnNetworkChange = true;
  WriteSettingsFile(Ini_, Window_, LastRead_);
  EXPECT_NE(ReadFile(Ini_).find("UpdateNotificationsEnabled=1\nUpdateOnNetworkChange=1\n[User]\n"), std::string::npos)
      << ReadFile(Ini_);
}

TEST_F(SettingsFile, PlainTokenIsStoredProtectedAtTheNextWrite)
{
  WriteFile(Ini_, "[User]\nToken=typed-by-hand\n");
  // Text that is not a protected token is taken as the token itself, and reading alone leaves the
  // file as it is. The conversion happens with the write that follows.
  ReadSettingsFile(Ini_, Window_, LastRead_);
  ASSERT_EQ(Token, "typed-by-hand");
  WriteSettingsFile(Ini_, Window_, LastRead_);
  const auto stored = FindIniValue(ReadFile(Ini_), "User", "Token");
  ASSERT_TRUE(stored);
  EXPECT_NE(*stored, "typed-by-hand");
  // Shows that the stored text is the same token in protected form, and not merely something
  // different from the plain one.
  EXPECT_EQ(UnprotectToken(*stored), "typed-by-hand");
  EXPECT_EQ(ReadFile(Ini_).find("typed-by-hand"), std::string::npos);
}

TEST_F(SettingsFile, WritesKeepEveryOtherLineInPlace)
{
  // The mix covers each way a key finds its place. Top is replaced where it stands, and Left goes
  // after the last filled line of its section, before the blank one. "[user]" and "domain" match
  // regardless of case and keep their spelling. Token is added at the end of that section, and the
  // missing Settings and LastUpdate sections go at the end of the file.
  const std::string before =
      "; settings of the updater\n"
      "\n"
      "[Extra]\n"
      "Unknown = keep me \n"
      "\n"
      "[Window]\n"
      "# hand note\n"
      "Top=1\n"
      "\n"
      "[Service]\n"
      "Host=localhost:8443\n"
      "[user]\n"
      "domain=old.example.org\n"
      "Comment=left alone\n";
  WriteFile(Ini_, before);
  Domain = "new.example.org";
  Token.clear();
  UpdateInterval = 60;
  UpdateNotificationsEnabled = false;
  LastUpdate = {0, 0};
  const std::string expected =
      "; settings of the updater\n"
      "\n"
      "[Extra]\n"
      "Unknown = keep me \n"
      "\n"
      "[Window]\n"
      "# hand note\n"
      "Top=100\n"
      "Left=200\n"
      "\n"
      "[Service]\n"
      "Host=localhost:8443\n"
      "[user]\n"
      "domain=new.example.org\n"
      "Comment=left alone\n"
      "Token=\n"
      "[Settings]\n"
      "UpdateInterval=60\n"
      "UpdateNotificationsEnabled=0\n"
      "[LastUpdate]\n"
      "Time=0\n"
      "Date=0\n";
  WriteSettingsFile(Ini_, Window_, LastRead_);
  EXPECT_EQ(ReadFile(Ini_), expected);
  // A second write with the same values must find the lines the first one added, and not add them
  // again.
  WriteSettingsFile(Ini_, Window_, LastRead_);
  EXPECT_EQ(ReadFile(Ini_), expected);
}

TEST_F(SettingsFile, FirstRunLogsDefaultsAndNoLineCarriesTheToken)
{
  // There is no file yet, so the log shows the defaults, with words in place of an empty domain,
  // an empty token and an unset time.
  ReadSettingsFile(Ini_, Window_, LastRead_);
  EXPECT_EQ(Log_.Lines(), (std::vector<std::string>{
                             "Reading settings from INI-file...",
                             "- Domain  : Not set",
                             "- Token   : Not set",
                             "- Notify  : 0",
                             "- Interval: -1",
                             "- Updated : Unknown",
                         }));

  Log_.Clear();
  Domain = "a.example.org";
  Token = "s3cr3t-t0ken";
  UpdateNotificationsEnabled = true;
  UpdateInterval = 15;
  LastUpdate = {49'500'000, 739'234};
  WriteSettingsFile(Ini_, Window_, LastRead_);
  ReadSettingsFile(Ini_, Window_, LastRead_);
  // On is logged as -1, though the file stores 1. The token of twelve characters appears as eight
  // stars. 49,500,000 ms are 13 hours (46,800,000) and 45 minutes (2,700,000), hence 13:45:00.
  EXPECT_EQ(Log_.Lines(), (std::vector<std::string>{
                             "Writing settings to INI-file.",
                             "Reading settings from INI-file...",
                             "- Domain  : a.example.org",
                             "- Token   : ********",
                             "- Notify  : -1",
                             "- Interval: 15",
                             "- Updated : 14.12.2024 13:45:00",
                         }));
  // Looks for a part of the token as well, so a shortened form of it in the log would be found
  // too.
  for (const std::string& line : Log_.Lines()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}

TEST_F(SettingsFile, ServiceHostOverridesTheBuiltInOneWhenWellFormed)
{
  // A host without a port gets 443. A value that is not a plain host with an optional port from 1
  // up is dropped as a whole, which leaves the default endpoint.
  struct Case {
    const char* Name;
    const char* File;
    TServiceEndpoint Expected;
  } cases[] = {
      {"no section", "", TServiceEndpoint{}},
      {"host only", "[Service]\nHost=localhost\n", {"localhost", 443}},
      {"host and port", "[service]\nhost = 127.0.0.1:8443\n", {"127.0.0.1", 8443}},
      {"empty", "[Service]\nHost=\n", TServiceEndpoint{}},
      {"blank inside", "[Service]\nHost=bad host\n", TServiceEndpoint{}},
      {"port zero", "[Service]\nHost=localhost:0\n", TServiceEndpoint{}},
      {"path smuggled in", "[Service]\nHost=evil.example/x?\n", TServiceEndpoint{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The endpoint set by the round before would otherwise still be there when this round's value
    // is ignored.
    SetServiceEndpoint(TServiceEndpoint{});
    WriteFile(Ini_, c.File);
    // The override counts only in a file that nobody but its owner can write, and the mode of a
    // new file depends on the process's umask, so it is set explicitly.
    std::filesystem::permissions(Ini_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ReadSettingsFile(Ini_, Window_, LastRead_);
    EXPECT_EQ(ServiceEndpoint(), c.Expected);
  }
}

TEST_F(SettingsFile, UnwritableFolderFailsWithThePath)
{
  WriteFile(Dir_.Path() / "plain-file", "x");
  // The parent of this path is a regular file, so neither the folder nor the settings file can be
  // created there.
  const auto path = Dir_.Path() / "plain-file" / "TavikDNSUpdater.ini";
  try {
    WriteSettingsFile(path, Window_, LastRead_);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path.string());
  }
  // The same path does not make a read throw; it falls back to the defaults, here -1 for the
  // interval.
  ReadSettingsFile(path, Window_, LastRead_);
  EXPECT_EQ(UpdateInterval, -1) << "reading still works";
}

TEST_F(SettingsFile, TokenThatCannotBeProtectedStopsTheWriteAtTheToken)
{
  Domain = "old.example.org";
  Token = "old-token";
  UpdateNotificationsEnabled = false;
  UpdateInterval = 5;
  LastUpdate = {1000, 700'000};
  WriteSettingsFile(Ini_, Window_, LastRead_);
  // Kept as the stored, protected text, since the failed write below must leave exactly this line
  // behind.
  const std::string oldToken = *FindIniValue(ReadFile(Ini_), "User", "Token");

  // No key can be made: a regular file stands where the key folder would be.
  std::filesystem::create_directories(Dir_.Path() / "blocked");
  WriteFile(Dir_.Path() / "blocked" / "TavikDNSUpdater", "x");
  // From here on ProtectToken has no place for a key, while the settings file itself can still be
  // written.
  UseDataHome("blocked");
  Domain = "new.example.org";
  Token = "new-token";
  UpdateInterval = 10;
  LastUpdate = {2000, 800'000};
  Window_.TopEdge = 7;
  try {
    WriteSettingsFile(Ini_, Window_, LastRead_);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + Ini_.string());
  }
  const std::string file = ReadFile(Ini_);
  EXPECT_EQ(file.find("new-token"), std::string::npos);
  // Keys are written one after the other, so the failure splits them. Those ahead of the token
  // (the window edges, the interval, the notification switch and the domain) hold the new values,
  // while the token and the time and date after it keep the old ones.
  const struct {
    const char* Section;
    const char* Key;
    std::string Value;
  } keys[] = {
      {"Window", "Top", "7"},          {"Window", "Left", "200"},        {"Settings", "UpdateInterval", "10"},
      {"Settings", "UpdateNotificationsEnabled", "0"}, {"User", "Domain", "new.example.org"},
      {"User", "Token", oldToken},     {"LastUpdate", "Time", "1000"},   {"LastUpdate", "Date", "700000"},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.Key);
    EXPECT_EQ(FindIniValue(file, k.Section, k.Key), k.Value);
  }
}

TEST_F(SettingsFile, KilledWriterNeverLeavesAPartialFile)
{
  Domain = "first.example.org";
  Token = "kill-token";
  // Puts a complete file and a token key in place first, so there is something whole to find even
  // if a child is killed before its first write ends.
  WriteSettingsFile(Ini_, Window_, LastRead_);
  // The fixed seed gives the same series of delays in each run.
  std::mt19937 random(12345);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SetLogSinkForTests(nullptr);
      TTestPlacement window;
      // The loop has no end, so the child can stop only through the signal or an exception.
      for (int i = 0;; ++i) {
        // The length runs from 0 to 499 letters and starts over, so successive files differ in
        // size and a cut or mixed file would show in the values.
        Domain = std::string(static_cast<size_t>(i % 500), 'd') + ".example.org";
        Token = "kill-token";
        UpdateInterval = i;
        LastUpdate = {i, i};
        window.TopEdge = i;
        WriteSettingsFile(Ini_, window, LastRead_);
      }
    }
    // Waits between 0.5 and 20 ms, so the signal falls at a different point of the writing from
    // round to round.
    usleep(std::uniform_int_distribution<useconds_t>(500, 20'000)(random));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";

    // The values may come from two passes of the child's loop, since each key replaces the file on
    // its own. What must hold is that each key is present with a whole value, so they are not
    // compared with each other.
    const std::string file = ReadFile(Ini_);
    for (const auto& [section, key] : {std::pair{"Window", "Top"}, {"Window", "Left"}, {"Settings", "UpdateInterval"},
                                       {"Settings", "UpdateNotificationsEnabled"}, {"LastUpdate", "Time"},
                                       {"LastUpdate", "Date"}}) {
      const auto value = FindIniValue(file, section, key);
      ASSERT_TRUE(value) << key;
      EXPECT_TRUE(ParseIniInteger(*value)) << key << "=" << *value;
    }
    const auto domain = FindIniValue(file, "User", "Domain");
    ASSERT_TRUE(domain);
    // The suffix is the end of the value, so a domain that was cut short would lack it.
    EXPECT_TRUE(domain->ends_with(".example.org")) << *domain;
    const auto token = FindIniValue(file, "User", "Token");
    ASSERT_TRUE(token);
    // A token cut anywhere would no longer unprotect to the original text.
    EXPECT_EQ(UnprotectToken(*token), "kill-token");
  }
  // What a killed writer left behind goes at the next write.
  WriteSettingsFile(Ini_, Window_, LastRead_);
  EXPECT_EQ(FilesBesideTheLock(Dir_.Path()), 2) << "the file and the key folder";
}

TEST_F(SettingsFile, LivesBesideTheExecutableOnlyWhenAFileIsThere)
{
  // Empty files are enough here, because the choice depends on whether a file exists and not on
  // its content.
  const auto bin = Dir_.Path() / "bin";
  std::filesystem::create_directories(bin);
  WriteFile(bin / "Portable.ini", "");
  WriteFile(bin / "app.v2.ini", "");
  const auto configHome = Dir_.Path() / "config";
  const auto config = configHome / "TavikDNSUpdater";
  struct Case {
    const char* Name;
    std::filesystem::path Exe;
    std::optional<std::filesystem::path> ConfigHome;  // the variable's value; nullopt: unset
    std::filesystem::path Expected;
  } cases[] = {
      {"portable", bin / "Portable", configHome, bin / "Portable.ini"},
      {"portable, extension replaced", bin / "app.v2.exe", configHome, bin / "app.v2.ini"},
      {"no file beside", bin / "TavikDNSUpdater", configHome, config / "TavikDNSUpdater.ini"},
      {"extension replaced in the config folder", bin / "Tool.bin", configHome, config / "Tool.ini"},
      {"config home unset", bin / "TavikDNSUpdater", std::nullopt,
       Dir_.Path() / "home" / ".config" / "TavikDNSUpdater" / "TavikDNSUpdater.ini"},
      {"relative config home ignored", bin / "TavikDNSUpdater", "relative/dir",
       Dir_.Path() / "home" / ".config" / "TavikDNSUpdater" / "TavikDNSUpdater.ini"},
  };
  // The file name is the program's name with its last extension replaced: "app.v2.exe" gives
  // "app.v2.ini", and "Portable" gets ".ini" added. Such a file beside the program wins over the
  // configuration folder. An unset or relative XDG_CONFIG_HOME leads to ".config" under the home
  // folder instead.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.ConfigHome)
      setenv("XDG_CONFIG_HOME", c.ConfigHome->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsFilePath(c.Exe), c.Expected);
  }
}

TEST_F(SettingsFile, FirstWriteMakesAPrivateFolderAndFile)
{
  // There is no file beside this program path, so the result lies in the configuration folder,
  // which does not exist yet and has to be created by the write.
  const auto path = SettingsFilePath(Dir_.Path() / "bin" / "TavikDNSUpdater");
  WriteSettingsFile(path, Window_, LastRead_);
  // The owner alone has access: 0700 for the folder and 0600 for the file that holds the token.
  EXPECT_EQ(std::filesystem::status(path.parent_path()).permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(SettingsFile, ServiceHostOnlyFromAFileNobodyElseCanWrite)
{
  // The requests go over TLS to servers started by this test, so their certificates have to be
  // accepted before the first request.
  TrustTestAuthority();
  const std::string body = "OK\n1.2.3.4\n\nUPDATED";
  // The length is computed from the body, so the body can be changed without breaking the reply.
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // Stands for the built-in service: where the request goes when the override is ignored.
  TTlsTestServer builtIn(reply);
  // Each refused case differs from an accepted one in a single point: write access for group or
  // others, the owner, a link in place of the file, or a folder in which others may write.
  struct Case {
    const char* Name;
    mode_t Mode;
    bool OtherOwner;
    bool Honoured;
    bool Link = false;  // the settings file is a link to the file written
    mode_t FolderMode = 0700;
  } cases[] = {
      {.Name = "private file", .Mode = 0600, .OtherOwner = false, .Honoured = true},
      {.Name = "readable by all", .Mode = 0644, .OtherOwner = false, .Honoured = true},
      {.Name = "in a folder all may read", .Mode = 0600, .OtherOwner = false, .Honoured = true, .FolderMode = 0755},
      {.Name = "group may write", .Mode = 0660, .OtherOwner = false, .Honoured = false},
      {.Name = "others may write", .Mode = 0606, .OtherOwner = false, .Honoured = false},
      {.Name = "another user's file", .Mode = 0600, .OtherOwner = true, .Honoured = false},
      {.Name = "a link to a private file", .Mode = 0600, .OtherOwner = false, .Honoured = false, .Link = true},
      {.Name = "in a folder others may write, where the file can be swapped",
       .Mode = 0600,
       .OtherOwner = false,
       .Honoured = false,
       .FolderMode = 0777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Changing the owner needs root, so for other users this case is reported as skipped and the
    // rest still run.
    if (c.OtherOwner && geteuid() != 0) {
      std::cout << "skipped \"" << c.Name << "\": only root can give a file away\n";
      continue;
    }
    // New in each round, so its request count starts at zero. The built-in one is shared by the
    // rounds, which is why its count is taken before and subtracted later.
    TTlsTestServer overriding(reply);
    // Set before the read, so that an ignored override leaves the request going to the built-in
    // server.
    SetServiceEndpoint(TServiceEndpoint{"127.0.0.1", builtIn.Port()});
    const size_t before = builtIn.Requests().size();
    const std::filesystem::path written = c.Link ? Dir_.Path() / "elsewhere.ini" : Ini_;
    WriteFile(written, "[Service]\nHost=127.0.0.1:" + std::to_string(overriding.Port()) + "\n");
    // The link stands under the name the settings are read from, while the modes below are applied
    // to the file it points to. The file alone would pass, so it is the link that gets refused.
    if (c.Link) std::filesystem::create_symlink(written, Ini_);
    // Set with chmod because the umask could take the group and other write bits away if the mode
    // were given at creation.
    ASSERT_EQ(chmod(written.c_str(), c.Mode), 0);
    ASSERT_EQ(chmod(Dir_.Path().c_str(), c.FolderMode), 0);
    if (c.OtherOwner) {
      ASSERT_EQ(chown(Ini_.c_str(), 65534, 65534), 0);
    }
    ReadSettingsFile(Ini_, Window_, LastRead_);
    // The folder's mode matters only while the file is read. It is put back before the checks so
    // that cleaning up does not depend on it.
    ASSERT_EQ(chmod(Dir_.Path().c_str(), 0700), 0);
    // The endpoint is decided by now, so this request shows which server the token really goes to.
    EXPECT_TRUE(UpdateDomain("a.example.org", "s3cr3t").Successful);
    EXPECT_EQ(overriding.Requests().size(), c.Honoured ? 1u : 0u) << "the token went to the overriding host";
    EXPECT_EQ(builtIn.Requests().size() - before, c.Honoured ? 0u : 1u);
    // Removing the name of a link removes the link and not its target. Without a link both paths
    // are the same, and the second removal finds nothing, which is no error.
    std::filesystem::remove(Ini_);
    std::filesystem::remove(written);
  }
}

TEST_F(SettingsFile, TemporaryFileIsFlushedBeforeItReplacesTheOldOne)
{
  std::vector<std::string> calls;
  // Turns a descriptor into the name of its file. It has to be called while the descriptor is open
  // and before the rename, when the link in /proc still shows the temporary name.
  const auto name = [](int Fd) {
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(Fd)).filename().string();
  };
  TFileCallsForTests hooks;
  // The hooks record a call and then carry it out, so the file is really written while the order
  // is noted.
  hooks.Fsync = [&](int Fd) {
    calls.push_back("flush " + name(Fd));
    return fsync(Fd);
  };
  hooks.Rename = [&](const char* From, const char* To) {
    calls.push_back("rename " + std::filesystem::path(From).filename().string() + " " +
                    std::filesystem::path(To).filename().string());
    return rename(From, To);
  };
  SetFileCallsForTests(hooks);
  WriteSettingsFile(Ini_, Window_, LastRead_);
  // The hooks refer to local variables, so they have to be taken out before those go out of scope.
  SetFileCallsForTests({});
  // Each replacement of the file: its temporary flushed, then renamed over the old name.
  size_t renames = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    // Other flushes may appear in the list. What matters is the entry directly before each rename,
    // because that order keeps a crash from leaving the final name on data that never reached the
    // disk.
    if (calls[i].rfind("rename ", 0) != 0) continue;
    ++renames;
    // "rename " is seven characters long. In "rename a.tmp TavikDNSUpdater.ini" the next blank is
    // at 12, so five characters are taken and give "a.tmp".
    const std::string temporary = calls[i].substr(7, calls[i].find(' ', 7) - 7);
    EXPECT_EQ(calls[i], "rename " + temporary + " TavikDNSUpdater.ini");
    EXPECT_TRUE(i > 0 && calls[i - 1] == "flush " + temporary) << calls[i];
  }
  EXPECT_EQ(renames, 8u) << "one per key";
}

TEST_F(SettingsFile, UnreadableFileIsNeverReplacedByDefaults)
{
  // The note has no key of its own, so a file built from the defaults would lose it. Comparing the
  // whole text at the end shows whether that happened.
  const std::string original = "[User]\nDomain=kept.example.org\n; the user's own notes\n";
  struct Case {
    const char* Name;
    bool Permission;  // no read permission instead of a read error
  } cases[] = {
      {"read error at start", false},
      {"no read permission at start", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Permission bits do not keep root from reading, so the case could not fail in the way it is
    // meant to.
    if (c.Permission && geteuid() == 0) {
      std::cout << "skipped \"" << c.Name << "\": root reads every file\n";
      continue;
    }
    WriteFile(Ini_, original);
    if (c.Permission) {
      ASSERT_EQ(chmod(Ini_.c_str(), 0), 0);
    } else {
      TFileCallsForTests hooks;
      // Fails each read call with an I/O error although the file was opened, which is a different
      // path from a file that cannot be opened.
      hooks.Read = [](int, void*, unsigned long) -> long {
        errno = EIO;
        return -1;
      };
      SetFileCallsForTests(hooks);
    }
    ReadSettingsFile(Ini_, Window_, LastRead_);
    SetFileCallsForTests({});
    // The file can be read and written again from here on. The refusals below therefore rest on
    // the failed read remembered in LastRead_, and not on the state of the file.
    chmod(Ini_.c_str(), 0600);
    EXPECT_EQ(Domain, "");
    // Tried twice, because a first refusal must not clear the remembered failure and let the
    // second write through.
    for (int write = 0; write < 2; ++write) {
      try {
        WriteSettingsFile(Ini_, Window_, LastRead_);
        ADD_FAILURE() << "written over";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + Ini_.string());
      }
    }
    EXPECT_EQ(ReadFile(Ini_), original);
  }
}

TEST_F(SettingsFile, ReadErrorWhileLoadingKeepsTheFileAsItIs)
{
  // Long enough to take several read calls.
  const std::string original =
      "[User]\nDomain=kept.example.org\nToken=typed-token\n; " + std::string(40'000, 'n') + "\n";
  WriteFile(Ini_, original);
  // The one read of the file while loading: count its read calls, then fail each one in turn.
  int calls = 0, wholeReads = 0;
  TFileCallsForTests counting;
  counting.Read = [&](int Fd, void* Buffer, unsigned long Size) -> long {
    ++calls;
    const ssize_t n = read(Fd, Buffer, Size);
    // A result of 0 marks the end of the file, so this counts how often the file was read to its
    // end, whatever the number of calls in between.
    if (n == 0) ++wholeReads;
    return n;
  };
  SetFileCallsForTests(counting);
  ReadSettingsFile(Ini_, Window_, LastRead_);
  SetFileCallsForTests({});
  EXPECT_EQ(wholeReads, 1) << "every value from one read";
  EXPECT_EQ(Domain, "kept.example.org");
  // The rounds below need a first, a middle and a last call. With too few, the case of a file that
  // is partly read would not be covered.
  ASSERT_GT(calls, 2);
  // Runs up to and including the call that reports the end of the file, so an error after the last
  // byte has to count as a failed read too.
  for (int failing = 1; failing <= calls; ++failing) {
    SCOPED_TRACE("failing read " + std::to_string(failing));
    int done = 0;
    TFileCallsForTests hooks;
    hooks.Read = [&done, failing](int Fd, void* Buffer, unsigned long Size) -> long {
      // Calls before the failing one deliver real data, so the domain, which stands near the
      // start, may already be in memory when the error comes.
      if (++done == failing) {
        errno = EIO;
        return -1;
      }
      return read(Fd, Buffer, Size);
    };
    SetFileCallsForTests(hooks);
    ReadSettingsFile(Ini_, Window_, LastRead_);
    SetFileCallsForTests({});
    EXPECT_EQ(Domain, "") << "nothing taken from a file read in part";
    // The hook is gone and the file is readable again, yet the write is refused because of the
    // failed load before it.
    EXPECT_THROW(WriteSettingsFile(Ini_, Window_, LastRead_), std::runtime_error);
    EXPECT_EQ(ReadFile(Ini_), original);
  }
}

// How often the file at Path is opened while Action runs.
int OpensDuring(const std::filesystem::path& Path, const std::function<void()>& Action)
{
  // Without blocking, the read loop below ends once the queue is empty instead of waiting for
  // further events.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  EXPECT_GE(inotify_add_watch(watch, Path.c_str(), IN_OPEN), 0);
  // The watch is in place before the action starts, and the kernel queues the events until they
  // are read afterwards.
  Action();
  int opens = 0;
  // The buffer is read through inotify_event pointers, so it needs that type's alignment.
  alignas(inotify_event) char buffer[4096];
  // One read can return several events of different lengths: each is the fixed header followed by
  // len bytes of name, and the step has to add both to reach the next one.
  for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
    for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
      ++opens;
  close(watch);
  return opens;
}

TEST_F(SettingsFile, AFileTooLargeIsRefusedUnreadAndOneUpToTheBoundIsRead)
{
  const std::string keys = "[User]\nDomain=big.example.org\n";
  struct Case {
    const char* Name;
    size_t Size;
    bool Refused;
    bool Grows = false;  // the file grows past its size while it is read
  } cases[] = {
      {.Name = "just under the bound, with room for a save", .Size = kMaxIniFileBytes - 1000, .Refused = false},
      {.Name = "keys and blank lines up to the bound", .Size = kMaxIniFileBytes, .Refused = false},
      {.Name = "one byte past the bound", .Size = kMaxIniFileBytes + 1, .Refused = true},
      {.Name = "50 MB of blank lines after the keys", .Size = 50'000'000, .Refused = true},
      {.Name = "growing while it is read", .Size = 1000, .Refused = true, .Grows = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Fills up with blank lines to exactly the wanted size, so the keys stand at the front of a
    // file that is refused as a whole.
    WriteFile(Ini_, keys + std::string(c.Size - keys.size(), '\n'));
    // What is read, counted in bytes: memory stays near the bound whatever the file holds.
    size_t bytes = 0;
    TFileCallsForTests hooks;
    // For the growing file each call fills the whole buffer and never reports an end, so the
    // reader has to stop by itself at the bound.
    hooks.Read = [&bytes, &c](int Fd, void* Buffer, unsigned long Size) -> long {
      const ssize_t n = c.Grows ? static_cast<ssize_t>(Size) : read(Fd, Buffer, Size);
      if (c.Grows) std::memset(Buffer, '\n', Size);
      if (n > 0) bytes += static_cast<size_t>(n);
      return n;
    };
    SetFileCallsForTests(hooks);
    const int opens = OpensDuring(Ini_, [&] { ReadSettingsFile(Ini_, Window_, LastRead_); });
    SetFileCallsForTests({});
    EXPECT_EQ(opens, 1) << "read once for every value";
    // One byte past the bound is enough to know that a file is too large, so nothing beyond that
    // is read.
    EXPECT_LE(bytes, kMaxIniFileBytes + 1);
    EXPECT_EQ(LastRead_.TooLarge, c.Refused);
    // Too large is one form of unreadable: both flags are set, and the first selects the message
    // that the write fails with.
    EXPECT_EQ(LastRead_.Unreadable, c.Refused);
    EXPECT_EQ(Domain, c.Refused ? "" : "big.example.org");
    if (c.Refused) {
      try {
        WriteSettingsFile(Ini_, Window_, LastRead_);
        ADD_FAILURE() << "written over";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "The settings file " + Ini_.string() + " is too large");
      }
      // Also holds for the growing case, where the growth exists only in the hook and the file on
      // disk keeps its 1000 bytes.
      EXPECT_EQ(std::filesystem::file_size(Ini_), c.Size);
    } else if (c.Size < kMaxIniFileBytes) {
      // Skipped for the file exactly at the bound, since the keys a write adds would take it over.
      // The smaller one leaves 1000 bytes for them.
      EXPECT_NO_THROW(WriteSettingsFile(Ini_, Window_, LastRead_));
      ReadSettingsFile(Ini_, Window_, LastRead_);
      EXPECT_EQ(Domain, "big.example.org");
    }
  }
}

// Appended piece by piece: GCC 12 at -O3 warns falsely about "literal" + string.
std::string ConsoleKey(int Index)
{
  // Index 7 gives "K7", so each write of the console process has a key that no other write
  // touches.
  std::string key(1, 'K');
  key += std::to_string(Index);
  return key;
}

TEST_F(SettingsFile, BothProgramsWriteOneFileThroughALinkAndItsRealPathAtOnce)
{
  // The tray program's file, and a link to it elsewhere handed to the console program.
  const std::filesystem::path folder = Dir_.Path() / "config" / "TavikDNSUpdater";
  // Both names lead to this file. The two processes can only keep out of each other's way if they
  // lock by the real path and not by the name they were given.
  const std::filesystem::path real = folder / "TavikDNSUpdater.ini";
  const std::filesystem::path link = Dir_.Path() / "home" / "settings.ini";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::create_symlink(real, link);
  struct Case {
    const char* Name;
    std::filesystem::path Tray, Console;
  } cases[] = {
      {"the tray program on the real path, the console program through the link", real, link},
      {"the tray program through the link, the console program on the real path", link, real},
  };
  constexpr int kTicks = 30, kConsoleWrites = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Starts each round from a file without the console keys, so those found later come from this
    // round.
    WriteFile(real, "[User]\nDomain=a.example.org\n");
    ReadSettingsFile(c.Tray, Window_, LastRead_);
    Token.clear();
    // The pipe serves as a starting gate: each child waits for one byte, and the parent writes two
    // once both exist, so their writes overlap.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t children[2];
    for (int w = 0; w < 2; ++w) {
      children[w] = fork();
      ASSERT_GE(children[w], 0);
      // The parent goes on to the next fork. A child falls through to its work and leaves by
      // _exit, so it never forks a child of its own.
      if (children[w] != 0) continue;
      SetLogSinkForTests(nullptr);
      // With its own copy of the write end still open, a child would wait forever if the parent
      // went away before opening the gate.
      close(gate[1]);
      char go;
      // The exit codes tell the failures apart: 2 for a gate that never opened, 3 for a file that
      // could not be held, 1 for an exception.
      if (read(gate[0], &go, 1) != 1) _exit(2);
      try {
        if (w == 0) {
          // Menu ticks: every tick writes the settings at once.
          for (int i = 0; i < kTicks; ++i) {
            // Alternates so that the ticks change the file. The last tick is 29, an odd number,
            // which leaves the option on.
            UpdateIPv6 = i % 2 == 1;
            LastUpdate = {i, i};
            WriteSettingsFile(c.Tray, Window_, LastRead_);
          }
        } else {
          // One run of the console program each, a key of its own each: a lost write stays lost.
          for (int i = 0; i < kConsoleWrites; ++i) {
            // Taken and released again for each key, so the other process gets its turn in
            // between. Up to five seconds are allowed for waiting.
            const THeldIniFile held(c.Console, std::chrono::seconds(5));
            if (!held.Problem().empty()) _exit(3);
            held.WriteString("Console", ConsoleKey(i), std::to_string(i));
          }
        }
      } catch (...) {
        // An exception must not travel up into the test framework inside the child, where the
        // remaining tests would run a second time.
        _exit(1);
      }
      _exit(0);
    }
    close(gate[0]);
    ASSERT_EQ(write(gate[1], "gg", 2), 2);
    close(gate[1]);
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
    }
    const std::string file = ReadFile(real);
    EXPECT_EQ(FindIniValue(file, "User", "Domain"), "a.example.org");
    // With 30 ticks the last index is 29, so the option must be "1" and the time "29". An older
    // value would mean that the other process wrote back what it had read before.
    EXPECT_EQ(FindIniValue(file, "Settings", "UpdateIPv6"), kTicks % 2 == 0 ? "1" : "0");
    EXPECT_EQ(FindIniValue(file, "LastUpdate", "Time"), std::to_string(kTicks - 1));
    int lost = 0;
    // A missing key compares unequal as well, so absent and wrong values both count as lost.
    for (int i = 0; i < kConsoleWrites; ++i)
      if (FindIniValue(file, "Console", ConsoleKey(i)) != std::to_string(i)) ++lost;
    EXPECT_EQ(lost, 0) << "of " << kConsoleWrites << " console writes";
    // Replacing by rename under the link's own name would have turned the link into a regular file
    // and cut the two programs apart.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(FilesBesideTheLock(folder), 1) << "no temporary file left";
    EXPECT_FALSE(std::filesystem::exists(FolderLockPath(link.parent_path()))) << "a lock beside the link";
  }
}

TEST_F(SettingsFile, SaveMakesANewKeyInPlaceOfARefusedOne)
{
  // The same steps run with two kinds of unusable key. One that others can read is replaced by the
  // save, while a folder under the key's name stays and the save reports it.
  struct Case {
    const char* Name;
    void (*Spoil)(const std::filesystem::path& Key);
    const char* Problem;  // what an error box says after the key's path; nullptr: the save works
  } cases[] = {
      {"readable by other users", [](const std::filesystem::path& Key) { chmod(Key.c_str(), 0644); }, nullptr},
      {"a folder in its place",
       [](const std::filesystem::path& Key) {
         std::filesystem::remove(Key);
         std::filesystem::create_directory(Key);
       },
       " is a folder."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Takes away the key of the round before, including a folder left in its place, so the first
    // write makes a fresh one.
    std::filesystem::remove_all(TokenKeyPath().parent_path());
    TMainFormScenario s;
    Domain = "a.example.org";
    Token = "the-old-token";
    WriteSettingsFile(s.IniPath(), Window_, LastRead_);
    const std::string stored = *FindIniValue(ReadFile(s.IniPath()), "User", "Token");
    c.Spoil(TokenKeyPath());

    s.Start();
    // The key is refused at the start, so the token cannot be unprotected and the box shows the
    // stored text itself.
    EXPECT_EQ(s.Host.TokenText(), stored);
    s.OpenSettings();
    s.Host.SetTokenText("typed-again");
    s.Host.SelectInterval("30");
    s.Host.Fire(&TMainForm::SaveBtnClick);
    if (!c.Problem) {
      // The message part is evaluated only when the check fails, so front is not called on an
      // empty list.
      EXPECT_TRUE(s.Host.ErrorBoxes.empty()) << s.Host.ErrorBoxes.front();
      EXPECT_FALSE(s.Host.Visible());
      EXPECT_EQ(TokenKeyProblem(), "");
      ReadSettingsFile(s.IniPath(), Window_, LastRead_);
      EXPECT_EQ(Token, "typed-again") << "under the new key";
    } else {
      // Exactly one box, naming the key's path, so the user learns which item is in the way.
      EXPECT_EQ(s.Host.ErrorBoxes, std::vector<std::string>{"The token key " + TokenKeyPath().string() + c.Problem});
      EXPECT_TRUE(s.Host.Visible()) << "the typed token stays in the window";
      // The failed save leaves the old protected token in the file, which still holds the only
      // stored copy.
      EXPECT_EQ(FindIniValue(ReadFile(s.IniPath()), "User", "Token"), stored);
    }
    // In the failing case the settings window is still open, so it is closed before the form is
    // destroyed.
    s.Host.Fire(&TMainForm::CancelBtnClick);
    s.Host.Destroy();
  }
}

TEST_F(SettingsFile, TokenWhoseKeyIsNotHereIsWrittenBackAsStored)
{
  // Covers a data folder without a key and one with a different key. Both must leave the stored
  // token untouched unless the user types a new one.
  struct Case {
    const char* Name;
    const char* DataHomeAtStart;
    bool OtherKeyThere;
    const char* Typed;  // nullptr: the token box is left as it was loaded
  } cases[] = {
      {.Name = "no key", .DataHomeAtStart = "empty", .OtherKeyThere = false, .Typed = nullptr},
      {.Name = "another key", .DataHomeAtStart = "other", .OtherKeyThere = true, .Typed = nullptr},
      {.Name = "no key, a new token typed",
       .DataHomeAtStart = "empty2",
       .OtherKeyThere = false,
       .Typed = "typed-token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMainFormScenario s;
    UseDataHome("keyA");
    Domain = "a.example.org";
    Token = "the-real-token";
    WriteSettingsFile(s.IniPath(), Window_, LastRead_);
    // The form of the token that only key A can turn back. It has to survive a whole session that
    // runs without that key.
    const std::string stored = *FindIniValue(ReadFile(s.IniPath()), "User", "Token");

    // A start without key A: another data folder, or a restored configuration only.
    UseDataHome(c.DataHomeAtStart);
    if (c.OtherKeyThere) {
      // Protecting something creates a key in this folder, so the start finds a key, but not the
      // one that belongs to the token.
      ASSERT_FALSE(ProtectToken("makes a key").empty());
    }
    s.Start();
    EXPECT_EQ(s.Host.TokenText(), stored) << "used as it stands";
    // With nothing typed, the text from the box goes back just as it was loaded. Protecting it
    // again would wrap it twice, and key A would then no longer give the real token.
    s.SaveSettings("b.example.org", c.Typed ? c.Typed : s.Host.TokenText(), "30", false);
    s.Host.Destroy();
    EXPECT_TRUE(s.Host.ErrorBoxes.empty());

    // Brings key A back, as when the data folder is restored later.
    UseDataHome("keyA");
    ReadSettingsFile(s.IniPath(), Window_, LastRead_);
    // The changed domain proves that the save took place, so an unchanged token is not merely the
    // sign of a write that never happened.
    EXPECT_EQ(Domain, "b.example.org");
    if (c.Typed) {
      // A typed token is protected under a key made in the folder that was current during the
      // save, so it has to be read back from there and not with key A.
      UseDataHome(c.DataHomeAtStart);
      ReadSettingsFile(s.IniPath(), Window_, LastRead_);
      EXPECT_EQ(Token, c.Typed);
    } else {
      EXPECT_EQ(Token, "the-real-token") << "the token came back with its key";
    }
  }
}

}  // namespace
