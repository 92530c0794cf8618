// The main window as the user meets it, on the fake backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <future>
#include <new>

#include "support/IniFile.h"
#include "support/LogCapture.h"
#include "support/LogUtil.h"
#include "support/MainFormFixture.h"
#include "support/TestFiles.h"

namespace {

using platform::TConfirmKind;
using platform::TModalResult;

// The interval "30" in milliseconds, 30 * 60'000. It is compared directly with the timer's
// Interval() and Remaining(); the longer waits multiply it by a ull factor because Advance is
// given 64-bit amounts.
constexpr uint32_t kThirtyMinutes = 1'800'000;

TEST(MainForm, FirstStartWithoutSettingsFile)
{
  TMainFormScenario s;
  s.Start();
  // The order matters beyond this check: the position in this list is the IntervalItemIndex that
  // other cases expect, so "No update" is 0, "5" is 1 and "240" is 7.
  EXPECT_EQ(s.Host.IntervalItems, (std::vector<std::string>{"No update", "5", "10", "15", "30", "60", "120", "240"}));
  EXPECT_EQ(s.Host.TrayHint(), "Tavik DNS Updater\r\nLast update: Unknown\r\n" + kNotSetUpLine);
  EXPECT_EQ(s.Host.TrayBadge(), platform::TTrayBadge::SetUp);
  EXPECT_TRUE(s.Host.TrayVisible());
  EXPECT_FALSE(s.Host.Visible());
  EXPECT_FALSE(s.Host.Timer().Enabled());
  EXPECT_FALSE(s.Host.AutoStartEnabledChecked());
  EXPECT_EQ(s.Host.DomainText(), "");
  EXPECT_EQ(s.Host.TokenText(), "");
  EXPECT_FALSE(s.Host.NotificationChecked());
  // -1 means nothing is selected. It differs from index 0, the "No update" entry: an interval that
  // was never set does not show as a choice the user made.
  EXPECT_EQ(s.Host.IntervalItemIndex(), -1);
  EXPECT_TRUE(s.Host.ErrorBoxes.empty());
  EXPECT_TRUE(s.Host.Questions.empty());

  // No update at start, and none later without an interval.
  s.Host.Advance(24ull * 3'600'000);
  EXPECT_EQ(s.Host.WorkersStarted, 0);
}

// Being set up depends on the domain and the token in force, not on the interval: "domain only"
// and "token only" both carry UpdateInterval=15 and still ask. The cases run with and without a
// tray, because without one the window's status line has to carry the same words.
TEST(MainForm, WhileDomainOrTokenIsMissingTheIconAsksToBeSetUp)
{
  using platform::TTrayBadge;
  struct Case {
    const char* Name;
    const char* Settings;
    bool SetUp;
  } cases[] = {
      {"no settings file", "", false},
      {"domain only", "[User]\nDomain=a.example\n[Settings]\nUpdateInterval=15\n", false},
      {"token only", "[User]\nToken=t\n[Settings]\nUpdateInterval=15\n", false},
      {"both", "[User]\nDomain=a.example\nToken=t\n[Settings]\nUpdateInterval=15\n", true},
  };
  for (const bool tray : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (tray ? ", tray" : ", no tray"));
      TMainFormScenario s;
      // The temporary stream is closed at the end of this statement, so the text is on disk before
      // the start below reads the settings.
      std::ofstream(s.IniPath()) << c.Settings;
      if (tray)
        s.Start();
      else
        s.StartWithoutTray();
      // The extra line expected after "Last update: Unknown". It stays empty for a complete
      // set-up, so the same two comparisons below serve every row.
      const std::string line = c.SetUp ? "" : "\r\n" + kNotSetUpLine;
      EXPECT_EQ(s.Host.TrayHint(), kUnknownHint + line);
      EXPECT_EQ(s.Host.TrayBadge(), c.SetUp ? TTrayBadge::None : TTrayBadge::SetUp);
      // Without a tray the window's status line says what the tooltip says.
      EXPECT_EQ(s.Host.StatusText(), tray ? "" : "Last update: Unknown" + line);
      EXPECT_TRUE(s.Host.Balloons.empty() && s.Host.Notifications.empty()) << "no notice for it";

      // Typed but not saved changes nothing; Save with both takes the hint and the badge away.
      s.OpenSettings();
      s.Host.SetDomainText("a.example");
      s.Host.SetTokenText("t");
      s.Host.SelectInterval("15");
      // The controls now hold a domain and a token, yet the badge still follows the saved
      // settings. It changes only with the Save on the next line.
      EXPECT_EQ(s.Host.TrayBadge(), c.SetUp ? TTrayBadge::None : TTrayBadge::SetUp);
      s.Host.Fire(&TMainForm::SaveBtnClick);
      EXPECT_EQ(s.Host.TrayHint(), kUnknownHint);
      EXPECT_EQ(s.Host.TrayBadge(), TTrayBadge::None);
      EXPECT_EQ(s.Host.StatusText(), tray ? "" : "Last update: Unknown");

      // A failure shows its own badge; a token saved empty brings the set-up badge back over it.
      s.Replies["a.example"] = Failure("Connection failed!", bfError);
      s.Host.Fire(&TMainForm::ForceupdateClick);
      s.FinishUpdate();
      // With the settings complete, a failed update may show its badge. The steps below then fix
      // the order of precedence: SetUp wins over Warning as soon as the token is missing again.
      EXPECT_EQ(s.Host.TrayBadge(), TTrayBadge::Warning);
      s.OpenSettings();
      // The interval is still "15" from the save before, so this save asks no question and needs
      // no prepared answer.
      s.Host.SetTokenText("");
      s.Host.Fire(&TMainForm::SaveBtnClick);
      EXPECT_EQ(s.Host.TrayBadge(), TTrayBadge::SetUp);
      EXPECT_TRUE(s.Host.TrayHint().ends_with("\r\n" + kNotSetUpLine)) << s.Host.TrayHint();
    }
  }
}

TEST(MainForm, TheTooltipNamesTheCauseOfAFailure)
{
  TMainFormScenario s;
  s.Start();
  s.SaveSettings("a.example", "t", "15", false);
  TUpdateResult refused = Failure("Failed to connect!\r\nResponse code: 401", bfWarning);
  // When a failure has a Cause, the tooltip shows that text in place of the Description. Without
  // it the line would read "failed: Failed to connect!", the description's first line, as the
  // later failure tests show.
  refused.Cause = "the service refused the token (HTTP 401): check the token";
  s.Replies["a.example"] = refused;
  s.Host.Fire(&TMainForm::ForceupdateClick);
  s.FinishUpdate();
  EXPECT_EQ(s.Host.TrayHint(),
            kUnknownHint + "\r\nLast attempt 10:00 failed: the service refused the token (HTTP 401): check the token");
  EXPECT_EQ(s.Host.Balloons, std::vector<fake::TBalloon>{}) << "notifications are off";
}

TEST(MainForm, OpeningTheSettingsSwapsTrayForWindowAndStopsTheTimer)
{
  struct Case {
    const char* Name;
    // A pointer to the handler, so that both ways into the settings run through exactly the same
    // checks.
    void (TMainForm::*Open)();
  } cases[] = {{"Settings menu item", &TMainForm::SettingsClick}, {"double-click", &TMainForm::TrayIconDblClick}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMainFormScenario s;
    s.Start();
    s.SaveSettings("a.example", "t", "30", false);
    ASSERT_TRUE(s.Host.Timer().Enabled());
    // Sets the control apart from the stored "a.example". If opening reloaded the controls from
    // the settings, this text would be gone.
    s.Host.SetDomainText("typed but not saved");

    s.Host.Fire(c.Open);
    EXPECT_TRUE(s.Host.Visible());
    EXPECT_FALSE(s.Host.TrayVisible());
    EXPECT_FALSE(s.Host.Timer().Enabled());
    EXPECT_EQ(s.Host.DomainText(), "typed but not saved") << "opening does not reload the controls";
    // Ten full periods, five hours of fake time. Had the timer only looked disabled, a worker
    // would have started by now.
    s.Host.Advance(10ull * kThirtyMinutes);
    EXPECT_EQ(s.Host.WorkersStarted, 0);
  }
}

// Only Cancel keeps the program running. A box that goes away without a choice
// (TModalResult::None) counts as consent, just like OK, and the question is the same whether it
// comes from the menu or from the window's close box.
TEST(MainForm, QuitAndCloseBoxAskBeforeEnding)
{
  struct Case {
    const char* Name;
    bool WindowOpen;
    TModalResult Answer;
    bool Ends;
  } cases[] = {
      {.Name = "Quit, Cancel", .WindowOpen = false, .Answer = TModalResult::Cancel, .Ends = false},
      {.Name = "Quit, OK", .WindowOpen = false, .Answer = TModalResult::Ok, .Ends = true},
      {.Name = "Quit, box closed without a choice", .WindowOpen = false, .Answer = TModalResult::None, .Ends = true},
      {.Name = "close box, Cancel", .WindowOpen = true, .Answer = TModalResult::Cancel, .Ends = false},
      {.Name = "close box, OK", .WindowOpen = true, .Answer = TModalResult::Ok, .Ends = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMainFormScenario s;
    s.Start();
    s.SaveSettings("a.example", "t", "30", false);
    // Uses up one minute of the thirty, which leaves 1'740'000 ms in the rows with a running
    // timer. If a cancelled question re-armed the timer, Remaining() would jump back to 1'800'000
    // and the comparison below would catch it.
    s.Host.Advance(60'000);
    if (c.WindowOpen) s.OpenSettings();
    const uint64_t remaining = s.Host.FakeTimer.Remaining();
    // Taken after the window may have been opened, since opening stops the timer. The expectation
    // is "unchanged by the question", not "running".
    const bool timerRunning = s.Host.Timer().Enabled();

    // The answer has to be queued before the click, because the question is asked and answered
    // inside the call that follows.
    s.Host.Answer(c.Answer);
    if (c.WindowOpen)
      s.Host.CloseBox();
    else
      s.Host.Fire(&TMainForm::QuitClick);

    EXPECT_EQ(s.Host.Questions, (std::vector<fake::TQuestion>{{kExitQuestion, TConfirmKind::OkCancel}}));
    EXPECT_EQ(s.Host.TerminateCount, c.Ends ? 1 : 0);
    // Ending does not hide the window first; cancelling leaves everything as it was.
    EXPECT_EQ(s.Host.Visible(), c.WindowOpen);
    EXPECT_EQ(s.Host.TrayVisible(), !c.WindowOpen);
    EXPECT_EQ(s.Host.Timer().Enabled(), timerRunning);
    EXPECT_EQ(s.Host.FakeTimer.Remaining(), remaining);
    EXPECT_EQ(s.Host.FormHideCount, 1) << "only the save hid the window";
  }
}

// At the end of a session the query only announces it and sets the global SessionEnding; the
// termination comes with EndSession(true). Neither step, nor the destruction of the window after
// them, may open a box, whether the window is shown or hidden.
TEST(MainForm, SessionEndNeverAsks)
{
  struct Case {
    const char* Name;
    bool WindowOpen;
  } cases[] = {{"window hidden", false}, {"window shown", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMainFormScenario s;
    s.Start();
    if (c.WindowOpen) s.OpenSettings();
    // True agrees to the end of the session. An answer is deliberately not queued, as no question
    // is expected.
    EXPECT_TRUE(s.Host.QueryEndSession());
    EXPECT_TRUE(SessionEnding);
    EXPECT_EQ(s.Host.TerminateCount, 0) << "the query alone ends nothing";
    s.Host.EndSession(true);
    EXPECT_TRUE(SessionEnding);
    EXPECT_EQ(s.Host.TerminateCount, 1);
    s.Host.Destroy();
    EXPECT_TRUE(s.Host.Questions.empty());
    EXPECT_TRUE(s.Host.ErrorBoxes.empty());
  }
}

TEST(MainForm, CancelledShutdownBringsTheQuestionBack)
{
  TMainFormScenario s;
  s.Start();
  EXPECT_TRUE(s.Host.QueryEndSession());
  // While the session is ending a close needs no confirmation.
  s.Host.Fire(&TMainForm::QuitClick);
  EXPECT_TRUE(s.Host.Questions.empty());
  // The fake host counts the termination and the form lives on, which lets the steps below play a
  // shutdown that is called off after all.
  EXPECT_EQ(s.Host.TerminateCount, 1);

  // False means that the session goes on after all. The flag has to be cleared here, or each later
  // Quit would end the program without asking.
  s.Host.EndSession(false);
  EXPECT_FALSE(SessionEnding);
  s.Host.Answer(TModalResult::Cancel);
  s.Host.Fire(&TMainForm::QuitClick);
  EXPECT_EQ(s.Host.Questions, (std::vector<fake::TQuestion>{{kExitQuestion, TConfirmKind::OkCancel}}));
  // Still the one from before: the second Quit asked, got Cancel and ended nothing.
  EXPECT_EQ(s.Host.TerminateCount, 1);
}

// "No update" and an empty selection are treated alike: both ask, and both store -1 if the save
// goes ahead. Only the answer No stops the save. Where the box reports None, the settings are
// saved as with Yes.
TEST(MainForm, SavingWithoutAnIntervalAsksFirst)
{
  struct Case {
    const char* Name;
    const char* Item;  // nullptr: nothing selected
    TModalResult Answer;
    bool Saves;
    std::vector<fake::TBoxAction> Dismissals = {};  // tried before the answer; the box stays open
  } cases[] = {
      {.Name = "No update, answer No", .Item = "No update", .Answer = TModalResult::No, .Saves = false},
      {.Name = "No update, answer Yes", .Item = "No update", .Answer = TModalResult::Yes, .Saves = true},
      {.Name = "nothing selected, answer No", .Item = nullptr, .Answer = TModalResult::No, .Saves = false},
      {.Name = "nothing selected, answer Yes", .Item = nullptr, .Answer = TModalResult::Yes, .Saves = true},
      {.Name = "nothing selected, box closed", .Item = nullptr, .Answer = TModalResult::None, .Saves = true},
      {.Name = "Esc and close box, then Yes",
       .Item = "No update",
       .Answer = TModalResult::Yes,
       .Saves = true,
       .Dismissals = {fake::TBoxAction::Escape, fake::TBoxAction::CloseBox}},
      {.Name = "Esc, then No",
       .Item = "No update",
       .Answer = TModalResult::No,
       .Saves = false,
       .Dismissals = {fake::TBoxAction::Escape}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMainFormScenario s;
    s.Start();
    // Complete old settings with a running interval. They make both outcomes visible: a refused
    // save must leave each of these values in force, and an accepted one must replace them all.
    s.SaveSettings("old.example", "old-token", "30", false);
    s.OpenSettings();
    // The blanks around the name show that Save does not trim the entry.
    s.Host.SetDomainText(" new.example ");
    s.Host.SetTokenText("");
    s.Host.SetNotificationChecked(true);
    if (c.Item)
      s.Host.SelectInterval(c.Item);
    else
      s.Host.SetIntervalItemIndex(-1);

    // Box actions are played in the order they are queued, so the dismissals have to come before
    // the answer. For "Esc and close box, then Yes" the box ignores two attempts and closes on the
    // third action.
    for (const fake::TBoxAction dismissal : c.Dismissals) s.Host.Then(dismissal);
    s.Host.Answer(c.Answer);
    s.Host.Fire(&TMainForm::SaveBtnClick);

    EXPECT_EQ(s.Host.Questions, (std::vector<fake::TQuestion>{{kNoIntervalQuestion, TConfirmKind::YesNo}}));
    EXPECT_EQ(s.Host.IgnoredDismissals, static_cast<int>(c.Dismissals.size()));
    // Holds on both paths for different reasons: an accepted save leaves no interval to run on,
    // and after a refused one the window is still open, which had stopped the timer.
    EXPECT_FALSE(s.Host.Timer().Enabled());
    EXPECT_TRUE(s.Host.ErrorBoxes.empty());
    if (c.Saves) {
      EXPECT_EQ(UpdateInterval, -1);
      EXPECT_EQ(Domain, " new.example ") << "taken exactly as typed";
      EXPECT_EQ(Token, "");
      EXPECT_TRUE(UpdateNotificationsEnabled);
      EXPECT_FALSE(s.Host.Visible());
      EXPECT_TRUE(s.Host.TrayVisible());
      s.Host.Advance(10ull * kThirtyMinutes);
      EXPECT_EQ(s.Host.WorkersStarted, 0);
      // -1 shows as no selection, not as "No update".
      s.OpenSettings();
      // Opening the window does not reload the controls, but Cancel does. That is why the
      // selection for the stored -1 is read only after this call.
      s.Host.Fire(&TMainForm::CancelBtnClick);
      EXPECT_EQ(s.Host.IntervalItemIndex(), -1);
    } else {
      EXPECT_EQ(UpdateInterval, 30);
      EXPECT_EQ(Domain, "old.example");
      EXPECT_EQ(Token, "old-token");
      EXPECT_FALSE(UpdateNotificationsEnabled);
      EXPECT_TRUE(s.Host.Visible());
      EXPECT_FALSE(s.Host.TrayVisible());
      EXPECT_EQ(s.Host.DomainText(), " new.example ") << "the entries stay";
    }
  }
}

TEST(MainForm, SavingAnIntervalArmsTheTimer)
{
  struct Case {
    const char* Item;
    int32_t Minutes;
  } cases[] = {{"5", 5}, {"10", 10}, {"15", 15}, {"30", 30}, {"60", 60}, {"120", 120}, {"240", 240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Item);
    TMainFormScenario s;
    s.Start();
    s.SaveSettings("a.example", "secret", c.Item, false);
    EXPECT_TRUE(s.Host.Questions.empty());
    EXPECT_EQ(UpdateInterval, c.Minutes);
    // Minutes become milliseconds: "5" gives 300'000 and "240" gives 14'400'000.
    EXPECT_EQ(s.Host.Timer().Interval(), static_cast<uint32_t>(c.Minutes) * 60'000u);
    EXPECT_TRUE(s.Host.Timer().Enabled());

    // Stops one millisecond short of the period, at 299'999 for "5". Together with the single
    // millisecond below it pins the tick to the exact end of the period.
    s.Host.Advance(static_cast<uint64_t>(c.Minutes) * 60'000 - 1);
    EXPECT_EQ(s.Host.WorkersStarted, 0);
    s.Host.Advance(1);
    EXPECT_EQ(s.Host.WorkersStarted, 1);
    EXPECT_FALSE(s.Host.Timer().Enabled()) << "an update stops the timer";
    // The worker was only counted as started so far. The update call is made here, with the domain
    // and token that were saved.
    s.Host.RunWorker();
    EXPECT_EQ(s.Calls, (std::vector<std::pair<std::string, std::string>>{{"a.example", "secret"}}));
  }
}

// Cancel does two jobs: it writes the values in force back into the controls, and it arms the
// timer that opening the window had stopped. The settings themselves are not touched, and no
// question is asked even though entries are thrown away.
TEST(MainForm, CancelRestoresTheValuesInForce)
{
  TMainFormScenario s;
  s.Start();
  s.SaveSettings("a.example", "secret", "60", true);
  s.OpenSettings();
  s.Host.SetDomainText("b.example");
  s.Host.SetTokenText("other");
  s.Host.SetNotificationChecked(false);
  s.Host.SelectInterval("5");
  s.Host.Fire(&TMainForm::CancelBtnClick);

  EXPECT_FALSE(s.Host.Visible());
  EXPECT_TRUE(s.Host.TrayVisible());
  EXPECT_EQ(s.Host.DomainText(), "a.example");
  EXPECT_EQ(s.Host.TokenText(), "secret");
  EXPECT_TRUE(s.Host.NotificationChecked());
  EXPECT_EQ(s.Host.IntervalText(), "60");
  EXPECT_EQ(Domain, "a.example");
  EXPECT_EQ(UpdateInterval, 60);
  EXPECT_EQ(s.Host.Timer().Interval(), 3'600'000u);
  EXPECT_TRUE(s.Host.Timer().Enabled());
  EXPECT_TRUE(s.Host.Questions.empty());
}

TEST(MainForm, ControlsAndTimerFollowTheIntervalInForce)
{
  struct Case {
    const char* Name;
    // The value need not be one the list offers. 5 + 256 is there because a comparison cut down to
    // one byte would see 5 and wrongly select the second entry.
    int32_t Interval;  // as a hand-edited settings file may leave it
    // Expected position in the interval list, -1 for a value that is not an entry. A missing
    // selection does not mean a stopped timer: 45 shows nothing and still runs.
    int Selection;
    bool Running;
    // Interval * 60'000, limited to 2'147'483'647. 35'791 minutes give 2'147'460'000 and still
    // fit; 35'792 would give 2'147'520'000 and are cut to the limit. In plain 32-bit arithmetic
    // 71'583 minutes, 4'294'980'000 ms, would wrap to 12'704 ms and cause an update about every 13
    // seconds.
    uint32_t Period;
  } cases[] = {
      {.Name = "never set", .Interval = -1, .Selection = -1, .Running = false, .Period = 0},
      {.Name = "zero", .Interval = 0, .Selection = -1, .Running = false, .Period = 0},
      {.Name = "first entry", .Interval = 5, .Selection = 1, .Running = true, .Period = 300'000},
      {.Name = "last entry", .Interval = 240, .Selection = 7, .Running = true, .Period = 14'400'000},
      {.Name = "not an entry", .Interval = 45, .Selection = -1, .Running = true, .Period = 2'700'000},
      {.Name = "an entry plus 256 is no entry",
       .Interval = 5 + 256,
       .Selection = -1,
       .Running = true,
       .Period = 261u * 60'000u},
      {.Name = "largest period that fits",
       .Interval = 35'791,
       .Selection = -1,
       .Running = true,
       .Period = 2'147'460'000u},
      // Longer ones take the longest period the timers hold, never a wrapped one.
      {.Name = "a minute too long", .Interval = 35'792, .Selection = -1, .Running = true, .Period = 2'147'483'647u},
      {.Name = "would wrap to 12.7 s", .Interval = 71'583, .Selection = -1, .Running = true, .Period = 2'147'483'647u},
      {.Name = "would wrap to 32 ms", .Interval = 106'157'275, .Selection = -1, .Running = true,
       .Period = 2'147'483'647u},
      {.Name = "would wrap to zero", .Interval = 134'217'728, .Selection = -1, .Running = true,
       .Period = 2'147'483'647u},
      {.Name = "the largest number", .Interval = 2'147'483'647, .Selection = -1, .Running = true,
       .Period = 2'147'483'647u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMainFormScenario s;
    s.Start();
    // Set directly after the start, past the loading of the file, so that the case is about how
    // the window and the timer treat the value. The Cancel below brings it into force.
    UpdateInterval = c.Interval;
    s.OpenSettings();
    s.Host.Fire(&TMainForm::CancelBtnClick);
    EXPECT_EQ(s.Host.IntervalItemIndex(), c.Selection);
    EXPECT_EQ(s.Host.Timer().Enabled(), c.Running);
    // The period means nothing while the timer is off, so the rows with -1 and 0 do not check it.
    if (c.Running) {
      EXPECT_EQ(s.Host.Timer().Interval(), c.Period);
    }
    EXPECT_TRUE(s.Host.ErrorBoxes.empty());
  }
}

TEST(MainForm, UnlistedIntervalKeepsItsPeriodUntilSaved)
{
  TMainFormScenario s;
  s.Start();
  UpdateInterval = 45;
  // Works on the hidden window too and serves as the short way to arm the timer from the variable:
  // 45 * 60'000 is 2'700'000.
  s.Host.Fire(&TMainForm::CancelBtnClick);
  ASSERT_EQ(s.Host.Timer().Interval(), 2'700'000u);

  s.OpenSettings();
  EXPECT_EQ(s.Host.IntervalItemIndex(), -1);
  s.Host.Answer(TModalResult::Yes);
  // An unlisted value leaves the list without a selection, so saving untouched settings looks like
  // a save without an interval. It asks, and Yes replaces the 45 minutes with -1.
  s.Host.Fire(&TMainForm::SaveBtnClick);
  EXPECT_EQ(s.Host.Questions, (std::vector<fake::TQuestion>{{kNoIntervalQuestion, TConfirmKind::YesNo}}));
  EXPECT_EQ(UpdateInterval, -1);
  EXPECT_FALSE(s.Host.Timer().Enabled());
}

TEST(MainForm, OutcomeSetsStampBalloonAndTooltip)
{
  const TTimeStamp earlier{43'200'000, 739'500};  // noon, a hundred days before
  struct Case {
    const char* Name;
    TUpdateResult Outcome;
    bool Notify;
    bool StampWasSet;
    // A changed address sets the stamp each time, a reply without a change sets it only if there
    // was none yet, and a failure leaves it alone. So the stamp tells when the address last
    // changed or was first confirmed, not when the last check ran.
    bool StampIsNow;  // else: as before
    // Needs Notify and something to tell: a changed address or a failure. "No change" stays silent
    // even with notifications on.
    bool Balloon;
  } cases[] = {
      {.Name = "changed, on, unset",
       .Outcome = AddressChanged("192.0.2.1"),
       .Notify = true,
       .StampWasSet = false,
       .StampIsNow = true,
       .Balloon = true},
      {.Name = "changed, on, set",
       .Outcome = AddressChanged("192.0.2.1"),
       .Notify = true,
       .StampWasSet = true,
       .StampIsNow = true,
       .Balloon = true},
      {.Name = "changed, off, unset",
       .Outcome = AddressChanged("192.0.2.1"),
       .Notify = false,
       .StampWasSet = false,
       .StampIsNow = true,
       .Balloon = false},
      {.Name = "changed, off, set: the stamp moves without a balloon",
       .Outcome = AddressChanged("192.0.2.1"),
       .Notify = false,
       .StampWasSet = true,
       .StampIsNow = true,
       .Balloon = false},
      {.Name = "no change, on, unset",
       .Outcome = NoChange(),
       .Notify = true,
       .StampWasSet = false,
       .StampIsNow = true,
       .Balloon = false},
      {.Name = "no change, on, set",
       .Outcome = NoChange(),
       .Notify = true,
       .StampWasSet = true,
       .StampIsNow = false,
       .Balloon = false},
      {.Name = "no change, off, unset",
       .Outcome = NoChange(),
       .Notify = false,
       .StampWasSet = false,
       .StampIsNow = true,
       .Balloon = false},
      {.Name = "no change, off, set",
       .Outcome = NoChange(),
       .Notify = false,
       .StampWasSet = true,
       .StampIsNow = false,
       .Balloon = false},
      {.Name = "warning, on, unset",
       .Outcome = Failure("Bad token", bfWarning),
       .Notify = true,
       .StampWasSet = false,
       .StampIsNow = false,
       .Balloon = true},
      {.Name = "error, on, set",
       .Outcome = Failure("Could not connect", bfError),
       .Notify = true,
       .StampWasSet = true,
       .StampIsNow = false,
       .Balloon = true},
      {.Name = "warning, off, unset",
       .Outcome = Failure("Bad token", bfWarning),
       .Notify = false,
       .StampWasSet = false,
       .StampIsNow = false,
       .Balloon = false},
      {.Name = "error, off, set",
       .Outcome = Failure("Could not connect", bfError),
       .Notify = false,
       .StampWasSet = true,
       .StampIsNow = false,
       .Balloon = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMainFormScenario s;
    s.Start();
    s.SaveSettings("a.example", "t", "15", c.Notify);
    const TTimeStamp before = c.StampWasSet ? earlier : TTimeStamp{};
    // Replaces the stamp behind the form's back, after the save and before the update, so that the
    // outcome alone decides whether it moves.
    LastUpdate = before;
    s.Replies["a.example"] = c.Outcome;

    s.Host.Fire(&TMainForm::ForceupdateClick);
    // Five seconds pass between the start of the update and its outcome. The stamp must then carry
    // the later time; one taken at the start would be 5'000 ms too early.
    s.Host.Advance(5'000);
    const TTimeStamp now = s.Host.Now();
    s.FinishUpdate();

    EXPECT_EQ(LastUpdate, c.StampIsNow ? now : before);
    const bool failed = !c.Outcome.Successful;
    const std::string check = failed                          ? "\r\nLast attempt 10:00 failed: " + c.Outcome.Description
                              : c.Outcome.Result.DidUpdate ? "\r\nLast check 10:00: updated to 192.0.2.1"
                                                           : "\r\nLast check 10:00: no change (192.0.2.7)";
    // The first line follows the stamp after the outcome, so a failure with no earlier stamp still
    // says "Unknown".
    EXPECT_EQ(s.Host.TrayHint(), (IsTimeStampUnset(LastUpdate) ? kUnknownHint : HintFor(LastUpdate)) + check);
    EXPECT_EQ(s.Host.TrayWarning(), failed) << "the badge shows while the latest attempt failed";
    if (c.Balloon)
      EXPECT_EQ(s.Host.Balloons,
                (std::vector<fake::TBalloon>{{kApplicationTitle, c.Outcome.Description, c.Outcome.BalloonType}}));
    else
      EXPECT_TRUE(s.Host.Balloons.empty());
    EXPECT_TRUE(s.Host.Timer().Enabled());
    // 15 * 60'000. The five seconds the update took are not deducted, as the timer starts afresh
    // when the outcome arrives.
    EXPECT_EQ(s.Host.FakeTimer.Remaining(), 900'000u) << "a full period after the outcome";
    EXPECT_TRUE(s.Host.ErrorBoxes.empty());
  }
}

TEST(MainForm, FailedAttemptShowsUntilTheNextSuccessfulReply)
{
  TMainFormScenario s;
  s.Start();
  s.SaveSettings("a.example", "t", "15", false);
  EXPECT_FALSE(s.Host.TrayWarning()) << "a new start shows no old trouble";

  // A timed update fails: the description's first line goes on the tooltip, without a balloon.
  s.Replies["a.example"] = Failure("Failed to connect!\r\nResponse code: 503", bfError);
  // Exactly one period of 15 minutes, so the update is started by the timer and not by a click.
  // This also explains the 10:15 in the tooltip.
  s.Host.Advance(900'000);
  s.FinishUpdate();
  EXPECT_TRUE(s.Host.TrayWarning());
  EXPECT_EQ(s.Host.TrayHint(), kUnknownHint + "\r\nLast attempt 10:15 failed: Failed to connect!");
  EXPECT_TRUE(s.Host.Balloons.empty());

  // A later failure replaces the line; a reply that changes nothing still clears it.
  s.Replies["a.example"] = Failure("Connection failed!", bfWarning);
  // One minute of the new period. The timer has 14 minutes left, so the update at 10:16 comes from
  // the click alone.
  s.Host.Advance(60'000);
  s.Host.Fire(&TMainForm::ForceupdateClick);
  s.FinishUpdate();
  EXPECT_EQ(s.Host.TrayHint(), kUnknownHint + "\r\nLast attempt 10:16 failed: Connection failed!");
  s.Replies["a.example"] = NoChange();
  s.Host.Fire(&TMainForm::ForceupdateClick);
  s.FinishUpdate();
  EXPECT_FALSE(s.Host.TrayWarning());
  // The stamp was unset until now, since both earlier attempts failed. This first successful reply
  // sets it, and the first line changes from "Unknown" to a time.
  EXPECT_EQ(s.Host.TrayHint(), HintFor(LastUpdate) + "\r\nLast check 10:16: no change (192.0.2.7)");

  // An update that ends without an outcome leaves the icon as it was.
  s.Replies.clear();
  s.Host.Fire(&TMainForm::ForceupdateClick);
  s.FinishUpdate();
  EXPECT_FALSE(s.Host.TrayWarning());
}

TEST(MainForm, OpenLogShowsTheLogFileOrSaysWhyNot)
{
  TMainFormScenario s;
  s.Start();
  s.Host.ChooseMenuItem("&Open log");
  EXPECT_TRUE(s.Host.DocumentsOpened.empty()) << "no log file, nothing to open";

  const std::filesystem::path log = s.Dir.Path() / "state" / "TavikDNSUpdater.log";
  SetLogFile(log);
  // A burst of clicks starts one viewer.
  for (int i = 0; i < 200; ++i) s.Host.ChooseMenuItem("&Open log");
  // A menu click only notes the command; the viewer is opened when the posted work runs. That is
  // how 200 clicks can end in a single entry below.
  s.Host.ProcessPosted();
  EXPECT_EQ(s.Host.DocumentsOpened, std::vector<std::string>{log.string()});
  EXPECT_TRUE(std::filesystem::is_regular_file(log)) << "the viewer finds the file";

  const std::string box = "Cannot open the log file " + log.string() + ": no program opened it. Open it in a text editor.";
  EXPECT_TRUE(s.Host.ErrorBoxes.empty());
  // The opener started, then failed: the same words a moment later.
  ASSERT_EQ(s.Host.ViewerFailures.size(), 1u);
  // Calls the failure handler that was handed over with the document. An opener can start well and
  // fail later, and the user must then get the same message as for an immediate refusal.
  s.Host.ViewerFailures[0]();
  EXPECT_EQ(s.Host.ErrorBoxes, std::vector<std::string>{box});

  // Now the other way to fail: the host refuses at once. The same text is expected a second time,
  // which is why the list below holds it twice.
  s.Host.RefuseDocuments = true;
  s.Host.ChooseMenuItem("&Open log");
  s.Host.ProcessPosted();
  EXPECT_EQ(s.Host.ErrorBoxes, (std::vector<std::string>{box, box}));
  // The log file is a setting outside the scenario. It is cleared so that it does not point into
  // this scenario's directory afterwards.
  SetLogFile({});
}

TEST(MainForm, MenuClicksWhileABoxIsOpenRunOnceEachAfterIt)
{
  TMainFormScenario s;
  s.Start();
  const std::filesystem::path log = s.Dir.Path() / "state" / "TavikDNSUpdater.log";
  SetLogFile(log);
  // Clicked twice each while the exit question is open: once each after the answer.
  s.Host.During([&] {
    // Two clicks tell the cases apart. Run one by one they would tick the item and untick it
    // again; merged into one command they leave it ticked.
    for (int i = 0; i < 2; ++i) {
      s.Host.ChooseMenuItem("&Retry failed updates sooner");
      s.Host.ChooseMenuItem("&Open log");
    }
  });
  s.Host.Answer(TModalResult::Cancel);
  // The question opens inside this call, the clicks queued with During arrive while it is open,
  // and Cancel closes it. On return the commands are still waiting, and ProcessPosted below runs
  // them.
  s.Host.ChooseMenuItem("&Quit");
  EXPECT_FALSE(s.Host.RetryFailedUpdatesChecked()) << "nothing ran under the question";
  s.Host.ProcessPosted();
  EXPECT_TRUE(s.Host.RetryFailedUpdatesChecked()) << "a check item clicked twice under a box ends ticked once";
  EXPECT_EQ(s.Host.DocumentsOpened.size(), 1u) << "one viewer";
  SetLogFile({});
}

// A second start of the program passes its request to the running one. Without a box the request
// is carried out inside the call; with one open it is put off until the box has been answered and
// the handler that opened it has returned.
TEST(MainForm, SecondStartRequestsRunAtOnceOrAfterTheOpenBox)
{
  {
    TMainFormScenario s;
    s.Start();
    s.Replies["a.example"] = NoChange();
    s.SaveSettings("a.example", "t", "15", false);
    s.Host.SecondStart(TInstanceRequestKind::ForceUpdate);
    EXPECT_EQ(s.Host.WorkersStarted, 1) << "no box open: the update starts at once";
    s.Host.SecondStart(TInstanceRequestKind::Show);
    EXPECT_TRUE(s.Host.Visible());
  }
  {
    // The exit question is open when a second start asks for the settings: Cancel, then they open.
    TMainFormScenario s;
    s.Start();
    // Queued ahead of the answer, so the request arrives while the question is still open.
    s.Host.Then(fake::TBoxAction::SecondStartShows);
    s.Host.Answer(TModalResult::Cancel);
    s.Host.ChooseMenuItem("&Quit");
    EXPECT_FALSE(s.Host.Visible()) << "nothing opened under the question";
    EXPECT_EQ(s.Host.TerminateCount, 0);
    EXPECT_EQ(s.Host.ProcessPosted(), 1u);
    EXPECT_TRUE(s.Host.Visible()) << "the settings follow the answer";
    EXPECT_EQ(s.Host.Questions.size(), 1u);
  }
  {
    // An update asked for during Save's question starts once Save has finished.
    TMainFormScenario s;
    s.Start();
    s.Replies["a.example"] = NoChange();
    s.OpenSettings();
    s.Host.SetDomainText("a.example");
    s.Host.Then(fake::TBoxAction::SecondStartForcesUpdate);
    // The interval was never set, so Save asks. Yes lets it go on, and the request that came in
    // before the answer keeps waiting.
    s.Host.Answer(TModalResult::Yes);
    s.Host.Fire(&TMainForm::SaveBtnClick);
    // Starting the update under the question would have used the old, empty domain. The saved one
    // is in force only after Save has returned.
    EXPECT_EQ(s.Host.WorkersStarted, 0);
    EXPECT_FALSE(s.Host.Visible());
    EXPECT_EQ(s.Host.ProcessPosted(), 1u);
    EXPECT_EQ(s.Host.WorkersStarted, 1);
    s.FinishUpdate();
    EXPECT_EQ(s.Calls, (std::vector<std::pair<std::string, std::string>>{{"a.example", ""}})) << "with the saved domain";
  }
}

TEST(MainForm, IPv6OptionSendsThePickedAddressAlong)
{
  struct Case {
    const char* Name;
    bool On;
    std::optional<std::string> Found;
    // The outer optional of a call that was made with no address and the absence of a call both
    // read nullopt here. PlainCall and On tell them apart.
    std::optional<std::string> Sent;  // what the IPv6 call got; nullopt also when it was not made
    // The option picks one of two ways, never both: off uses the ordinary Update, which the
    // scenario records in Calls, and on uses UpdateWithIPv6, even if no address was found.
    bool PlainCall;
    bool Logged;  // "No global IPv6 address found"
  } cases[] = {
      {"off: the specified call alone", false, "2001:db8:1::5", std::nullopt, true, false},
      {"on with an address", true, "2001:db8:1::5", "2001:db8:1::5", false, false},
      {"on without an address: the IPv4 update still goes", true, std::nullopt, std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMainFormScenario s;
    std::vector<std::optional<std::string>> sent;
    int picks = 0;
    TMainFormOptions o = s.Options();
    o.IPv6Address = [&] {
      ++picks;
      return c.Found;
    };
    o.UpdateWithIPv6 = [&](const std::string&, const std::string&, const std::optional<std::string>& Address) {
      sent.push_back(Address);
      return NoChange();
    };
    // The changed options take effect only through a new form, so the rebuild has to come before
    // Start.
    s.Rebuild(o);
    s.Replies["a.example"] = NoChange();
    s.Start();
    s.SaveSettings("a.example", "t", "15", false);
    if (c.On) {
      s.Host.ChooseMenuItem("Also update the IPv6 &address");
    }
    EXPECT_EQ(UpdateIPv6, c.On);
    EXPECT_EQ(s.Host.UpdateIPv6Checked(), c.On);
    // Opened just before the update, which keeps the lines of the start and the save out of the
    // count.
    TLogCapture log;
    s.Host.Fire(&TMainForm::ForceupdateClick);
    s.FinishUpdate();
    EXPECT_EQ(s.Calls.size(), c.PlainCall ? 1u : 0u);
    EXPECT_EQ(picks, c.On ? 1 : 0) << "the address is picked when the update starts, only with the option on";
    if (c.On) {
      // One element in every row with the option on. In the last row it is a nullopt, so the call
      // was made and was told that there is no address.
      EXPECT_EQ(sent, std::vector<std::optional<std::string>>{c.Sent});
    }
    const auto lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "No global IPv6 address found"), c.Logged ? 1 : 0);
    EXPECT_TRUE(s.Host.Balloons.empty() && s.Host.ErrorBoxes.empty()) << "no extra notice";
  }
}

TEST(MainForm, IPv6OptionIsStoredOnlyOnceItWasOn)
{
  TMainFormScenario s;
  s.Start();
  // Destroying the window writes the settings, so the file can be read right after it.
  s.Host.Destroy();
  EXPECT_EQ(ReadFile(s.IniPath()).find("UpdateIPv6"), std::string::npos) << "a file of someone who never switched it on";
  // The settings live in global variables. Resetting them and building a new form on the same file
  // imitates a new run of the program; without the reset the values would survive in memory and
  // prove nothing about the file.
  ResetSettingsVariables();
  s.Rebuild(s.Options());
  s.Start();
  s.Host.ChooseMenuItem("Also update the IPv6 &address");
  s.Host.Destroy();
  EXPECT_NE(ReadFile(s.IniPath()).find("UpdateIPv6=1"), std::string::npos);
  ResetSettingsVariables();
  s.Rebuild(s.Options());
  s.Start();
  EXPECT_TRUE(UpdateIPv6);
  EXPECT_TRUE(s.Host.UpdateIPv6Checked()) << "the menu shows the stored choice";
  s.Host.ChooseMenuItem("Also update the IPv6 &address");
  s.Host.Destroy();
  // The key was in the file at this start, so switching off writes a 0. Dropping the key is only
  // for files that never had it.
  EXPECT_NE(ReadFile(s.IniPath()).find("UpdateIPv6=0"), std::string::npos) << "once there, it stays and says off";
}

TEST(MainForm, UnchangedTooltipIsNotSentAgain)
{
  TMainFormScenario s;
  s.Start();
  ASSERT_EQ(s.Host.HintsSent, (std::vector<std::string>{kUnknownHint + "\r\n" + kNotSetUpLine}));
  s.Replies["a.example"] = NoChange();
  s.SaveSettings("a.example", "t", "15", false);
  // Removes the hint from the start, already checked above. The save completed the set-up and sent
  // the plain "Unknown" hint, which now comes first in the list.
  s.Host.HintsSent.erase(s.Host.HintsSent.begin());
  s.Host.Fire(&TMainForm::ForceupdateClick);
  s.FinishUpdate();
  // The first reply sets the stamp at 10:00. The second, a minute later, changes nothing and keeps
  // it, so the last two hints start with the same time while the check line moves on to 10:01.
  const TTimeStamp first = s.Host.Now();
  s.Host.Advance(60'000);
  s.Host.Fire(&TMainForm::ForceupdateClick);
  s.FinishUpdate();
  // The outcome and the end of the exchange both set the tooltip; the second sends nothing.
  EXPECT_EQ(s.Host.HintsSent,
            (std::vector<std::string>{kUnknownHint, kUnknownHint + "\r\nUpdating...",
                                      HintFor(first) + "\r\nLast check 10:00: no change (192.0.2.7)",
                                      HintFor(first) + "\r\nUpdating...",
                                      HintFor(first) + "\r\nLast check 10:01: no change (192.0.2.7)"}));
}

// Requests made during an update are neither lost nor run side by side. They collapse into one
// follow-up, started when the outcome is handled. It takes the settings in force at that moment,
// whereas the running update keeps the ones it began with.
TEST(MainForm, ForceDuringAnUpdateRunsOnceRightAfterIt)
{
  TMainFormScenario s;
  s.Start();
  s.Replies["first.example"] = AddressChanged("192.0.2.1");
  s.Replies["second.example"] = AddressChanged("192.0.2.2");
  s.SaveSettings("first.example", "t1", "30", true);
  s.Host.Fire(&TMainForm::ForceupdateClick);
  // A save while the first update runs does not reach it, but the one that follows.
  s.SaveSettings("second.example", "t2", "30", true);
  s.Host.Fire(&TMainForm::ForceupdateClick);
  s.Host.Fire(&TMainForm::ForceupdateClick);
  ASSERT_EQ(s.Host.PendingWorkers(), 1u) << "no second exchange while one runs";

  // Moves the clock between the two outcomes, so that their stamps differ and LastUpdate shows
  // which one came last.
  s.Host.Advance(1'000);
  const TTimeStamp firstDone = s.Host.Now();
  s.FinishUpdate();
  ASSERT_EQ(s.Host.PendingWorkers(), 1u) << "the requests made meanwhile are one exchange, started at once";
  EXPECT_FALSE(s.Host.Timer().Enabled()) << "the follow-up holds the timer as any update does";
  EXPECT_EQ(s.Host.TrayHint(), HintFor(firstDone) + "\r\nUpdating...");
  s.Host.Advance(1'000);
  const TTimeStamp secondDone = s.Host.Now();
  s.FinishUpdate();

  // Three clicks, two calls: the first with the old settings, the second with those saved while
  // the first was running.
  EXPECT_EQ(s.Calls, (std::vector<std::pair<std::string, std::string>>{{"first.example", "t1"}, {"second.example", "t2"}}));
  EXPECT_EQ(s.Host.Balloons, (std::vector<fake::TBalloon>{{kApplicationTitle, "New IPv4: 192.0.2.1", bfInfo},
                                                        {kApplicationTitle, "New IPv4: 192.0.2.2", bfInfo}}));
  EXPECT_EQ(LastUpdate, secondDone);
  EXPECT_EQ(s.Host.TrayHint(), HintFor(secondDone) + "\r\nLast check 10:00: updated to 192.0.2.2");
  EXPECT_EQ(s.Host.FakeTimer.Remaining(), kThirtyMinutes);
  EXPECT_EQ(s.Host.PendingWorkers(), 0u);
}

TEST(MainForm, ForceUpdateStopsTheTimerUntilItsOutcome)
{
  TMainFormScenario s;
  s.Start();
  s.Replies["a.example"] = NoChange();
  s.SaveSettings("a.example", "t", "30", false);
  // Ten of the thirty minutes are gone. Were the timer merely paused, 20 minutes would be left
  // after the outcome and not the full period expected below.
  s.Host.Advance(600'000);
  s.Host.Fire(&TMainForm::ForceupdateClick);
  EXPECT_FALSE(s.Host.Timer().Enabled());
  // An hour without an outcome, long enough for two ticks of a timer that had been left running.
  s.Host.Advance(2ull * kThirtyMinutes);
  EXPECT_EQ(s.Host.WorkersStarted, 1) << "no tick while the update runs";

  s.FinishUpdate();
  EXPECT_TRUE(s.Host.Timer().Enabled());
  EXPECT_EQ(s.Host.FakeTimer.Remaining(), kThirtyMinutes);
  s.Host.Advance(kThirtyMinutes);
  EXPECT_EQ(s.Host.WorkersStarted, 2);
}

TEST(MainForm, OutcomeReArmsTheTimerWhileTheWindowIsOpen)
{
  TMainFormScenario s;
  s.Start();
  s.Replies["a.example"] = Failure("Could not connect", bfError);
  s.SaveSettings("a.example", "t", "30", true);
  s.Host.Fire(&TMainForm::ForceupdateClick);
  s.OpenSettings();
  ASSERT_FALSE(s.Host.Timer().Enabled());

  s.FinishUpdate();
  // Opening the window had stopped the timer, but the outcome arms it regardless of what is on
  // screen. Timed updates therefore go on behind an open window, as the last step shows.
  EXPECT_TRUE(s.Host.Timer().Enabled());
  EXPECT_TRUE(s.Host.Visible());
  EXPECT_TRUE(s.Host.Balloons.empty());
  EXPECT_EQ(s.Host.DroppedBalloons,
            (std::vector<fake::TBalloon>{{kApplicationTitle, "Could not connect", bfError}}))
      << "the backend drops a balloon while the tray icon is hidden";
  s.Host.Advance(kThirtyMinutes);
  EXPECT_EQ(s.Host.WorkersStarted, 2) << "a timed update while the window is open";
}

// The worker has no say in when the window goes away, so its outcome may arrive afterwards. It is
// still posted and processed, but must not touch the stamp, the tray, the balloons or the timer.
TEST(MainForm, OutcomeAfterTheWindowIsDestroyedIsDropped)
{
  TMainFormScenario s;
  s.Start();
  s.Replies["a.example"] = AddressChanged("192.0.2.1");
  s.SaveSettings("a.example", "t", "30", true);
  s.Host.Fire(&TMainForm::ForceupdateClick);
  s.Host.Destroy();
  // Read after the destruction. The point is that the late outcome changes nothing, whichever
  // state the window left behind.
  const bool timerRunning = s.Host.Timer().Enabled();

  s.Host.RunWorker();
  EXPECT_EQ(s.Host.ProcessPosted(), 1u) << "the worker still hands its outcome over";
  EXPECT_EQ(LastUpdate, TTimeStamp{});
  EXPECT_EQ(s.Host.TrayHint(), kUnknownHint + "\r\nUpdating...") << "the tooltip as the window left it";
  EXPECT_TRUE(s.Host.Balloons.empty());
  EXPECT_EQ(s.Host.Timer().Enabled(), timerRunning);
  EXPECT_TRUE(s.Host.ErrorBoxes.empty());
}

// An exception on a real thread would end the whole process if it left the thread's function. It
// has to be caught there and still lead back to the main thread, because the timer was stopped for
// the update and nothing else would start it again.
TEST(MainForm, UpdateCallThatThrowsAppliesNothingAndTheTimerComesBack)
{
  struct Case {
    const char* Name;
    // The third row throws an int, which a handler for std::exception does not catch.
    std::function<void()> Throw;
  } cases[] = {
      {"an error", [] { throw std::runtime_error("no reply"); }},
      {"out of memory", [] { throw std::bad_alloc(); }},
      {"not an exception object", [] { throw 42; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMainFormScenario s;
    TMainFormOptions options = s.Options();
    options.Update = [&c](const std::string&, const std::string&) -> TUpdateResult {
      c.Throw();
      // Not reached, since each Throw throws. It only gives the lambda a value to return.
      return {};
    };
    s.Rebuild(std::move(options));
    s.Start();
    s.SaveSettings("a.example", "t", "30", true);
    // Leaves one minute of the period. The full thirty minutes expected afterwards can then only
    // come from a new start of the timer.
    s.Host.Advance(kThirtyMinutes - 60'000);
    s.Host.Fire(&TMainForm::ForceupdateClick);
    EXPECT_FALSE(s.Host.Timer().Enabled()) << "stopped while the update runs";
    s.FinishUpdate();
    EXPECT_EQ(LastUpdate, TTimeStamp{});
    // The "Updating..." line has to go although there is no outcome to put in its place, and no
    // failed attempt is reported.
    EXPECT_EQ(s.Host.TrayHint(), kUnknownHint);
    EXPECT_TRUE(s.Host.Balloons.empty());
    EXPECT_TRUE(s.Host.ErrorBoxes.empty());
    EXPECT_TRUE(s.Host.Timer().Enabled()) << "re-armed as after an outcome";
    EXPECT_EQ(s.Host.Timer().Interval(), kThirtyMinutes);
    EXPECT_EQ(s.Host.FakeTimer.Remaining(), kThirtyMinutes) << "a full period";
    s.Host.Advance(kThirtyMinutes);
    EXPECT_EQ(s.Host.WorkersStarted, 2) << "the next timed update came";
  }
}

// If the thread cannot be created, no outcome will ever arrive to re-arm the timer. The click
// itself must therefore report the error and leave the timer armed with a full period, not with
// the one minute that was left.
TEST(MainForm, ThreadThatCannotStartLeavesTheTimerRunning)
{
  TMainFormScenario s;
  s.Replies["a.example"] = NoChange();
  s.Start();
  s.SaveSettings("a.example", "t", "30", false);
  s.Host.Advance(kThirtyMinutes - 60'000);
  s.Host.RefuseWorkers = true;
  s.Host.Fire(&TMainForm::ForceupdateClick);
  EXPECT_EQ(s.Host.ErrorBoxes, (std::vector<std::string>{"Thread creation error: Resource temporarily unavailable."}));
  EXPECT_TRUE(s.Host.Timer().Enabled());
  EXPECT_EQ(s.Host.FakeTimer.Remaining(), kThirtyMinutes) << "a full period";
  s.Host.RefuseWorkers = false;
  s.Host.Advance(kThirtyMinutes);
  // The refused attempt is not counted, so this one is the timed update.
  EXPECT_EQ(s.Host.WorkersStarted, 1) << "the timed update came";
}

// A forced update does not check the settings first. Empty values go to the call as they are, and
// the reply, stored here under the empty domain, is handled like any other.
TEST(MainForm, UpdatesRunWithEmptySettingsToo)
{
  TMainFormScenario s;
  s.Start();
  s.Replies[""] = Failure("Bad token", bfWarning);
  s.Host.Fire(&TMainForm::ForceupdateClick);
  s.FinishUpdate();
  EXPECT_EQ(s.Calls, (std::vector<std::pair<std::string, std::string>>{{"", ""}}));
  EXPECT_FALSE(s.Host.Timer().Enabled()) << "no interval: the outcome leaves the timer off";
}

TEST(MainForm, StartWithWindowsMarksFollowTheChoice)
{
  TMainFormScenario s;
  s.Start();
  s.Host.Fire(&TMainForm::EnabledClick);
  EXPECT_TRUE(s.Host.AutoStartEnabledChecked());
  s.Host.Fire(&TMainForm::DisabledClick);
  EXPECT_FALSE(s.Host.AutoStartEnabledChecked());
  // The first false comes from the start, the other two from the choices. The marks are set once
  // per choice.
  EXPECT_EQ(s.Host.AutoStartCheckHistory, (std::vector<bool>{false, true, false}));
}

// One creation step that fails must not keep the later ones from running: the error is shown, and
// the icon, the tooltip and the controls still appear as usual. Only the timed updates are
// missing.
TEST(MainForm, FailingCreationStepIsShownAndStartUpGoesOn)
{
  TMainFormScenario s;
  s.Start();
  s.SaveSettings("a.example", "t", "30", false);
  s.Host.Destroy();
  TMainFormScenario next;
  // Takes over a settings file with an interval, written by the first scenario. Without an
  // interval the start would not try to arm a timer, and the refusal below would have no effect.
  std::filesystem::copy_file(s.IniPath(), next.IniPath());
  next.Host.FakeTimer.RefuseStart = true;
  next.Start();
  EXPECT_EQ(next.Host.ErrorBoxes, (std::vector<std::string>{"Not enough timers available."}));
  EXPECT_EQ(next.Host.IntervalItems.size(), 8u) << "the steps before ran";
  EXPECT_EQ(next.Host.TrayHint(), kUnknownHint);
  EXPECT_EQ(next.Host.IntervalText(), "30");
  EXPECT_FALSE(next.Host.Timer().Enabled());
  EXPECT_FALSE(next.Host.Visible());
  EXPECT_TRUE(next.Host.TrayVisible());
}

TEST(MainForm, TrayIconThatCannotBeRemovedIsReportedAndTheWindowShows)
{
  TMainFormScenario s;
  s.Start();
  s.Host.RefuseTrayRemoval = true;
  // The icon cannot be taken away, but the opening goes on past the error: the window shows and
  // the timer stops as usual.
  s.OpenSettings();
  EXPECT_EQ(s.Host.ErrorBoxes, (std::vector<std::string>{"Cannot remove shell notification icon."}));
  EXPECT_TRUE(s.Host.Visible());
  EXPECT_FALSE(s.Host.Timer().Enabled());
}

TEST(MainForm, RefusedTimerLeavesTimedUpdatesOffUntilTheNextReArm)
{
  TMainFormScenario s;
  s.Replies["a.example"] = NoChange();
  s.Start();
  s.SaveSettings("a.example", "t", "30", false);
  s.Host.FakeTimer.RefuseStart = true;
  s.OpenSettings();
  s.Host.Fire(&TMainForm::SaveBtnClick);
  // The save is complete before the timer is armed, so the refusal costs only the timed updates,
  // not the entries or the closing of the window.
  EXPECT_FALSE(s.Host.Visible()) << "the save itself went through";
  EXPECT_EQ(s.Host.ErrorBoxes, (std::vector<std::string>{"Not enough timers available."}));
  EXPECT_FALSE(s.Host.Timer().Enabled());
  s.Host.Advance(4ull * kThirtyMinutes);
  EXPECT_EQ(s.Host.WorkersStarted, 0);

  s.Host.FakeTimer.RefuseStart = false;
  s.OpenSettings();
  // There is no retry on its own. The next action that arms the timer, here a Cancel, brings the
  // timed updates back.
  s.Host.Fire(&TMainForm::CancelBtnClick);
  EXPECT_TRUE(s.Host.Timer().Enabled());
  s.Host.Advance(kThirtyMinutes);
  EXPECT_EQ(s.Host.WorkersStarted, 1);
}

// Real worker thread and real poster: run under ThreadSanitizer too.
TEST(MainForm, WindowEndsWhileARealWorkerRuns)
{
  TMainFormScenario s;
  s.Host.RealThreads = true;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  TMainFormOptions o = s.Options();
  std::string seenDomain;
  // The shared future is captured by value, the promise and the string by reference. The two must
  // outlive the worker, which the join below makes sure of.
  o.Update = [released, &entered, &seenDomain](const std::string& D, const std::string&) {
    entered.set_value();
    released.wait();
    // Read only after the release, when the second save is done and the form is gone. The string
    // still has to be "a.example", so the worker must own its copy and not refer to the settings
    // or the form.
    seenDomain = D;
    return AddressChanged("192.0.2.1");
  };
  s.Rebuild(o);
  s.Start();
  s.SaveSettings("a.example", "t", "30", true);
  s.Host.Fire(&TMainForm::ForceupdateClick);
  // Waits until the worker is inside the update call. Otherwise the save and the destruction below
  // could come first, and the overlap would not be tested.
  entered.get_future().wait();
  // A save while the worker runs must not reach its copies.
  s.SaveSettings("b.example", "t2", "30", true);

  s.Host.Destroy();
  s.Form.reset();
  // Detaches the host from the form that has just been freed. The worker is released only after
  // this, so its whole remaining run takes place without a window.
  s.Host.Attach(nullptr);
  release.set_value();
  // The join has to come before seenDomain is read: it makes the worker's write visible here and
  // rules out a data race.
  s.Host.JoinWorkers();

  EXPECT_EQ(seenDomain, "a.example");
  EXPECT_EQ(s.Host.ProcessPosted(), 1u);
  EXPECT_EQ(LastUpdate, TTimeStamp{});
  EXPECT_EQ(s.Host.TrayHint(), kUnknownHint + "\r\nUpdating...");
  EXPECT_TRUE(s.Host.Balloons.empty());
  EXPECT_TRUE(s.Host.ErrorBoxes.empty());
}

TEST(MainForm, RealWorkerOutcomeIsAppliedOnTheMainThread)
{
  TMainFormScenario s;
  s.Host.RealThreads = true;
  s.Replies["a.example"] = AddressChanged("192.0.2.1");
  s.Start();
  s.SaveSettings("a.example", "t", "30", true);
  s.Host.Fire(&TMainForm::ForceupdateClick);
  // After the join the outcome is only waiting in the queue. The next line applies it on the
  // thread that runs the test, which stands for the main thread.
  s.Host.JoinWorkers();
  EXPECT_EQ(s.Host.ProcessPosted(), 1u);
  EXPECT_EQ(LastUpdate, s.Host.Now());
  EXPECT_EQ(s.Host.Balloons, (std::vector<fake::TBalloon>{{kApplicationTitle, "New IPv4: 192.0.2.1", bfInfo}}));
}

}  // namespace

// A tick changes the option at once, while the file is written by posted work, so that it is up to
// date without waiting for the program to end. Posting also lets a burst of clicks share one
// write.
TEST(MainForm, MenuTicksAreInTheFileAtOnce)
{
  struct Case {
    const char* Caption;
    const char* Key;
  } cases[] = {
      {"Also update the IPv6 &address", "UpdateIPv6"},
      {"&Update at start, after wake-up or reconnect", "UpdateOnNetworkChange"},
      {"&Retry failed updates sooner", "RetryFailedUpdates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Caption);
    TMainFormScenario s;
    s.Start();
    s.SaveSettings("a.example", "t", "15", false);
    s.Host.ChooseMenuItem(c.Caption);
    s.Host.ProcessPosted();
    EXPECT_EQ(TIniFile(s.IniPath()).ReadString("Settings", c.Key, ""), "1");
    s.Host.ChooseMenuItem(c.Caption);
    s.Host.ProcessPosted();
    EXPECT_EQ(TIniFile(s.IniPath()).ReadString("Settings", c.Key, ""), "0");
    EXPECT_EQ(TIniFile(s.IniPath()).ReadString("User", "Domain", ""), "a.example") << "the rest stays as saved";

    // A burst of clicks in one go (a panel's event group): one write after it, with the last state.
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(s.IniPath());
    const std::string before = ReadFile(s.IniPath());
    // An odd number: starting from off, 3001 clicks end with the option on, hence the "1" below.
    // An even number would end where it began and could not show that the last state was written.
    for (int i = 0; i < 3001; ++i) s.Host.ChooseMenuItem(c.Caption);
    EXPECT_EQ(ReadFile(s.IniPath()), before) << "written during the burst";
    // Compared in addition to the content, because a write of the same text would leave the
    // content equal but move the time.
    EXPECT_EQ(std::filesystem::last_write_time(s.IniPath()), written);
    EXPECT_EQ(s.Host.ProcessPosted(), 1u) << "one write for the burst";
    EXPECT_EQ(TIniFile(s.IniPath()).ReadString("Settings", c.Key, ""), "1");
  }
}

TEST(MainForm, MenuClicksWaitForAnOpenBoxAndNeverStackIt)
{
  {
    // The panel's Quit clicked 3000 times while its question is open: one question.
    TMainFormScenario s;
    s.Start();
    s.Host.During([&s] {
      for (int i = 0; i < 3000; ++i) s.Host.ChooseMenuItem("&Quit");
    });
    // A single answer for a single question. The clicks made meanwhile must not lead to another
    // box, neither at once nor when the posted work runs below.
    s.Host.Answer(TModalResult::Cancel);
    s.Host.ChooseMenuItem("&Quit");
    s.Host.ProcessPosted();
    EXPECT_EQ(s.Host.Questions.size(), 1u);
    EXPECT_EQ(s.Host.TerminateCount, 0);
  }
  {
    // Other commands clicked meanwhile wait for the answer, each once.
    TMainFormScenario s;
    s.Start();
    s.Replies["a.example"] = NoChange();
    s.SaveSettings("a.example", "t", "15", false);
    s.Host.During([&s] {
      for (int i = 0; i < 50; ++i) {
        s.Host.ChooseMenuItem("&Force update");
        s.Host.ChooseMenuItem("&Settings");
      }
    });
    s.Host.Answer(TModalResult::Cancel);
    s.Host.ChooseMenuItem("&Quit");
    EXPECT_EQ(s.Host.WorkersStarted, 0) << "nothing runs under the question";
    EXPECT_FALSE(s.Host.Visible());
    // One posted run carries out both waiting commands, the update and the settings, each once in
    // spite of 50 clicks.
    EXPECT_EQ(s.Host.ProcessPosted(), 1u);
    EXPECT_EQ(s.Host.WorkersStarted, 1);
    EXPECT_TRUE(s.Host.Visible());
    EXPECT_EQ(s.Host.Questions.size(), 1u);
  }
}
