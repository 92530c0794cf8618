#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/MainUnit.h"
#include "app/SettingsFile.h"
#include "support/IniFile.h"
#include "support/Locale.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"
#include "support/TokenProtection.h"

namespace {

// The file's lines without their line ends.
std::vector<std::string> Lines(const std::string& Contents)
{
  std::vector<std::string> lines;
  std::istringstream in(Contents);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void ResetVariables()
{
  Domain.clear();
  Token.clear();
  UpdateInterval = -1;
  UpdateNotificationsEnabled = false;
  UpdateOnNetworkChange = false;
  LastUpdate = {};
  SetCurrentLocaleFormats(TLocaleFormats{});
}

class ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetVariables(); }
  TTempDir Dir;
  std::filesystem::path Ini() const { return Dir.Path() / "TavikDNSUpdater.ini"; }
};

TEST_F(ProfileFileTest, NewFileHoldsTheEightKeysInTheirOrder)
{
  Domain = "home.example.org";
  Token = "secret-token";
  UpdateInterval = 30;
  UpdateNotificationsEnabled = true;
  LastUpdate = {49'500'000, 739'234};
  TTestPlacement window;
  WriteSettingsFile(Ini(), window);
  const std::vector<std::string> lines = Lines(ReadFile(Ini()));
  ASSERT_EQ(lines.size(), 12u) << ReadFile(Ini());
  const std::vector<std::string> expected = {
      "[Window]",   "Top=100",         "Left=200", "[Settings]", "UpdateInterval=30", "UpdateNotificationsEnabled=1",
      "[User]",     "Domain=home.example.org"};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
  EXPECT_EQ(lines[8].rfind("Token=", 0), 0u);
  EXPECT_EQ(lines[8].find("secret-token"), std::string::npos);
  EXPECT_EQ(UnprotectToken(lines[8].substr(6)), "secret-token");
  EXPECT_EQ(lines[9], "[LastUpdate]");
  EXPECT_EQ(lines[10], "Time=49500000");
  EXPECT_EQ(lines[11], "Date=739234");
}

TEST_F(ProfileFileTest, TheEightKeysRoundTrip)
{
  struct Case {
    const char* Name;
    std::string Domain, Token;
    int32_t Interval;
    bool Notify;
    TTimeStamp Stamp;
    int Top, Left;
  } cases[] = {
      {"typical", "a.example.org,b.example.org", "tok", 60, true, {1, 739'234}, 10, 20},
      {"empty texts and never updated", "", "", -1, false, {0, 0}, -5, -7},
      {"beyond ASCII", "d\xC3\xB6main", "t\xE2\x82\xAC" "ken", 240, false, {86'399'999, 1}, 0, 0},
      {"extremes", "x", "y", INT32_MIN, true, {INT32_MAX, INT32_MIN}, INT32_MAX, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Ini());
    ResetVariables();
    Domain = c.Domain;
    Token = c.Token;
    UpdateInterval = c.Interval;
    UpdateNotificationsEnabled = c.Notify;
    LastUpdate = c.Stamp;
    TTestPlacement written;
    written.TopEdge = c.Top;
    written.LeftEdge = c.Left;
    WriteSettingsFile(Ini(), written);
    ResetVariables();
    TTestPlacement read;
    ReadSettingsFile(Ini(), read);
    EXPECT_EQ(Domain, c.Domain);
    EXPECT_EQ(Token, c.Token);
    EXPECT_EQ(UpdateInterval, c.Interval);
    EXPECT_EQ(UpdateNotificationsEnabled, c.Notify);
    EXPECT_EQ(LastUpdate, c.Stamp);
    EXPECT_EQ(read.TopEdge, c.Top);
    EXPECT_EQ(read.LeftEdge, c.Left);
  }
}

TEST_F(ProfileFileTest, ValueSyntaxOfHandEditedFiles)
{
  struct Case {
    const char* Name;
    const char* Interval;
    const char* Notify;
    int32_t ExpectedInterval;
    bool ExpectedNotify;
  } cases[] = {
      {"decimal", "30", "1", 30, true},
      {"hexadecimal 0x", "0x1E", "0", 30, false},
      {"hexadecimal $", "$1e", "2", 30, true},
      {"hexadecimal x", "X1E", "-1", 30, true},
      {"negative", "-15", "0", -15, false},
      {"trailing letters", "12abc", "True", -1, false},
      {"empty", "", "", -1, false},
      {"beyond 32 bits", "2147483648", "4294967296", -1, false},
      {"blanks before", "   45", " 1", 45, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetVariables();
    WriteFile(Ini(), std::string("[Settings]\r\nUpdateInterval=") + c.Interval + "\r\nUpdateNotificationsEnabled=" +
                         c.Notify + "\r\n");
    TTestPlacement window;
    ReadSettingsFile(Ini(), window);
    EXPECT_EQ(UpdateInterval, c.ExpectedInterval);
    EXPECT_EQ(UpdateNotificationsEnabled, c.ExpectedNotify);
  }
}

TEST_F(ProfileFileTest, MissingFileGivesTheDefaultsAndIsNotCreated)
{
  TTestPlacement window;
  ReadSettingsFile(Ini(), window);
  EXPECT_EQ(Domain, "");
  EXPECT_EQ(Token, "");
  EXPECT_EQ(UpdateInterval, -1);
  EXPECT_FALSE(UpdateNotificationsEnabled);
  EXPECT_EQ(LastUpdate, TTimeStamp{});
  EXPECT_EQ(window.TopEdge, TTestPlacement{}.TopEdge);
  EXPECT_EQ(window.LeftEdge, TTestPlacement{}.LeftEdge);
  EXPECT_FALSE(std::filesystem::exists(Ini()));
}

TEST_F(ProfileFileTest, PlainTokenIsReadAndWrittenProtected)
{
  WriteFile(Ini(), "[User]\r\nToken=typed-by-hand\r\n");
  TTestPlacement window;
  ReadSettingsFile(Ini(), window);
  EXPECT_EQ(Token, "typed-by-hand");
  WriteSettingsFile(Ini(), window);
  const std::string contents = ReadFile(Ini());
  EXPECT_EQ(contents.find("typed-by-hand"), std::string::npos);
  EXPECT_EQ(TIniFile(Ini()).ReadString("User", "Token", "").empty(), false);
}

TEST_F(ProfileFileTest, LongTextIsReadAsIts2047FirstCharacters)
{
  const std::string longDomain(3000, 'd');
  WriteFile(Ini(), "[User]\r\nDomain=" + longDomain + "\r\n");
  TTestPlacement window;
  ReadSettingsFile(Ini(), window);
  EXPECT_EQ(Domain, longDomain.substr(0, 2047));
}

TEST_F(ProfileFileTest, UnknownLinesAndSectionsStayWhereTheyAre)
{
  WriteFile(Ini(), "; kept comment\r\n[Extra]\r\nMine=1\r\n[User]\r\nOther=2\r\nDomain=old\r\n");
  Domain = "new.example.org";
  TTestPlacement window;
  WriteSettingsFile(Ini(), window);
  const std::vector<std::string> lines = Lines(ReadFile(Ini()));
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "; kept comment");
  EXPECT_EQ(lines[1], "[Extra]");
  EXPECT_EQ(lines[2], "Mine=1");
  EXPECT_EQ(lines[3], "[User]");
  EXPECT_EQ(lines[4], "Other=2");
  EXPECT_EQ(lines[5], "Domain=new.example.org");
}

TEST_F(ProfileFileTest, WriteErrorNamesTheFile)
{
  const std::filesystem::path missing = Dir.Path() / "no such folder" / "TavikDNSUpdater.ini";
  TTestPlacement window;
  try {
    WriteSettingsFile(missing, window);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + missing.string());
  }
}

}  // namespace
