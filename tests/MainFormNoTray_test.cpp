// A desktop without a tray: the taskbar entry stands in for the icon.
#include <gtest/gtest.h>

#include <fstream>

#include "support/MainFormFixture.h"

namespace {

using platform::TModalResult;

// In milliseconds: 15 * 60 * 1000, the interval EnterAndSave selects.
constexpr uint32_t kFifteenMinutes = 900'000;

// Fills in the settings and presses Save. The settings window should be open already; a test with
// a tray opens it first.
void EnterAndSave(TMainFormScenario& s, bool Notify)
{
  s.Host.SetDomainText("a.example");
  s.Host.SetTokenText("t");
  s.Host.SelectInterval("15");
  s.Host.SetNotificationChecked(Notify);
  s.Host.Fire(&TMainForm::SaveBtnClick);
}

void ExpectMinimisedWithTimer(const TMainFormScenario& s)
{
  EXPECT_TRUE(s.Host.Visible()) << "the taskbar entry is the way back";
  EXPECT_TRUE(s.Host.Minimized());
  EXPECT_FALSE(s.Host.TrayVisible());
  EXPECT_TRUE(s.Host.FakeTimer.Enabled());
  // The full interval is left only while no time has passed since the timer was set, so this check
  // belongs before any Advance.
  EXPECT_EQ(s.Host.FakeTimer.Remaining(), kFifteenMinutes);
}

// The same check for a missing tray is run both ways: with a tray it leaves the window hidden,
// without one the window comes up once. Nothing is configured yet, so the timer is off.
TEST(MainFormNoTray, StartOpensTheSettingsOnlyWithoutATray)
{
  TMainFormScenario withTray;
  withTray.Start();
  withTray.Host.Fire(&TMainForm::ShowIfNoTray);
  EXPECT_FALSE(withTray.Host.Visible());
  EXPECT_TRUE(withTray.Host.TrayVisible());

  TMainFormScenario s;
  s.StartWithoutTray();
  EXPECT_TRUE(s.Host.Visible());
  EXPECT_FALSE(s.Host.Minimized());
  EXPECT_FALSE(s.Host.TrayVisible());
  EXPECT_EQ(s.Host.FormShowCount, 1);
  EXPECT_FALSE(s.Host.FakeTimer.Enabled());
  EXPECT_TRUE(s.Host.Questions.empty());
}

// Waiting minimised takes a domain, a token and an interval other than 0. The cases take away one
// at a time, and each gap opens the settings instead.
TEST(MainFormNoTray, ConfiguredStartWaitsMinimisedWithItsTimer)
{
  struct Case {
    const char* Name;
    const char* Settings;
    bool Opens;
  } cases[] = {
      {"domain, token and interval", "[User]\nDomain=a.example\nToken=t\n[Settings]\nUpdateInterval=15\n", false},
      {"no token", "[User]\nDomain=a.example\n[Settings]\nUpdateInterval=15\n", true},
      {"no domain", "[User]\nToken=t\n[Settings]\nUpdateInterval=15\n", true},
      {"no interval", "[User]\nDomain=a.example\nToken=t\n", true},
      {"interval switched off", "[User]\nDomain=a.example\nToken=t\n[Settings]\nUpdateInterval=0\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMainFormScenario s;
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // start reads it.
    std::ofstream(s.IniPath()) << c.Settings;
    s.StartWithoutTray();
    EXPECT_TRUE(s.Host.Visible()) << "on the taskbar either way";
    EXPECT_EQ(s.Host.Minimized(), !c.Opens);
    // The rest is about a window that waits with its timer running.
    if (c.Opens) continue;
    EXPECT_TRUE(s.Host.FakeTimer.Enabled());
    // Exactly one interval, so one update is due and no second.
    s.Host.Advance(kFifteenMinutes);
    EXPECT_EQ(s.Host.WorkersStarted, 1) << "the timed update runs while the window waits";
    s.Replies["a.example"] = NoChange();
    s.FinishUpdate();
    EXPECT_TRUE(s.Host.Minimized()) << "an outcome leaves the window where it is";
    s.Host.RestoreFromTaskbar();
    EXPECT_FALSE(s.Host.Minimized()) << "restoring opens the settings as a double click would";
    EXPECT_TRUE(s.Host.FakeTimer.Enabled()) << "the window is the program's status: its updates go on";
  }
}

// The commands of the window menu have to work without the window being restored first.
TEST(MainFormNoTray, WindowMenuCommandsWorkWhileTheWindowWaits)
{
  TMainFormScenario s;
  std::ofstream(s.IniPath()) << "[User]\nDomain=a.example\nToken=t\n[Settings]\nUpdateInterval=15\n";
  s.StartWithoutTray();
  ASSERT_TRUE(s.Host.Minimized());
  s.Replies["a.example"] = NoChange();
  s.Host.ChooseWindowMenuItem("&Force update");
  EXPECT_EQ(s.Host.WorkersStarted, 1);
  s.FinishUpdate();
  s.Host.ChooseWindowMenuItem("&Update at start, after wake-up or reconnect");
  EXPECT_TRUE(UpdateOnNetworkChange);
  EXPECT_TRUE(s.Host.Watching);
  EXPECT_TRUE(s.Host.Minimized()) << "the commands leave the window where it is";
  // Given before the command, because Quit asks its question while the command runs.
  s.Host.Answer(TModalResult::Cancel);
  s.Host.ChooseWindowMenuItem("&Quit");
  EXPECT_EQ(s.Host.Questions.size(), 1u);
  EXPECT_EQ(s.Host.TerminateCount, 0);
}

// Follows one window through save, timed update, restore and edit, then leaves it once by Save and
// once by Cancel. Both must minimise it and start a full interval; they differ in which domain is
// kept.
TEST(MainFormNoTray, SaveAndCancelMinimiseAndRestoreOpensTheSettings)
{
  struct Case {
    const char* Name;
    // A pointer to the handler, so that both ways out share the same steps.
    void (TMainForm::*Leave)();
  } cases[] = {{"Save", &TMainForm::SaveBtnClick}, {"Cancel (also Esc)", &TMainForm::CancelBtnClick}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMainFormScenario s;
    s.StartWithoutTray();
    EnterAndSave(s, false);
    ExpectMinimisedWithTimer(s);
    EXPECT_EQ(s.Host.FormHideCount, 0) << "the window never hid";

    s.Host.Advance(kFifteenMinutes);
    EXPECT_EQ(s.Host.WorkersStarted, 1) << "timed updates run while minimised";
    s.Replies["a.example"] = NoChange();
    s.FinishUpdate();

    s.Host.RestoreFromTaskbar();
    EXPECT_TRUE(s.Host.Visible());
    EXPECT_FALSE(s.Host.Minimized());
    s.Host.Advance(kFifteenMinutes);
    EXPECT_EQ(s.Host.WorkersStarted, 2) << "timed updates go on while the window is in front, unchanged";
    s.FinishUpdate();

    s.Host.SetDomainText("b.example");
    // Ten intervals, 9,000,000 ms: enough for ten updates if the edit did not hold them back.
    s.Host.Advance(10ull * kFifteenMinutes);
    EXPECT_EQ(s.Host.WorkersStarted, 2) << "a changed control holds them until Save or Cancel";
    EXPECT_FALSE(s.Host.FakeTimer.Enabled());
    s.Host.Fire(c.Leave);
    ExpectMinimisedWithTimer(s);
    // Domain is the program's setting, not the control: Save takes the edit over, Cancel leaves
    // the old value.
    EXPECT_EQ(Domain, c.Leave == &TMainForm::SaveBtnClick ? "b.example" : "a.example");
    EXPECT_TRUE(s.Host.TrayHint().starts_with(kApplicationTitle)) << "the hint is kept as with a tray";
    EXPECT_TRUE(s.Host.Questions.empty());
  }
}

TEST(MainFormNoTray, SecondStartWhileMinimisedOpensTheSettings)
{
  TMainFormScenario s;
  s.StartWithoutTray();
  EnterAndSave(s, false);
  // A second start asks for what a double-click does.
  s.Host.Fire(&TMainForm::TrayIconDblClick);
  EXPECT_FALSE(s.Host.Minimized());
  EXPECT_TRUE(s.Host.FakeTimer.Enabled());
  // A window the user minimises and restores while editing stays as it was.
  s.Host.SetDomainText("b.example");
  s.Host.Minimize();
  // Loading the settings again at this point would bring back "a.example" and lose the edit.
  s.Host.RestoreFromTaskbar();
  EXPECT_EQ(s.Host.DomainText(), "b.example");
  // Still the one show from the start: minimising and restoring do not count as hiding and
  // showing.
  EXPECT_EQ(s.Host.FormShowCount, 1);
}

// Follows the status line through an update that fails: a second line appears while it runs and is
// replaced by the failure afterwards.
TEST(MainFormNoTray, TheWindowsStatusLineTellsWhatTheTooltipWould)
{
  TMainFormScenario s;
  s.StartWithoutTray();
  EnterAndSave(s, false);
  EXPECT_EQ(s.Host.StatusText(), "Last update: Unknown");
  TUpdateResult refused = Failure("Failed to connect!\r\nResponse code: 401", bfWarning);
  // The short cause is what the status line shows; the message with the response code does not
  // appear there.
  refused.Cause = "the service refused the token (HTTP 401): check the token";
  s.Replies["a.example"] = refused;
  s.Host.ChooseWindowMenuItem("&Force update");
  EXPECT_EQ(s.Host.StatusText(), "Last update: Unknown\r\nUpdating...");
  s.FinishUpdate();
  EXPECT_EQ(s.Host.StatusText(),
            "Last update: Unknown\r\nLast attempt 10:00 failed: the service refused the token (HTTP 401): check the token");
  // Title and status make up the hint, so both texts must change together.
  EXPECT_EQ(s.Host.TrayHint(), std::string(kApplicationTitle) + "\r\n" + s.Host.StatusText());
  // A tray that comes takes the line over: the window shows none.
  s.Host.SetTrayAvailable(true);
  EXPECT_EQ(s.Host.StatusText(), "");
  s.Host.SetTrayAvailable(false);
  EXPECT_NE(s.Host.StatusText(), "");
}

// Closing the window here means leaving the program, so it asks first. Cancel must put things back
// as they were: minimised, with the timer running.
TEST(MainFormNoTray, ClosingTheWindowAsksTheExitQuestion)
{
  for (const TModalResult answer : {TModalResult::Cancel, TModalResult::Ok}) {
    SCOPED_TRACE(answer == TModalResult::Ok ? "OK" : "Cancel");
    TMainFormScenario s;
    s.StartWithoutTray();
    EnterAndSave(s, false);
    // The question is asked inside CloseBox, so its answer has to be ready before.
    s.Host.Answer(answer);
    s.Host.CloseBox();
    EXPECT_EQ(s.Host.Questions, (std::vector<fake::TQuestion>{{kExitQuestion, platform::TConfirmKind::OkCancel}}));
    EXPECT_EQ(s.Host.TerminateCount, answer == TModalResult::Ok ? 1 : 0);
    if (answer == TModalResult::Cancel) ExpectMinimisedWithTimer(s);
  }
}

// An outcome is told in one place at most: as a balloon with a tray, as a notification without
// one, and not at all when notifications are off.
TEST(MainFormNoTray, OutcomesGoToTheNotificationServiceWithoutATray)
{
  struct Case {
    const char* Name;
    bool Tray;
    bool Notify;
    size_t Balloons;
    size_t Notifications;
  } cases[] = {
      {.Name = "no tray, notifications on", .Tray = false, .Notify = true, .Balloons = 0, .Notifications = 1},
      {.Name = "no tray, notifications off", .Tray = false, .Notify = false, .Balloons = 0, .Notifications = 0},
      {.Name = "tray, notifications on", .Tray = true, .Notify = true, .Balloons = 1, .Notifications = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMainFormScenario s;
    if (c.Tray) {
      s.Start();
      // With a tray the start leaves the window hidden, so it is opened here; without one and
      // without settings it is open already.
      s.OpenSettings();
    } else {
      s.StartWithoutTray();
    }
    EnterAndSave(s, c.Notify);
    s.Replies["a.example"] = Failure("Could not connect", bfError);
    s.Host.Advance(kFifteenMinutes);
    s.FinishUpdate();
    EXPECT_EQ(s.Host.Balloons.size(), c.Balloons);
    EXPECT_TRUE(s.Host.DroppedBalloons.empty());
    EXPECT_EQ(s.Host.Notifications.size(), c.Notifications);
    // Guards the index: two of the three cases expect an empty list.
    if (c.Notifications) {
      EXPECT_EQ(s.Host.Notifications[0], (fake::TBalloon{kApplicationTitle, "Could not connect", bfError}));
    }
  }
}

// A tray that comes must neither interrupt the user nor restart the countdown. A minimised window
// goes to it at once, one in front when it is left.
TEST(MainFormNoTray, ATrayThatAppearsTakesOverAtTheNextHide)
{
  // Minimised: hidden in all but name, so the tray takes it at once.
  TMainFormScenario minimised;
  minimised.StartWithoutTray();
  EnterAndSave(minimised, false);
  minimised.Host.SetTrayAvailable(true);
  EXPECT_FALSE(minimised.Host.Visible());
  EXPECT_TRUE(minimised.Host.TrayVisible());
  EXPECT_TRUE(minimised.Host.FakeTimer.Enabled());
  EXPECT_EQ(minimised.Host.FakeTimer.Remaining(), kFifteenMinutes) << "the countdown goes on";

  // In front: it stays until the user leaves it; then it goes to the tray.
  TMainFormScenario open;
  open.StartWithoutTray();
  open.Host.SetTrayAvailable(true);
  EXPECT_TRUE(open.Host.Visible());
  EXPECT_FALSE(open.Host.TrayVisible());
  // Save is the way out here. The window now hides for the tray instead of minimising.
  EnterAndSave(open, false);
  EXPECT_FALSE(open.Host.Visible());
  EXPECT_TRUE(open.Host.TrayVisible());
  EXPECT_TRUE(open.Host.FakeTimer.Enabled());
}

// The opposite change: a window hidden in the tray must become reachable again by itself, or there
// would be no way back to it.
TEST(MainFormNoTray, ATrayThatGoesLeavesTheWindowMinimised)
{
  TMainFormScenario s;
  s.Start();
  s.OpenSettings();
  EnterAndSave(s, false);
  // Without a hidden window at this point the rest would prove nothing.
  ASSERT_FALSE(s.Host.Visible());
  s.Host.SetTrayAvailable(false);
  ExpectMinimisedWithTimer(s);
  s.Host.RestoreFromTaskbar();
  EXPECT_TRUE(s.Host.FakeTimer.Enabled()) << "without a tray now, the window shown unchanged holds nothing back";

  // Gone while the window is in front: the next hide minimises.
  TMainFormScenario open;
  open.Start();
  open.OpenSettings();
  open.Host.SetTrayAvailable(false);
  EXPECT_FALSE(open.Host.Minimized());
  // Save has to look at the tray as it is now, not as it was when the window opened.
  EnterAndSave(open, false);
  ExpectMinimisedWithTimer(open);
}

}  // namespace
