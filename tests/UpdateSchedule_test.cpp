// When updates run on the fake backend's virtual clock: the update at start, sooner retries, one exchange at a time, and the tooltip's line for the latest check.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/IniFile.h"
#include "support/LogCapture.h"
#include "support/MainFormFixture.h"
#include "support/TestFiles.h"

namespace {

constexpr uint64_t kSecond = 1'000;
constexpr uint64_t kMinute = 60'000;

// Retryable with a Cause: with the option on this starts the series of sooner retries, and the
// tooltip shows the Cause in place of the message. NoReply has no Cause, so there the message
// itself would be shown.
TUpdateResult ServerError()
{
  TUpdateResult r = Failure("Failed to connect!\r\nResponse code: 503", bfWarning);
  r.Retryable = true;
  r.Cause = "the service has a problem (HTTP 503)";
  return r;
}

TUpdateResult NoReply()
{
  TUpdateResult r = Failure("Connection failed!", bfError);
  r.Retryable = true;
  return r;
}

// Leaves Retryable as Failure set it. The cases below expect no sooner retry from it even with the
// option on: the next attempt comes with the timer.
TUpdateResult Refused()
{
  TUpdateResult r = Failure("Update response was NOT OK!\r\nCheck your settings.", bfError);
  r.Cause = "the service refused the update: check the domain names and the token";
  return r;
}

TUpdateResult Unauthorized() { return Failure("Failed to connect!\r\nResponse code: 401", bfWarning); }

// A set-up program; Interval is the list's item text.
struct TSetUp : TMainFormScenario {
  // The steps depend on their order: the program must run before its settings can be saved, and
  // the Yes for "No update" must be waiting when the save asks for it. The menu item is a toggle
  // that starts off, so choosing it once switches retries on.
  explicit TSetUp(const std::string& Interval, bool Retry, const TUpdateResult& Reply = NoChange())
  {
    Start();
    Replies["a.example"] = Reply;
    if (Interval == "No update") Host.Answer(platform::TModalResult::Yes);
    SaveSettings("a.example", "t", Interval, false);
    if (Retry) Host.ChooseMenuItem("&Retry failed updates sooner");
  }

  // Moves the clock a second at a time; every update that starts is finished at once.
  // Returns the minutes (from the call) at which updates started.
  std::vector<double> Run(uint64_t For)
  {
    // Whatever has started is finished before the next step, so an attempt is noted at the second
    // it began and takes no virtual time. The FinishAll after the loop covers the moment For
    // itself: Run(4 * kMinute) looks at second 0 up to and including second 240. The clock stays
    // there for a following Run.
    std::vector<double> started;
    const uint64_t from = Host.MonotonicMSecs();
    for (uint64_t t = 0; t < For; t += kSecond) {
      FinishAll(started, from);
      Host.Advance(kSecond);
    }
    FinishAll(started, from);
    return started;
  }

  void FinishAll(std::vector<double>& Started, uint64_t From)
  {
    // A loop, since finishing one exchange can start a queued follow-up at the same instant, which
    // is noted under the same minute. The division is exact for whole minutes (180,000 / 60,000 =
    // 3.0), so the lists of doubles can be compared for equality.
    while (Host.PendingWorkers() > 0) {
      Started.push_back(static_cast<double>(Host.MonotonicMSecs() - From) / kMinute);
      FinishUpdate();
    }
  }
};

// The waits double from one minute while they stay below the interval; after that the timer's full
// interval applies. With 60, the waits 1 + 2 + 4 + 8 + 16 + 32 lead to 63; a wait of 64 would pass
// the tick, so the next attempt is at 63 + 60 = 123. With 5, a wait of 4 still fits and 8 does
// not, giving 7 + 5 = 12. With 240, a wait of 128 leads to 255, then 255 + 240 = 495. The timer
// thus counts from the latest attempt, not from the first.
TEST(UpdateSchedule, RetrySeriesByFailureOptionAndInterval)
{
  struct Case {
    const char* Name;
    TUpdateResult Reply;
    bool Retry;
    const char* Interval;
    uint64_t For;
    std::vector<double> Attempts;  // minutes after a forced attempt that failed, which comes first at 0
  } cases[] = {
      {.Name = "503, on, 60: 1, 2, 4 ... 32 minutes, then the timer's rhythm",
       .Reply = ServerError(),
       .Retry = true,
       .Interval = "60",
       .For = 200 * kMinute,
       .Attempts = {0, 1, 3, 7, 15, 31, 63, 123, 183}},
      {.Name = "no reply, on, 60",
       .Reply = NoReply(),
       .Retry = true,
       .Interval = "60",
       .For = 130 * kMinute,
       .Attempts = {0, 1, 3, 7, 15, 31, 63, 123}},
      {.Name = "no reply, on, 5: never at or beyond the timer's tick",
       .Reply = NoReply(),
       .Retry = true,
       .Interval = "5",
       .For = 30 * kMinute,
       .Attempts = {0, 1, 3, 7, 12, 17, 22, 27}},
      {.Name = "no reply, on, 240",
       .Reply = NoReply(),
       .Retry = true,
       .Interval = "240",
       .For = 500 * kMinute,
       .Attempts = {0, 1, 3, 7, 15, 31, 63, 127, 255, 495}},
      {.Name = "503, off, 60",
       .Reply = ServerError(),
       .Retry = false,
       .Interval = "60",
       .For = 130 * kMinute,
       .Attempts = {0, 60, 120}},
      {.Name = "no reply, on, No update: nothing is retried",
       .Reply = NoReply(),
       .Retry = true,
       .Interval = "No update",
       .For = 300 * kMinute,
       .Attempts = {0}},
      {.Name = "KO, on, 60: a refusal is never retried",
       .Reply = Refused(),
       .Retry = true,
       .Interval = "60",
       .For = 130 * kMinute,
       .Attempts = {0, 60, 120}},
      {.Name = "401, on, 15",
       .Reply = Unauthorized(),
       .Retry = true,
       .Interval = "15",
       .For = 40 * kMinute,
       .Attempts = {0, 15, 30}},
      {.Name = "no change, on, 15",
       .Reply = NoChange(),
       .Retry = true,
       .Interval = "15",
       .For = 40 * kMinute,
       .Attempts = {0, 15, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSetUp s(c.Interval, c.Retry, c.Reply);
    s.Host.Fire(&TMainForm::ForceupdateClick);
    EXPECT_EQ(s.Run(c.For), c.Attempts);
  }
}

TEST(UpdateSchedule, AReplyOfAnotherKindEndsTheSeries)
{
  TSetUp s("60", true, NoReply());
  s.Host.Fire(&TMainForm::ForceupdateClick);
  // The next retry is due at minute 7. The clock now stands at 4, so the step of four minutes
  // below ends at minute 8 with that retry started but unfinished.
  EXPECT_EQ(s.Run(4 * kMinute), (std::vector<double>{0, 1, 3}));
  s.Replies["a.example"] = NoChange();
  s.Host.Advance(4 * kMinute);  // the retry at 7 minutes gets its reply
  s.FinishUpdate();
  s.Replies["a.example"] = ServerError();
  // This covers minutes 8 to 38. The timer's tick lies an hour after the attempt at 7, so a start
  // in between could only be a retry left over from the series that the NoChange reply ended.
  EXPECT_EQ(s.Run(30 * kMinute), (std::vector<double>{}));
  s.Host.Fire(&TMainForm::ForceupdateClick);
  EXPECT_EQ(s.Run(4 * kMinute), (std::vector<double>{0, 1, 3})) << "a new series starts at a minute";
}

TEST(UpdateSchedule, SwitchingTheOptionOffDropsThePendingRetry)
{
  TSetUp s("60", true, NoReply());
  s.Host.Fire(&TMainForm::ForceupdateClick);
  s.FinishUpdate();
  EXPECT_NE(s.Host.TrayHint().find("; next try 10:01"), std::string::npos);
  s.Host.ChooseMenuItem("&Retry failed updates sooner");
  EXPECT_FALSE(s.Host.RetryFailedUpdatesChecked());
  EXPECT_EQ(s.Host.TrayHint().find("next try"), std::string::npos) << "no promise the program will not keep";
  // 59 minutes stop short of the timer's hourly tick but go well past the dropped retry at minute
  // 1, so an empty list means that the retry is gone.
  EXPECT_EQ(s.Run(59 * kMinute), (std::vector<double>{}));
}

TEST(UpdateSchedule, OnlyTheFirstFailureOfARetrySeriesAndTheOutcomeThatEndsItAreTold)
{
  struct Case {
    const char* Name;
    bool Retry;
    std::vector<double> Told;  // minutes of the attempts whose outcome raised a notice
  } cases[] = {
      // 0 starts a series, whose retries 1 ... 31 fail quietly and 63 ends it (127 would pass the tick);
      // from there on the timer's rhythm, each failure told as without retries.
      {"retries on", true, {0, 63, 123}},
      {"retries off: every failure, as always", false, {0, 60, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSetUp s("60", c.Retry, NoReply());
    UpdateNotificationsEnabled = true;
    std::vector<double> told;
    // Run's loop with one addition: the number of balloons before and after each finished attempt
    // tells whether its outcome was shown. The bound of 126 minutes takes in the attempts at 120
    // and 123 and ends before the next one in either case.
    const uint64_t from = s.Host.MonotonicMSecs();
    s.Host.Fire(&TMainForm::ForceupdateClick);
    for (uint64_t t = 0; t <= 126 * kMinute; t += kSecond) {
      while (s.Host.PendingWorkers() > 0) {
        const double at = static_cast<double>(s.Host.MonotonicMSecs() - from) / kMinute;
        const size_t before = s.Host.Balloons.size();
        s.FinishUpdate();
        if (s.Host.Balloons.size() > before) told.push_back(at);
      }
      s.Host.Advance(kSecond);
    }
    EXPECT_EQ(told, c.Told);
    ASSERT_FALSE(s.Host.Balloons.empty());
    EXPECT_EQ(s.Host.Balloons.front().Kind, bfError);
    // A change that ends the next series is told as always.
    s.Host.Fire(&TMainForm::ForceupdateClick);
    s.FinishUpdate();
    s.Host.Advance(kMinute);
    s.Replies["a.example"] = AddressChanged("192.0.2.9");
    while (s.Host.PendingWorkers() == 0) s.Host.Advance(kSecond);
    s.FinishUpdate();
    // Two more than before in both cases, 3 + 2 = 5: the forced failure, which is the first of its
    // series, and the address change. With retries on the change comes with the retry a minute
    // later, with retries off at the timer's next tick.
    EXPECT_EQ(s.Host.Balloons.size(), c.Told.size() + 2);
    EXPECT_EQ(s.Host.Balloons.back(), (fake::TBalloon{kApplicationTitle, "New IPv4: 192.0.2.9", bfInfo}));
  }
}

TEST(UpdateSchedule, EachStartAndRetryIsLoggedAsWhatItIs)
{
  // "Program started." only with the wake-up option, whose start counts as a reconnect.
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "option on" : "option off");
    TMainFormScenario s;
    WriteFile(s.IniPath(), "[Settings]\nUpdateInterval=60\nUpdateOnNetworkChange=" + std::to_string(on) +
                               "\n[User]\nDomain=a.example\nToken=t\n");
    const TLogCapture log;
    s.Start();
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Program started."), on ? 1 : 0);
  }

  // The wait of a retry in whole seconds, and a forced follow-up logged as forced.
  TSetUp s("60", true, NoReply());
  const TLogCapture log;
  s.Host.Fire(&TMainForm::ForceupdateClick);
  // This request arrives while the first exchange runs and waits for it. The first FinishUpdate
  // fails that exchange and starts the follow-up, the second one fails the follow-up, so the
  // logged waits are 60 s and then 120 s.
  s.Host.Fire(&TMainForm::ForceupdateClick);
  s.FinishUpdate();
  s.FinishUpdate();
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Performing forced update."), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Performing timed update."), 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Retrying in 60 s."), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Retrying in 120 s."), 1) << "the follow-up fails within the series";
}

TEST(UpdateSchedule, AReconnectWhileARetryWaitsComesOnTimeAndNoUpdateDropsTheRetry)
{
  // The retry is due at 1 minute; a reconnect at 10 s brings its update at 20 s, not with the retry.
  TSetUp s("60", true, NoReply());
  s.Host.Fire(&TMainForm::UpdateOnNetworkChangeClick);
  s.Host.Fire(&TMainForm::ForceupdateClick);
  s.FinishUpdate();
  ASSERT_EQ(s.Host.WorkersStarted, 1);
  s.Host.Advance(10 * kSecond);
  // An update after a reconnect waits for ten seconds of quiet, so it is due at second 20, 40
  // seconds before the retry. The count is checked exactly there, so an update put off until the
  // retry's time would fail the test.
  s.Host.NetworkComesBack();
  s.Host.Advance(10 * kSecond);
  EXPECT_EQ(s.Host.WorkersStarted, 2) << "the reconnect's update waited for the retry";
  s.FinishUpdate();

  // "No update" chosen while a retry waits: nothing runs any more.
  TSetUp t("60", true, NoReply());
  t.Host.Fire(&TMainForm::ForceupdateClick);
  t.FinishUpdate();
  ASSERT_NE(t.Host.TrayHint().find("; next try"), std::string::npos);
  t.OpenSettings();
  t.Host.SelectInterval("No update");
  t.Host.Answer(platform::TModalResult::Yes);
  t.Host.Fire(&TMainForm::SaveBtnClick);
  // Two hours reach past both the pending retry and the ticks of the old hourly timer, so saving
  // "No update" has to stop both.
  EXPECT_EQ(t.Run(120 * kMinute), (std::vector<double>{})) << "a retry after No update";
  EXPECT_EQ(t.Host.TrayHint().find("next try"), std::string::npos);
}

TEST(UpdateSchedule, RetryWaitsWhileTheSettingsAreOpenAndComesOnceAfterASuspend)
{
  TSetUp s("60", true, ServerError());
  s.Host.Fire(&TMainForm::ForceupdateClick);
  s.FinishUpdate();
  // The retry falls due at minute 1, while the window is open. It is kept and not dropped: closing
  // the window starts it without any further step of the clock.
  s.OpenSettings();
  s.Host.Advance(5 * kMinute);
  EXPECT_EQ(s.Host.WorkersStarted, 1) << "no retry while the user edits";
  s.Host.Fire(&TMainForm::CancelBtnClick);
  EXPECT_EQ(s.Host.WorkersStarted, 2) << "the overdue retry follows the window";
  s.FinishUpdate();

  // The wall clock jumps and hours pass in one step: one attempt when due, not a burst.
  s.Host.SetNow(TTimeStamp{1'000, 739'700});
  // The second failure put the next retry two minutes ahead, and the new wall time must not change
  // that. Three hours in one step also pass the hourly ticks, yet one exchange starts and stays
  // pending, as nothing here finishes it.
  s.Host.Advance(3 * 60 * kMinute);
  EXPECT_EQ(s.Host.WorkersStarted, 3);
  EXPECT_EQ(s.Host.PendingWorkers(), 1u);
}

TEST(UpdateSchedule, RetryOptionIsStoredOnceSwitchedOn)
{
  TMainFormScenario s;
  s.Start();
  EXPECT_FALSE(s.Host.RetryFailedUpdatesChecked());
  // The host is destroyed before the file is read, so that anything saved at the end of the
  // program is in it. The default "absent" tells a missing key from one stored as 0.
  s.Host.Destroy();
  EXPECT_EQ(TIniFile(s.IniPath()).ReadString("Settings", "RetryFailedUpdates", "absent"), "absent")
      << "a file of someone who never switched it on stays as it was";

  TMainFormScenario next;
  std::filesystem::copy_file(s.IniPath(), next.IniPath());
  next.Start();
  next.Host.ChooseMenuItem("&Retry failed updates sooner");
  EXPECT_TRUE(next.Host.RetryFailedUpdatesChecked());
  next.Host.Destroy();
  EXPECT_EQ(TIniFile(next.IniPath()).ReadString("Settings", "RetryFailedUpdates", ""), "1");

  TMainFormScenario third;
  std::filesystem::copy_file(next.IniPath(), third.IniPath());
  third.Start();
  EXPECT_TRUE(RetryFailedUpdates);
  EXPECT_TRUE(third.Host.RetryFailedUpdatesChecked()) << "the menu shows the stored choice";
  third.Host.ChooseMenuItem("&Retry failed updates sooner");
  third.Host.Destroy();
  EXPECT_EQ(TIniFile(third.IniPath()).ReadString("Settings", "RetryFailedUpdates", ""), "0");
}

TEST(UpdateSchedule, UpdateAtStartWithinTheWakeUpOption)
{
  struct Case {
    const char* Name;
    bool OptionOn;
    bool SystemBus;
    int Updates;
  } cases[] = {
      {.Name = "on, with a system bus", .OptionOn = true, .SystemBus = true, .Updates = 1},
      {.Name = "on, without a system bus", .OptionOn = true, .SystemBus = false, .Updates = 1},
      {.Name = "off, with a system bus", .OptionOn = false, .SystemBus = true, .Updates = 0},
      {.Name = "off, without a system bus", .OptionOn = false, .SystemBus = false, .Updates = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMainFormScenario s;
    WriteFile(s.IniPath(), "[Settings]\nUpdateInterval=240\nUpdateOnNetworkChange=" + std::to_string(c.OptionOn) +
                               "\n[User]\nDomain=a.example\n");
    s.Replies["a.example"] = NoChange();
    s.Host.NoSystemBus = !c.SystemBus;
    s.Start();
    // One millisecond short of the ten seconds, then onto them: the update may start neither early
    // nor late.
    s.Host.Advance(10 * kSecond - 1);
    EXPECT_EQ(s.Host.WorkersStarted, 0) << "the usual quiet time first";
    s.Host.Advance(1);
    EXPECT_EQ(s.Host.WorkersStarted, c.Updates);
    if (c.Updates == 0) continue;
    s.FinishUpdate();
    EXPECT_EQ(s.Calls, (std::vector<std::pair<std::string, std::string>>{{"a.example", ""}}));
    // The clock reaches 239 minutes and 10 seconds, less than the interval of 240 whether counted
    // from the start or from the update, so a second worker would be one too many.
    s.Host.Advance(239 * kMinute);
    EXPECT_EQ(s.Host.WorkersStarted, 1) << "then the timer's rhythm";
  }
}

TEST(UpdateSchedule, StartUpdateCountsTowardsTheOnceAMinuteRule)
{
  TMainFormScenario s;
  WriteFile(s.IniPath(), "[Settings]\nUpdateInterval=60\nUpdateOnNetworkChange=1\n[User]\nDomain=a.example\n");
  s.Replies["a.example"] = NoChange();
  s.Start();
  s.Host.Advance(10 * kSecond);
  s.FinishUpdate();
  // The reconnect comes at the moment the start update ended, ten seconds into the run. The quiet
  // time alone would let its update start at second 20, but the minute since the last update holds
  // it until second 70.
  ASSERT_TRUE(s.Host.NetworkComesBack());
  s.Host.Advance(kMinute - 1);
  EXPECT_EQ(s.Host.WorkersStarted, 1);
  s.Host.Advance(1);
  EXPECT_EQ(s.Host.WorkersStarted, 2) << "a minute after the start update";
}

TEST(UpdateSchedule, OneExchangeAtATime)
{
  struct Case {
    const char* Name;
    std::function<void(TSetUp&)> Meanwhile;  // while the first exchange runs
    int Exchanges;
  } cases[] = {
      {.Name = "a force during a force",
       .Meanwhile = [](TSetUp& s) { s.Host.Fire(&TMainForm::ForceupdateClick); },
       .Exchanges = 2},
      {.Name = "a tick during a force (a save re-armed the timer)",
       .Meanwhile =
           [](TSetUp& s) {
             s.SaveSettings("a.example", "t", "5", false);
             s.Host.Advance(5 * kMinute);
             // In a lambda a failed ASSERT returns from the lambda and not from the test, so the
             // checks after Meanwhile still run. Without this tick the case would test the same as
             // "nothing".
             ASSERT_EQ(s.Host.Ticks, 1);
           },
       .Exchanges = 2},
      {.Name = "300 requests",
       .Meanwhile =
           [](TSetUp& s) {
             // Three ways of asking, 100 rounds each. All 300 requests arrive while one exchange
             // runs and are merged into one follow-up, so the total is 2.
             for (int i = 0; i < 100; ++i) {
               s.Host.Fire(&TMainForm::ForceupdateClick);
               s.Host.SecondStart(TInstanceRequestKind::ForceUpdate);
               s.Host.ChooseMenuItem("&Force update");
             }
           },
       .Exchanges = 2},
      {.Name = "an event during a force",
       .Meanwhile = [](TSetUp& s) { ASSERT_TRUE(s.Host.Resume()); },
       .Exchanges = 2},
      {.Name = "nothing", .Meanwhile = [](TSetUp&) {}, .Exchanges = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSetUp s("30", false);
    s.Host.ChooseMenuItem("&Update at start, after wake-up or reconnect");
    s.Host.Fire(&TMainForm::ForceupdateClick);
    c.Meanwhile(s);
    EXPECT_EQ(s.Host.PendingWorkers(), 1u) << "never a second exchange beside the first";
    // Finishes the first exchange at once and gives the follow-up as long as a minute to start,
    // since an update after an event can be held back by the once-a-minute rule.
    s.Run(kMinute);
    EXPECT_EQ(s.Host.WorkersStarted, c.Exchanges);
  }
}

TEST(UpdateSchedule, TooltipLineForEachOutcome)
{
  TUpdateResult both = AddressChanged("203.0.113.7");
  both.Result.IPv6 = "2001:db8::7";
  both.Result.IPv6Exist = true;
  TUpdateResult bare = NoChange();
  bare.Result.IPv4.clear();
  bare.Result.IPv4Exist = false;
  TUpdateResult noIPv6 = NoChange();
  noIPv6.NoIPv6Address = true;
  TUpdateResult changedNoIPv6 = AddressChanged("203.0.113.7");
  changedNoIPv6.NoIPv6Address = true;
  TUpdateResult noCause = Failure("Connection failed!", bfError);
  // Whatever the service puts on its address line: no terminal escape, no markup a panel reads.
  TUpdateResult forged = NoChange();
  // Escape, bell, the angle brackets and the ampersand come out as \x and two hex digits, while
  // the semicolon, square bracket and slash stay as they are. An entity is not read as one either:
  // &amp; is shown as \x26amp;.
  forged.Result.IPv4 = "1.2.3.4\x1B]0;PWNED\x07<b>x</b>&amp;";
  struct Case {
    const char* Name;
    TUpdateResult Reply;
    bool Retry;
    std::string Line;
  } cases[] = {
      {.Name = "updated", .Reply = AddressChanged("203.0.113.7"), .Retry = false,
       .Line = "Last check 10:00: updated to 203.0.113.7"},
      {.Name = "updated, both addresses", .Reply = both, .Retry = false,
       .Line = "Last check 10:00: updated to 203.0.113.7, 2001:db8::7"},
      {.Name = "no change", .Reply = NoChange(), .Retry = false, .Line = "Last check 10:00: no change (192.0.2.7)"},
      {.Name = "no change, no address in the reply", .Reply = bare, .Retry = false,
       .Line = "Last check 10:00: no change"},
      {.Name = "no change, IPv6 asked for but none found", .Reply = noIPv6, .Retry = false,
       .Line = "Last check 10:00: no change (192.0.2.7); no IPv6 address published"},
      {.Name = "updated, IPv6 asked for but none found", .Reply = changedNoIPv6, .Retry = false,
       .Line = "Last check 10:00: updated to 203.0.113.7; no IPv6 address published"},
      {.Name = "failure", .Reply = ServerError(), .Retry = false,
       .Line = "Last attempt 10:00 failed: the service has a problem (HTTP 503)"},
      {.Name = "failure, retry pending", .Reply = ServerError(), .Retry = true,
       .Line = "Last attempt 10:00 failed: the service has a problem (HTTP 503); next try 10:01"},
      {.Name = "refusal, no retry", .Reply = Refused(), .Retry = true,
       .Line = "Last attempt 10:00 failed: the service refused the update: check the domain names and the token"},
      {.Name = "an address line with escapes and markup", .Reply = forged, .Retry = false,
       .Line = "Last check 10:00: no change (1.2.3.4\\x1B]0;PWNED\\x07\\x3Cb\\x3Ex\\x3C/b\\x3E\\x26amp;)"},
      {.Name = "a failure without a cause in words", .Reply = noCause, .Retry = false,
       .Line = "Last attempt 10:00 failed: Connection failed!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSetUp s("30", c.Retry, c.Reply);
    s.Host.Fire(&TMainForm::ForceupdateClick);
    EXPECT_EQ(s.Host.TrayHint(), kUnknownHint + "\r\nUpdating...");
    s.FinishUpdate();
    // The upper part is built from LastUpdate as the program left it, so a case passes whether or
    // not its outcome sets that time. What is pinned down here is the last line.
    const std::string first = IsTimeStampUnset(LastUpdate) ? kUnknownHint : HintFor(LastUpdate);
    EXPECT_EQ(s.Host.TrayHint(), first + "\r\n" + c.Line);
  }
}

}  // namespace
