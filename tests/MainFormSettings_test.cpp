// The main window with the real settings file and start-at-logon entry.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/SettingsFile.h"
#include "support/IniFile.h"
#include "support/MainFormFixture.h"
#include "support/TestFiles.h"
#include "support/RegistryAutoStart.h"

namespace {

using platform::TConfirmKind;
using platform::TModalResult;

// What a settings file holds, read back the way the next start reads it.
struct TStored {
  std::string Domain, Token;
  int32_t UpdateInterval = 0;
  bool Notify = false;
  TTimeStamp LastUpdate;
  int Top = 0, Left = 0;
};

// ReadSettingsFile fills the program's global settings, which the form under test is still using.
// They are put aside, read over, copied into the result and put back, so a test can look at the
// file in the middle of a run.
TStored ReadBack(const std::filesystem::path& Path)
{
  const std::string domain = Domain, token = Token;
  const int32_t interval = UpdateInterval;
  const bool notify = UpdateNotificationsEnabled;
  const TTimeStamp stamp = LastUpdate;
  // Values no file holds, so a key that is not read shows.
  Domain = "<not read>", Token = "<not read>", UpdateInterval = -12345, UpdateNotificationsEnabled = true;
  LastUpdate = {-1, -1};
  // Takes the window position in place of a real window. It starts with impossible values for the
  // same reason as the settings above.
  TTestPlacement placement;
  placement.TopEdge = -12345;
  placement.LeftEdge = -12345;
  TSettingsFileState found;
  ReadSettingsFile(Path, placement, found);
  // Has to be copied before the next line overwrites what was read.
  TStored stored{Domain, Token, UpdateInterval, UpdateNotificationsEnabled, LastUpdate, placement.TopEdge, placement.LeftEdge};
  Domain = domain, Token = token, UpdateInterval = interval, UpdateNotificationsEnabled = notify, LastUpdate = stamp;
  return stored;
}

// Binary mode keeps the line breaks exactly as given, which the byte for byte comparisons rely on.
// A failed ASSERT leaves this function alone; the calling test goes on.
void WriteText(const std::filesystem::path& Path, const std::string& Text)
{
  std::ofstream out(Path, std::ios::binary);
  out << Text;
  ASSERT_TRUE(out.good()) << Path;
}

// Binary for the same reason as WriteText. A file that cannot be opened reads as an empty string.
std::string ReadText(const std::filesystem::path& Path)
{
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stored time is milliseconds since midnight: 49,500,000 ms are 13 hours and 45 minutes, as
// the hint shows.
TEST(MainFormSettings, StartShowsAHandEditedFile)
{
  TMainFormScenario s;
  WriteText(s.IniPath(),
            "[Window]\nTop=40\nLeft=50\n[Settings]\nUpdateInterval=45\nUpdateNotificationsEnabled=1\n"
            "[User]\nDomain=a.example\nToken=plain-token\n[LastUpdate]\nTime=49500000\nDate=739234\n");
  s.Start();
  EXPECT_TRUE(s.Host.ErrorBoxes.empty());
  EXPECT_EQ(s.Host.Top(), 40);
  EXPECT_EQ(s.Host.Left(), 50);
  EXPECT_EQ(s.Host.DomainText(), "a.example");
  EXPECT_EQ(s.Host.TokenText(), "plain-token");
  EXPECT_TRUE(s.Host.NotificationChecked());
  EXPECT_EQ(s.Host.IntervalItemIndex(), -1) << "45 is no entry of the list";
  EXPECT_EQ(s.Host.TrayHint(), "Tavik DNS Updater\r\nLast update: 14.12.2024 13:45:00");
  EXPECT_TRUE(s.Host.Timer().Enabled());
  // 45 * 60,000 ms. The timer follows the stored number although the list has no item for it.
  EXPECT_EQ(s.Host.Timer().Interval(), 2'700'000u);
  EXPECT_TRUE(s.Host.TrayVisible());
  EXPECT_FALSE(s.Host.Visible());

  // Saving without choosing an item asks, and Yes stores -1.
  s.OpenSettings();
  s.Host.Answer(TModalResult::Yes);
  s.Host.Fire(&TMainForm::SaveBtnClick);
  EXPECT_EQ(s.Host.Questions, (std::vector<fake::TQuestion>{{kNoIntervalQuestion, TConfirmKind::YesNo}}));
  EXPECT_FALSE(s.Host.Timer().Enabled());
  const TStored stored = ReadBack(s.IniPath());
  EXPECT_EQ(stored.UpdateInterval, -1);
  // Read back through the program the token is whole, while the next check finds no trace of it in
  // the raw text.
  EXPECT_EQ(stored.Token, "plain-token");
  EXPECT_EQ(ReadText(s.IniPath()).find("plain-token"), std::string::npos) << "the token is not stored readable";
}

// Destroy stands for the exit. The file does not exist before it, so what is found afterwards was
// written there.
TEST(MainFormSettings, FirstExitWritesEveryKey)
{
  TMainFormScenario s;
  s.Start();
  ASSERT_FALSE(std::filesystem::exists(s.IniPath())) << "reading never creates the file";
  s.Host.SetTop(123);
  s.Host.SetLeft(456);
  s.Host.Destroy();
  EXPECT_TRUE(s.Host.ErrorBoxes.empty());
  const std::string text = ReadText(s.IniPath());
  for (const char* key : {"[Window]", "[Settings]", "[User]", "[LastUpdate]", "Top=", "Left=", "UpdateInterval=",
                          "UpdateNotificationsEnabled=", "Domain=", "Token=", "Time=", "Date="}) {
    SCOPED_TRACE(key);
    EXPECT_NE(text.find(key), std::string::npos);
  }
  const TStored stored = ReadBack(s.IniPath());
  EXPECT_EQ(stored.Top, 123);
  EXPECT_EQ(stored.Left, 456);
  // Not the -12345 that ReadBack puts in first, so the key was really read from the file.
  EXPECT_EQ(stored.UpdateInterval, -1);
  EXPECT_EQ(stored.Domain, "");
  EXPECT_EQ(stored.LastUpdate, TTimeStamp{});
}

// When the host cannot tell where the window is, its coordinates must not reach the file. A stored
// position stays as it was, and a file without one does not get one.
TEST(MainFormSettings, UnknownPositionLeavesTheStoredOneAsItWas)
{
  struct Case {
    const char* Name;
    // Empty means that no file exists before the start.
    std::string Before;
  } cases[] = {{"first run: nothing invented", ""},
               {"a place from another session kept", "[Window]\r\nTop=40\r\nLeft=50\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMainFormScenario s;
    if (!c.Before.empty()) WriteText(s.IniPath(), c.Before);
    s.Host.PositionUnknown();
    s.Start();
    s.Host.SetTop(-30);  // what the toolkit makes up where the desktop tells nothing
    s.Host.SetLeft(-3);
    s.SaveSettings("a.example", "t", "15", false);
    s.Host.Destroy();
    const std::string text = ReadText(s.IniPath());
    EXPECT_EQ(text.find("-30"), std::string::npos) << text;
    // The carriage return ties the search to a value that ends in -3; the search above already
    // covers -30.
    EXPECT_EQ(text.find("-3\r"), std::string::npos) << text;
    // The section may be there exactly when it was there before.
    EXPECT_EQ(text.find("[Window]") != std::string::npos, !c.Before.empty()) << text;
    if (!c.Before.empty()) {
      EXPECT_EQ(text.substr(0, c.Before.size()), c.Before);
    }
  }
}

// Two rounds, as a fault in storing might show only once an already stored token is saved again.
TEST(MainFormSettings, ALongTokenSurvivesSaveRestartAndAnotherSave)
{
  std::string token;
  // The running number makes the pieces differ ("tok0-tok1-..."), so a part that is cut off,
  // repeated or moved changes the text.
  for (int i = 0; token.size() < 5000; ++i) token += "tok" + std::to_string(i) + "-";
  TMainFormScenario s;
  s.Start();
  s.SaveSettings("a.example", token, "15", false);
  s.Host.Destroy();
  for (const char* pass : {"after a restart", "after a second save and restart"}) {
    SCOPED_TRACE(pass);
    // The settings outlive the form, so without this the token could come from memory instead of
    // the file.
    ResetSettingsVariables();
    s.Rebuild(s.Options());
    s.Start();
    EXPECT_EQ(Token, token);
    EXPECT_EQ(s.Host.TokenText(), token);
    // Saves what the control holds, so a token shortened by the control would be noticed as well.
    s.SaveSettings("a.example", s.Host.TokenText(), "15", false);
    s.Host.Destroy();
    EXPECT_TRUE(s.Host.ErrorBoxes.empty());
  }
  EXPECT_EQ(ReadBack(s.IniPath()).Token, token);
}

// The exit writes the settings last saved and the time of the last update, while the window still
// holds edits nobody saved.
TEST(MainFormSettings, ExitWritesTheSavedSettingsNotTheEdits)
{
  TMainFormScenario s;
  s.Replies["a.example"] = AddressChanged("192.0.2.1");
  s.Start();
  s.SaveSettings("a.example", "secret", "30", true);
  s.Host.Fire(&TMainForm::ForceupdateClick);
  s.FinishUpdate();
  // Taken before the clock moves on, so it is the time the update finished.
  const TTimeStamp updated = s.Host.Now();
  s.OpenSettings();
  s.Host.SetDomainText("unsaved.example");
  s.Host.SelectInterval("5");
  s.Host.Destroy();

  const TStored stored = ReadBack(s.IniPath());
  EXPECT_EQ(stored.Domain, "a.example");
  EXPECT_EQ(stored.Token, "secret");
  EXPECT_EQ(stored.UpdateInterval, 30);
  EXPECT_TRUE(stored.Notify);
  EXPECT_EQ(stored.LastUpdate, updated);
}

TEST(MainFormSettings, WriteFailureDuringSaveKeepsTheWindowOpen)
{
  TMainFormScenario s;
  // A plain file where a folder is needed makes writing fail without relying on access rights.
  const std::filesystem::path blocker = s.Dir.Path() / "not-a-folder";
  WriteText(blocker, "x");
  const std::filesystem::path path = blocker / "TavikDNSUpdater.ini";
  TMainFormOptions o = s.Options();
  o.SettingsPath = path;
  // The path is an option the form gets when it is built, so the form has to be built anew.
  s.Rebuild(o);
  s.Start();
  ASSERT_TRUE(s.Host.ErrorBoxes.empty()) << "reading a missing file is no error";

  s.OpenSettings();
  s.Host.SetDomainText("a.example");
  s.Host.SelectInterval("30");
  s.Host.Fire(&TMainForm::SaveBtnClick);
  EXPECT_EQ(s.Host.ErrorBoxes, (std::vector<std::string>{"Unable to write to " + path.string() + "."}));
  EXPECT_TRUE(s.Host.Visible());
  EXPECT_FALSE(s.Host.TrayVisible());
  EXPECT_FALSE(s.Host.Timer().Enabled());
  EXPECT_EQ(Domain, "a.example") << "taken before the write";
  EXPECT_EQ(UpdateInterval, 30);

  // Cancel closes the window but does not undo the interval that Save had taken over: 30 * 60,000
  // ms gives the 1,800,000 below.
  s.Host.Fire(&TMainForm::CancelBtnClick);
  EXPECT_FALSE(s.Host.Visible());
  EXPECT_TRUE(s.Host.Timer().Enabled());
  EXPECT_EQ(s.Host.Timer().Interval(), 1'800'000u);

  s.Host.Destroy();
  // An ASSERT, because back() on an empty list is undefined. One message comes from Save, the
  // other from the exit.
  ASSERT_EQ(s.Host.ErrorBoxes.size(), 2u);
  EXPECT_EQ(s.Host.ErrorBoxes.back(), "Unable to write to " + path.string() + ".");
}

// The file can be read but not written, so the start works and both later writes fail, each with
// its own message.
TEST(MainFormSettings, AReadOnlySettingsFileStaysAsItIsThroughSaveAndExit)
{
  TMainFormScenario s;
  const std::string before = "[Settings]\r\nUpdateInterval=15\r\n[User]\r\nDomain=kept.example\r\n";
  WriteText(s.IniPath(), before);
  // Replaces the whole set of permissions, which takes away the right to write.
  std::filesystem::permissions(s.IniPath(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  s.Start();
  EXPECT_EQ(s.Host.DomainText(), "kept.example");
  s.OpenSettings();
  s.Host.SetDomainText("changed.example");
  s.Host.SelectInterval("30");
  s.Host.Fire(&TMainForm::SaveBtnClick);
  EXPECT_TRUE(s.Host.Visible()) << "the edits stay in the window";
  const std::string failure = "Unable to write to " + s.IniPath().string() + ".";
  EXPECT_EQ(s.Host.ErrorBoxes, std::vector<std::string>{failure});
  s.Host.Fire(&TMainForm::CancelBtnClick);
  s.Host.Destroy();
  EXPECT_EQ(s.Host.ErrorBoxes, (std::vector<std::string>{failure, failure}));
  EXPECT_EQ(ReadText(s.IniPath()), before) << "byte for byte";
}

// A file that was refused at reading must not be written either, since that would replace contents
// the program has not seen.
TEST(MainFormSettings, AFileTooLargeIsToldAtStartAndNeverWritten)
{
  TMainFormScenario s;
  // The line breaks alone reach the limit and the lines before them exceed it. The section in
  // front is valid, so an empty domain shows that nothing was read, not that nothing was there.
  const std::string before = "[User]\r\nDomain=big.example\r\n" + std::string(kMaxIniFileBytes, '\n');
  WriteText(s.IniPath(), before);
  s.Start();
  const std::string refused = "The settings file " + s.IniPath().string() + " is too large.";
  EXPECT_EQ(s.Host.ErrorBoxes, std::vector<std::string>{refused});
  EXPECT_EQ(s.Host.DomainText(), "") << "nothing read from it";
  EXPECT_TRUE(s.Host.TrayVisible());

  s.OpenSettings();
  s.Host.SetDomainText("typed.example");
  s.Host.SelectInterval("30");
  s.Host.Fire(&TMainForm::SaveBtnClick);
  EXPECT_TRUE(s.Host.Visible()) << "the edits stay in the window";
  s.Host.Fire(&TMainForm::UpdateIPv6Click);
  s.Host.ProcessPosted();  // the tick's write
  s.Host.Fire(&TMainForm::CancelBtnClick);
  s.Host.Destroy();
  // One each for the start, Save, the tick and the exit. Cancel adds none.
  EXPECT_EQ(s.Host.ErrorBoxes, (std::vector<std::string>{refused, refused, refused, refused}));
  EXPECT_EQ(ReadText(s.IniPath()), before) << "byte for byte";
}

// On Windows the entry is the Run value, which RegistryAutoStart_win32_test covers.
TEST(MainFormSettings, SessionEndWhileABoxIsOpenKeepsTheLastSavedSettings)
{
  // The three boxes that can be open when the session ends; each case below does what brings up
  // its own.
  enum TBox { NoIntervalQuestion, ExitQuestion, ErrorBox };
  struct Case {
    const char* Name;
    TBox Box;
  } cases[] = {{"no-interval question", NoIntervalQuestion}, {"exit question", ExitQuestion}, {"error box", ErrorBox}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMainFormScenario s;
    s.Start();
    s.SaveSettings("saved.example", "saved-token", "30", false);
    s.OpenSettings();
    s.Host.SetDomainText("edited.example");
    s.Host.SelectInterval("No update");
    // Set before the box opens, because the session ends while the call that opened it is still
    // waiting.
    s.Host.Then(fake::TBoxAction::SessionEnds);
    switch (c.Box) {
      case NoIntervalQuestion: s.Host.Fire(&TMainForm::SaveBtnClick); break;
      case ExitQuestion: s.Host.CloseBox(); break;
      case ErrorBox:
        // The update runs while the window is open once an outcome has re-armed the timer.
        s.Host.RefuseWorkers = true;
        s.Host.Fire(&TMainForm::TimerTimer);
        EXPECT_EQ(s.Host.ErrorBoxes.size(), 1u);
        break;
    }
    // At least once: the end of the session and the code going on after the box may both ask for
    // it.
    EXPECT_GE(s.Host.TerminateCount, 1) << "the program ends";
    EXPECT_TRUE(SessionEnding);
    s.Host.EndProgram();
    EXPECT_FALSE(s.Host.TrayVisible());
    EXPECT_FALSE(s.Host.Timer().Enabled());
    const TStored stored = ReadBack(s.IniPath());
    EXPECT_EQ(stored.Domain, "saved.example");
    EXPECT_EQ(stored.Token, "saved-token");
    EXPECT_EQ(stored.UpdateInterval, 30);
  }
}

// The exit question would hold up the session's end, so none is asked. The edit is dropped and the
// saved settings are written.
TEST(MainFormSettings, SessionEndWithoutABoxEndsWithoutAskingAndWritesTheSavedSettings)
{
  TMainFormScenario s;
  s.Start();
  s.SaveSettings("saved.example", "saved-token", "30", false);
  s.OpenSettings();
  s.Host.SetDomainText("edited.example");
  s.Host.SessionEnds();
  EXPECT_EQ(s.Host.TerminateCount, 1);
  EXPECT_TRUE(s.Host.Questions.empty());
  s.Host.EndProgram();
  s.Host.EndProgram();  // a second end, as when the session ends during the first one's error box
  // The work done at the end must happen once, however often the end is announced.
  EXPECT_EQ(s.Host.EndProgramCount, 1);
  EXPECT_EQ(ReadBack(s.IniPath()).Domain, "saved.example");
  EXPECT_TRUE(s.Host.ErrorBoxes.empty());
}

#ifndef _WIN32
TEST(MainFormSettings, StartWithWindowsFollowsTheEntry)
{
  TMainFormScenario s;
  // The folder has a space in its name, so the entry has to cope with one in the program's path.
  const std::string exe = (s.Dir.Path() / "bin dir" / "TavikDNSUpdater").string();
  s.Host.SetExecutablePath(exe);
  std::filesystem::create_directories(s.AutoStartDir());
  // Made before the start, as if left by an earlier run.
  SetAutoStart(exe, kApplicationTitle, true, s.AutoStartDir());
  s.Start();
  EXPECT_TRUE(s.Host.AutoStartEnabledChecked()) << "an existing entry shows as Enabled";

  s.Host.Fire(&TMainForm::DisabledClick);
  EXPECT_FALSE(s.Host.AutoStartEnabledChecked());
  // Asks for the entry itself, so the check mark and what is stored are tested separately.
  EXPECT_FALSE(IsAutoStartEnabled(kApplicationTitle, s.AutoStartDir()));
  s.Host.Fire(&TMainForm::EnabledClick);
  EXPECT_TRUE(s.Host.AutoStartEnabledChecked());
  EXPECT_TRUE(IsAutoStartEnabled(kApplicationTitle, s.AutoStartDir()));
  EXPECT_TRUE(s.Host.ErrorBoxes.empty());
}

// The check mark follows what the user chose, even though no entry came into being.
TEST(MainFormSettings, CheckMarkKeepsTheChoiceWhenTheEntryCannotBeWritten)
{
  TMainFormScenario s;
  const std::filesystem::path blocker = s.Dir.Path() / "not-a-folder";
  WriteText(blocker, "x");
  TMainFormOptions o = s.Options();
  // Lies below a plain file, so the folder cannot be created.
  o.AutoStartDir = blocker / "autostart";
  s.Rebuild(o);
  s.Start();
  EXPECT_FALSE(s.Host.AutoStartEnabledChecked());
  s.Host.Fire(&TMainForm::EnabledClick);
  EXPECT_TRUE(s.Host.AutoStartEnabledChecked());
  EXPECT_FALSE(IsAutoStartEnabled(kApplicationTitle, o.AutoStartDir));
}

#endif  // _WIN32


// A desktop that nudges every place it is given, as some do with frame margins.
class TNudgingHost : public fake::TFakeHost {
 public:
  // The shift adds up: a position that is read, set and written back moves by 2 at each start. Top
  // is left alone, so it serves as the control value.
  void SetLeft(int Left) override { fake::TFakeHost::SetLeft(Left + 2); }
};

TEST(MainFormSettings, AWindowNeverShownWritesBackThePlaceItRead)
{
  TTempDir dir;
  const std::filesystem::path ini = dir.Path() / "TavikDNSUpdater.ini";
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown and saved" : "never shown");
    ResetSettingsVariables();
    // Written again for each pass, because the exit of the pass before may have changed it.
    WriteText(ini, "[Window]\nTop=-7\nLeft=-45\n");
    TNudgingHost host;
    TMainFormOptions options;
    options.SettingsPath = ini;
    options.AutoStartDir = dir.Path() / "autostart";
    // Declared after the host, so the form is destroyed first and its host outlives it.
    TMainForm form(host, options);
    host.Attach(&form);
    host.Create();
    if (shown) {
      host.Fire(&TMainForm::SettingsClick);
      host.Fire(&TMainForm::CancelBtnClick);
    }
    host.EndProgram();
    const TStored stored = ReadBack(ini);
    EXPECT_EQ(stored.Top, -7);
    // Shown, the window is asked for its place: -45 + 2 = -43. Not shown, the number read is
    // written back, or the window would wander a little with each start.
    EXPECT_EQ(stored.Left, shown ? -43 : -45) << "only a window the user saw has a place of its own";
  }
}

}  // namespace
