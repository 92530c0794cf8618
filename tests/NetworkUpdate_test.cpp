// Updates after wake-up or reconnect, on the fake backend with its virtual clock.
#include <gtest/gtest.h>

#include "support/IniFile.h"
#include "support/MainFormFixture.h"

namespace {

// The virtual clock counts in milliseconds, so 10 * kSecond - 1 stops a single tick short of ten
// seconds.
constexpr uint64_t kSecond = 1'000;
constexpr uint64_t kMinute = 60'000;

// A running program with the option switched on from the menu and one saved interval.
struct TOptionOn : TMainFormScenario {
  explicit TOptionOn(const std::string& Interval = "30", bool Notify = true)
  {
    Start();
    Replies["a.example"] = AddressChanged("192.0.2.9");
    // Saving "No update" asks a question, so its answer has to be lined up before the save; saving
    // "30" needs none.
    if (Interval == "No update") Host.Answer(platform::TModalResult::Yes);
    SaveSettings("a.example", "t", Interval, Notify);
    // The click toggles the option. It is off after a first start, so one click turns it on, and a
    // second one in a test's body turns it off again.
    Host.Fire(&TMainForm::UpdateOnNetworkChangeClick);
  }
};

TEST(NetworkUpdate, OptionOffWatchesNothingAndArmsNothing)
{
  TMainFormScenario s;
  s.Start();
  s.Replies["a.example"] = NoChange();
  s.Host.Answer(platform::TModalResult::Yes);
  s.SaveSettings("a.example", "t", "No update", false);
  EXPECT_FALSE(s.Host.UpdateOnNetworkChangeChecked());
  EXPECT_FALSE(s.Host.Watching);
  EXPECT_EQ(s.Host.WatchChanges, 0) << "the watch is never even set up";
  // Both calls report whether the event was passed on to the form; with no watch set up there is
  // nobody to pass it to.
  EXPECT_FALSE(s.Host.Resume());
  EXPECT_FALSE(s.Host.NetworkComesBack());
  // Even an event that reached the form anyway changes nothing.
  s.Host.Fire(&TMainForm::SystemResumed);
  s.Host.Fire(&TMainForm::NetworkUp);
  EXPECT_FALSE(s.Host.NetworkTimer().Enabled());
  // Far longer than the ten-second delay and the one-minute spacing together, so a timer armed by
  // mistake would have ticked by now.
  s.Host.Advance(10 * kMinute);
  EXPECT_EQ(s.Host.WorkersStarted, 0);
  EXPECT_EQ(s.Host.NetworkTicks, 0);
}

TEST(NetworkUpdate, MenuItemSwitchesTheWatchAndIsWrittenWithTheSettings)
{
  TMainFormScenario s;
  s.Start();
  s.Host.Fire(&TMainForm::UpdateOnNetworkChangeClick);
  EXPECT_TRUE(s.Host.UpdateOnNetworkChangeChecked());
  EXPECT_TRUE(s.Host.Watching);
  // The posted calls have to run before the file is read, because the click itself need not have
  // written it yet.
  s.Host.ProcessPosted();
  EXPECT_EQ(TIniFile(s.IniPath()).ReadString("Settings", "UpdateOnNetworkChange", ""), "1") << "written at once";
  s.Host.Destroy();
  EXPECT_FALSE(s.Host.Watching) << "the watch ends with the window";
  EXPECT_EQ(TIniFile(s.IniPath()).ReadString("Settings", "UpdateOnNetworkChange", ""), "1");

  // The next run starts watching from the file; switched off, it stops.
  TMainFormScenario next;
  // Start reads the settings, so the file must be in place before it.
  std::filesystem::copy_file(s.IniPath(), next.IniPath());
  next.Start();
  EXPECT_TRUE(next.Host.UpdateOnNetworkChangeChecked());
  EXPECT_TRUE(next.Host.Watching);
  next.Host.Fire(&TMainForm::UpdateOnNetworkChangeClick);
  EXPECT_FALSE(next.Host.UpdateOnNetworkChangeChecked());
  EXPECT_FALSE(next.Host.Watching);
  next.Host.Destroy();
  EXPECT_EQ(TIniFile(next.IniPath()).ReadString("Settings", "UpdateOnNetworkChange", ""), "0");
}

TEST(NetworkUpdate, BurstGivesOneUpdateTenSecondsAfterItsLastEvent)
{
  TOptionOn s;
  // Five minutes plus the 15 seconds of the burst give the 10:05 in the tooltip below, for a clock
  // that starts at 10:00.
  s.Host.Advance(5 * kMinute);
  ASSERT_TRUE(s.Host.Resume());
  s.Host.Advance(2 * kSecond);
  ASSERT_TRUE(s.Host.Resume());  // both resume messages
  s.Host.Advance(3 * kSecond);
  ASSERT_TRUE(s.Host.NetworkComesBack());
  // The events come 0, 2 and 5 seconds into the burst and each starts the delay anew, so the
  // update is due at 15 seconds. This step stops at 14.999 with no worker; the next millisecond
  // starts it.
  s.Host.Advance(10 * kSecond - 1);
  EXPECT_EQ(s.Host.WorkersStarted, 0);
  s.Host.Advance(1);
  EXPECT_EQ(s.Host.WorkersStarted, 1);
  EXPECT_FALSE(s.Host.Timer().Enabled()) << "the timer waits for the outcome, as for a timed update";
  EXPECT_FALSE(s.Host.NetworkTimer().Enabled());

  // The stamp is compared exactly and not within a tolerance: no virtual time passes between this
  // line and the outcome.
  const TTimeStamp done = s.Host.Now();
  s.FinishUpdate();
  EXPECT_EQ(s.Calls, (std::vector<std::pair<std::string, std::string>>{{"a.example", "t"}}));
  EXPECT_EQ(s.Host.Balloons, (std::vector<fake::TBalloon>{{kApplicationTitle, "New IPv4: 192.0.2.9", bfInfo}}));
  EXPECT_EQ(LastUpdate, done);
  EXPECT_EQ(s.Host.TrayHint(), HintFor(done) + "\r\nLast check 10:05: updated to 192.0.2.9");
  EXPECT_EQ(s.Host.FakeTimer.Remaining(), 30 * kMinute) << "a full period after the outcome";
  // One minute short of the timed update, so a second worker here could only be left over from the
  // burst.
  s.Host.Advance(29 * kMinute);
  EXPECT_EQ(s.Host.WorkersStarted, 1) << "one update for the burst, and no retry";
}

TEST(NetworkUpdate, AtMostOnceAMinute)
{
  struct Case {
    const char* Name;
    uint64_t EventEvery;  // a new event this often, from the start
    uint64_t For;
    int Updates;
  } cases[] = {
      // Events 20 s apart: the first update at 10 s, then one each minute after it.
      {.Name = "event every 20 s", .EventEvery = 20 * kSecond, .For = 3 * kMinute, .Updates = 3},
      // A flapping link never settles for 10 s; it still gets an update a minute.
      {.Name = "flapping link, event every 2 s", .EventEvery = 2 * kSecond, .For = 5 * kMinute, .Updates = 5},
      {.Name = "two events a minute apart", .EventEvery = kMinute + 5 * kSecond, .For = 2 * kMinute, .Updates = 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // With "No update" there are no timed updates, so the workers counted below come from the
    // network events alone.
    TOptionOn s("No update", false);
    std::vector<uint64_t> startedAt;
    for (uint64_t t = 0; t < c.For; t += kSecond) {
      if (t % c.EventEvery == 0) s.Host.NetworkComesBack();
      s.Host.Advance(kSecond);
      // Each update is finished in the step it started in. Left running, it would hold back the
      // next one and the gaps would no longer measure the spacing.
      while (s.Host.PendingWorkers() > 0) {
        startedAt.push_back(s.Host.MonotonicMSecs());
        s.FinishUpdate();
      }
    }
    EXPECT_EQ(static_cast<int>(startedAt.size()), c.Updates);
    // The count alone would also accept updates crowded together, so the gaps are checked one by
    // one.
    for (size_t i = 1; i < startedAt.size(); ++i) EXPECT_GE(startedAt[i] - startedAt[i - 1], kMinute);
  }
}

TEST(NetworkUpdate, WaitsForARunningUpdateThenFollowsIt)
{
  TOptionOn s;
  s.Host.Fire(&TMainForm::ForceupdateClick);
  ASSERT_EQ(s.Host.WorkersStarted, 1);
  s.Host.Resume();
  // The ten-second delay runs out in this minute, while the forced update is still going. The
  // request is kept, not dropped.
  s.Host.Advance(kMinute);
  EXPECT_EQ(s.Host.WorkersStarted, 1) << "never while another update runs";
  EXPECT_FALSE(s.Host.NetworkTimer().Enabled()) << "nothing ticks while it waits";
  s.FinishUpdate();
  EXPECT_EQ(s.Host.WorkersStarted, 2) << "follows once the running one has finished";

  // An update call that ends without an outcome ends the wait all the same.
  s.Replies.erase("a.example");
  // The second update is still unfinished here, so the event that follows can only wait for it,
  // and the spacing of a minute has passed when it ends.
  s.Host.Advance(kMinute);
  s.Host.NetworkComesBack();
  s.Host.Advance(kMinute);
  EXPECT_EQ(s.Host.WorkersStarted, 2);
  s.FinishUpdate();  // the update throws: nothing applied
  EXPECT_EQ(s.Host.WorkersStarted, 3);
}

TEST(NetworkUpdate, WaitsWhileTheSettingsWindowIsOpen)
{
  struct Case {
    const char* Name;
    void (TMainForm::*Close)();
  } cases[] = {{"Cancel", &TMainForm::CancelBtnClick}, {"Save", &TMainForm::SaveBtnClick}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TOptionOn s;
    // The event comes before the window opens, so its delay runs out while the window is open.
    s.Host.Resume();
    s.OpenSettings();
    s.Host.Advance(5 * kMinute);
    EXPECT_EQ(s.Host.WorkersStarted, 0);
    // No time is advanced between closing the window and the check: closing it must itself start
    // the waiting update.
    s.Host.Fire(c.Close);
    ASSERT_FALSE(s.Host.Visible());
    EXPECT_EQ(s.Host.WorkersStarted, 1);
    EXPECT_FALSE(s.Host.Timer().Enabled()) << "the update runs as a timed one: timer stopped until its outcome";
  }
}

TEST(NetworkUpdate, WithoutATrayTheMinimisedWindowHoldsNothingBack)
{
  TMainFormScenario s;
  s.Replies["a.example"] = NoChange();
  s.StartWithoutTray();
  s.Host.Fire(&TMainForm::UpdateOnNetworkChangeClick);
  s.Host.Resume();
  // Without a tray the window stays visible even when minimised, so visibility cannot tell whether
  // the user is busy. An edit not yet saved does.
  s.Host.SetDomainText("a.example");
  s.Host.Advance(kMinute);
  EXPECT_EQ(s.Host.WorkersStarted, 0) << "the settings are being changed";
  s.Host.SelectInterval("30");
  s.Host.Fire(&TMainForm::SaveBtnClick);
  ASSERT_TRUE(s.Host.Visible()) << "minimised to the taskbar, not hidden";
  EXPECT_EQ(s.Host.WorkersStarted, 1);
  s.FinishUpdate();
  // Lets the one-minute spacing pass, so that the next event has just its ten-second delay to wait
  // for.
  s.Host.Advance(kMinute);
  s.Host.NetworkComesBack();
  s.Host.Advance(11 * kSecond);
  EXPECT_EQ(s.Host.WorkersStarted, 2);
}

TEST(NetworkUpdate, ANewIPv6AddressCountsOnlyWhileBothOptionsAreOn)
{
  struct Case {
    const char* Name;
    bool WakeUp;
    bool IPv6;
  } cases[] = {{"both on", true, true}, {"only IPv6", false, true}, {"only wake-up", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMainFormScenario s;
    s.Start();
    s.Replies["a.example"] = NoChange();
    s.SaveSettings("a.example", "t", "30", false);
    if (c.WakeUp) s.Host.Fire(&TMainForm::UpdateOnNetworkChangeClick);
    if (c.IPv6) s.Host.Fire(&TMainForm::UpdateIPv6Click);
    const bool both = c.WakeUp && c.IPv6;
    EXPECT_EQ(s.Host.WatchingIPv6, both);
    // This call is also the first event of the burst; its result tells whether the form was
    // watching.
    EXPECT_EQ(s.Host.IPv6AddressChanges(), both);
    s.Host.IPv6AddressChanges();  // a burst of address events
    s.Host.Advance(11 * kSecond);
    EXPECT_EQ(s.Host.WorkersStarted, both ? 1 : 0) << "one update, as for any burst";
    if (both) {
      s.FinishUpdate();
      s.Host.Fire(&TMainForm::UpdateIPv6Click);
      EXPECT_FALSE(s.Host.WatchingIPv6) << "switching the option off ends the watch";
    }
  }
}

TEST(NetworkUpdate, IgnoredOnceTheSessionEndsOrTheOptionIsSwitchedOff)
{
  struct Case {
    const char* Name;
    std::function<void(TMainFormScenario&)> Then;
    int Updates;
  } cases[] = {
      {.Name = "session ending", .Then = [](TMainFormScenario& s) { s.Host.QueryEndSession(); }, .Updates = 0},
      {.Name = "session end cancelled",
       .Then =
           [](TMainFormScenario& s) {
             s.Host.QueryEndSession();
             s.Host.EndSession(false);
             // Events count again after the cancelled end. The late SystemResumed below joins the
             // same burst, so the result is still one update.
             s.Host.Resume();
           },
       .Updates = 1},
      {.Name = "option switched off",
       .Then = [](TMainFormScenario& s) { s.Host.Fire(&TMainForm::UpdateOnNetworkChangeClick); },
       .Updates = 0},
      {.Name = "option switched off, then the settings opened and cancelled",
       .Then =
           [](TMainFormScenario& s) {
             // Closing the settings starts an update that was waiting for it. One dropped with the
             // option must not come back that way.
             s.Host.Fire(&TMainForm::UpdateOnNetworkChangeClick);
             s.OpenSettings();
             s.Host.Fire(&TMainForm::CancelBtnClick);
           },
       .Updates = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TOptionOn s;
    s.Host.Resume();
    s.Host.Advance(5 * kSecond);
    // Five seconds into the ten-second delay: the update is armed but has not started.
    c.Then(s);
    s.Host.Fire(&TMainForm::SystemResumed);  // late deliveries change nothing
    s.Host.Advance(5 * kMinute);
    EXPECT_EQ(s.Host.WorkersStarted, c.Updates);
  }
}

}  // namespace
