/*
 * Checks a form host from two sides: a driver reads back what the toolkit shows, and a recorder
 * standing in for the form notes which events the host raised. The fixture builds a driver and
 * then a recorder on that driver's host, attaches the recorder before the test body runs and
 * detaches it before either is destroyed. Tests act through IFormHost, let time pass with Pump,
 * and make calls that open a box inside WithBoxes, so that something answers the box. Cases that
 * need an untouched host build a driver of their own, which has no form attached unless the test
 * attaches one.
 */
#pragma once
// The rules every IFormHost keeps, as one typed suite. Each backend's test
// program defines a driver and instantiates the suite with it:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Qt, HostContract, ::testing::Types<TQtDriver>);
//
// A driver D builds its host in its constructor and offers:
//   platform::IFormHost& Host();
//   static constexpr const char* kAutoStartCaption;    // the menu's autostart submenu
//   static constexpr bool kSessionEndReturnsFromBoxes;  // false: the process ends inside the box
//   void Pump(uint32_t MSecs);        // lets MSecs of the host's time pass, serving its events
//   void WithBoxes(std::vector<TBoxStep> Steps, const std::function<void()>& Call);
//       // runs Call; while a box of the host is open the next step is done to it, and
//       // every box that opened is added to Boxes
//   std::vector<TBox> Boxes;
//   std::vector<std::string> MenuCaptions();  // in order, each submenu's items after it, "-" a separator
//   std::string DefaultMenuCaption();
//   std::pair<bool, bool> RadioChecks();      // the check marks of Enabled and Disabled
//   bool NetworkCheck();                      // the wake-up and reconnect item's check mark
//   bool IPv6Check();                         // the IPv6 item's check mark
//   void ChooseMenuItem(const std::string& Caption);
//   int BalloonsSent();                       // balloons handed to the desktop
//   TIcon LastBalloonIcon();
//   static std::vector<int> TrayIconSizes();   // the sizes the tray icon ships in
//   std::string TrayIconImage(int Size);       // the shown tray icon's pixels at that size
//   bool TrayVisible();                        // the icon is in the notification area
//   bool TrayWarning();                        // the icon carries its warning badge
//   std::vector<std::string> StatusLines();    // the lines the window's status line shows, each as given
//                                              // (not as wrapped); none while it shows no line
//   std::string IntervalText();                // what the interval list shows
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "support/HostBoxes.h"

namespace contract {

// Records the events a host raises, and does what the form does on show and hide.
class TRecorder final : public platform::IFormEvents {
 public:
  // Keeps a reference to the host, because FormShow and FormHide call back into it. The host must
  // therefore outlive the recorder.
  explicit TRecorder(platform::IFormHost& Host) : Host_(Host) {}
  std::vector<std::string> Calls;
  // Ticks are counted apart from Calls, so a running timer can't disturb tests that compare Calls
  // with an exact list.
  int Ticks = 0;
  // Both flags start at the value the tests don't expect: FormShow should see the window hidden
  // and FormHide should see it shown. If a handler is never called, its flag keeps the starting
  // value and the expectation fails.
  bool VisibleAtFormShow = true;
  bool VisibleAtFormHide = false;
  // When set, FormShow throws after it has logged its call and hidden the tray icon. A host that
  // handles the failure thus finds the icon already gone.
  bool FailFormShow = false;
  // What the form does besides, for a window that was minimised in place of the tray.
  std::function<void()> OnFormRestore;

  void FormCreate() override { Calls.push_back("FormCreate"); }
  void FormDestroy() override { Calls.push_back("FormDestroy"); }
  void FormShow() override
  {
    Calls.push_back("FormShow");
    VisibleAtFormShow = Host_.Visible();
    // The handler moves the tray icon, as the form does, so the tests that look for it after Show
    // or Hide also check that the host ran the handler and obeyed a call made from inside it.
    Host_.SetTrayVisible(false);
    if (FailFormShow) throw std::runtime_error("Showing failed");
  }
  void FormHide() override
  {
    Calls.push_back("FormHide");
    VisibleAtFormHide = Host_.Visible();
    Host_.SetTrayVisible(true);
  }
  void Close() override { Calls.push_back("Close"); }
  void TrayIconDblClick() override { Calls.push_back("TrayIconDblClick"); }
  void SettingsClick() override { Calls.push_back("SettingsClick"); }
  void EnabledClick() override { Calls.push_back("EnabledClick"); }
  void DisabledClick() override { Calls.push_back("DisabledClick"); }
  void ForceupdateClick() override { Calls.push_back("ForceupdateClick"); }
  void OpenLogClick() override { Calls.push_back("OpenLogClick"); }
  void UpdateIPv6Click() override { Calls.push_back("UpdateIPv6Click"); }
  void UpdateOnNetworkChangeClick() override { Calls.push_back("UpdateOnNetworkChangeClick"); }
  void RetryFailedUpdatesClick() override { Calls.push_back("RetryFailedUpdatesClick"); }
  void QuitClick() override { Calls.push_back("QuitClick"); }
  void TimerTimer() override { ++Ticks; }
  void SystemResumed() override { Calls.push_back("SystemResumed"); }
  void NetworkUp() override { Calls.push_back("NetworkUp"); }
  void IPv6AddressChanged() override { Calls.push_back("IPv6AddressChanged"); }
  void NetworkTimerTimer() override { Calls.push_back("NetworkTimerTimer"); }
  void SaveBtnClick() override { Calls.push_back("SaveBtnClick"); }
  void CancelBtnClick() override { Calls.push_back("CancelBtnClick"); }
  bool WMQueryEndSession() override
  {
    // The answer true lets the session end, so the host is expected to follow with
    // WMEndSession(true).
    Calls.push_back("WMQueryEndSession");
    return true;
  }
  // The argument becomes part of the logged name, so comparing Calls also tells a session that
  // ends from one that was called off.
  void WMEndSession(bool Ending) override { Calls.push_back(Ending ? "WMEndSession(true)" : "WMEndSession(false)"); }
  void ShowIfNoTray() override { Calls.push_back("ShowIfNoTray"); }
  void FormRestore() override
  {
    Calls.push_back("FormRestore");
    // An empty std::function throws when called, so the hook is tested first; a test that sets
    // none just gets the logged call.
    if (OnFormRestore) OnFormRestore();
  }
  void TrayAvailabilityChange() override { Calls.push_back("TrayAvailabilityChange"); }

 private:
  platform::IFormHost& Host_;
};

// GoogleTest builds a new fixture for each test, so every test starts with its own host and an
// empty recorder. The base class depends on a template parameter, which is why the test bodies
// reach the members through this->.
template <class D>
class HostContract : public ::testing::Test {
 protected:
  // Members are complete before a constructor's body runs, so the host gets a pointer to a
  // finished recorder. Anything the host did while the driver was being built is not in Calls.
  HostContract() { Driver_.Host().Attach(&Events_); }
  // The body of a destructor runs before the members are destroyed. Detaching here keeps the host
  // from calling a recorder that is already gone while the driver is torn down.
  ~HostContract() override { Driver_.Host().Attach(nullptr); }

  platform::IFormHost& Host() { return Driver_.Host(); }

  // The order of these two members matters: Events_ takes a reference to the driver's host, so
  // Driver_ must be built first, and by the same order it is destroyed last.
  D Driver_;
  TRecorder Events_{Driver_.Host()};
};

// Declares the suite, and has to stand before the first TYPED_TEST_P. The tests become real ones
// when a backend's program instantiates the suite with its driver.
TYPED_TEST_SUITE_P(HostContract);

using platform::TConfirmKind;
using platform::TModalResult;

// Covers the getters and setters alone: no time is pumped, so nothing here depends on a tick.
// Repeated calls with the same value must leave the state as it was.
TYPED_TEST_P(HostContract, TimerKeepsItsStateRules)
{
  platform::ITimer& timer = this->Host().Timer();
  EXPECT_FALSE(timer.Enabled()) << "a fresh timer is stopped";
  EXPECT_EQ(timer.Interval(), 1000u);
  timer.SetInterval(600);
  timer.SetInterval(600);
  EXPECT_EQ(timer.Interval(), 600u);
  EXPECT_FALSE(timer.Enabled()) << "a period alone starts nothing";
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Enabled());
  timer.SetEnabled(true);
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.Enabled());
  // 4,000,000,000 fits in an unsigned 32-bit number but not in a signed one, whose largest value
  // is 2,147,483,647. A host that has to shorten the period for its toolkit must still report the
  // number it was given, here with the timer running.
  timer.SetInterval(4'000'000'000u);
  EXPECT_EQ(timer.Interval(), 4'000'000'000u) << "a period beyond the toolkit's range is kept";
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Enabled());
}

// Host time from the start: the first tick is due at 600 ms. Setting 600 again at 400 must not
// move it, so by 850 there is one tick; a restarted countdown would have ticked first at 1000. The
// pumped spans stop at least 200 ms away from a due tick, which leaves room for an imprecise
// timer.
TYPED_TEST_P(HostContract, TimerTicksReachTheFormAndFollowTheCountdownRules)
{
  platform::ITimer& timer = this->Host().Timer();
  timer.SetInterval(600);
  timer.SetEnabled(true);
  this->Driver_.Pump(400);
  EXPECT_EQ(this->Events_.Ticks, 0) << "stopped to running starts a full period";
  timer.SetInterval(600);  // the same period: the countdown goes on
  this->Driver_.Pump(450);
  EXPECT_EQ(this->Events_.Ticks, 1) << "the same period kept its countdown";

  // Now about 250 ms into the second countdown: a new period starts a fresh one.
  timer.SetInterval(900);
  // At about 850 ms the period becomes 900, so the next tick is due near 1750. After this pump it
  // is about 1450: the old countdown would have ticked at 1200, the fresh one has not. The next
  // pump reaches about 2150, past 1750 but short of the following tick at 2650.
  this->Driver_.Pump(600);
  EXPECT_EQ(this->Events_.Ticks, 1) << "a new period while running restarts the countdown";
  this->Driver_.Pump(700);
  EXPECT_EQ(this->Events_.Ticks, 2);

  timer.SetEnabled(false);
  this->Driver_.Pump(1000);
  EXPECT_EQ(this->Events_.Ticks, 2) << "a stopped timer does not tick";

  // Ticks with no form attached reach no one.
  timer.SetInterval(100);
  timer.SetEnabled(true);
  // The timer runs on without a form, and with a 100 ms period several ticks fall due in the 300
  // ms pumped. The host must cope with having no one to tell. The fixture's destructor detaches
  // once more, so detaching twice must work too.
  this->Host().Attach(nullptr);
  this->Driver_.Pump(300);
  timer.SetEnabled(false);
  EXPECT_EQ(this->Events_.Ticks, 2);
}

TYPED_TEST_P(HostContract, BalloonsMapTheirKindAndAreDroppedWhileTheIconIsHidden)
{
  struct Case {
    TBalloonFlags Kind;
    TIcon Icon;
  } cases[] = {{bfNone, TIcon::None}, {bfInfo, TIcon::Info}, {bfWarning, TIcon::Warning}, {bfError, TIcon::Error}};
  // Counting starts from the driver's present number, so a balloon sent earlier would not upset
  // the test. Each case then expects exactly one more.
  int sent = this->Driver_.BalloonsSent();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Kind));
    this->Host().ShowBalloon("Tavik DNS Updater", "New IPv4: 192.0.2.1", c.Kind);
    EXPECT_EQ(this->Driver_.BalloonsSent(), ++sent);
    EXPECT_EQ(this->Driver_.LastBalloonIcon(), c.Icon);
  }
  // Hides the icon directly while the window stays hidden, which shows that dropping a balloon
  // depends on the icon and not on the window.
  this->Host().SetTrayVisible(false);
  this->Host().ShowBalloon("Tavik DNS Updater", "Connection failed", bfError);
  EXPECT_EQ(this->Driver_.BalloonsSent(), sent) << "a balloon while the icon is hidden is dropped";
  this->Host().SetTrayVisible(true);
  EXPECT_EQ(this->Driver_.BalloonsSent(), sent) << "and not shown later";
}

TYPED_TEST_P(HostContract, SettingsViewComesBackAsItWasSet)
{
  struct Case {
    const char* Name;
    bool WindowShownBefore;  // a backend may hold the controls apart until the window is built
  } cases[] = {{"window never shown", false}, {"window shown before", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case needs a window nobody has touched, so it builds its own driver. The fixture's
    // driver is still alive, which means a backend must bear two hosts in one process at the same
    // time.
    TypeParam driver;
    platform::IFormHost& host = driver.Host();
    if (c.WindowShownBefore) {
      // No form is attached to this driver, so Show and Hide must work without anyone to receive
      // FormShow and FormHide.
      host.Show();
      host.Hide();
    }
    EXPECT_EQ(host.SettingsView(), platform::TSettingsView{}) << "a fresh window shows nothing";
    host.AddIntervalItem("No update");
    host.AddIntervalItem("5");
    EXPECT_EQ(host.SettingsView().IntervalIndex, -1) << "adding items selects nothing";
    EXPECT_EQ(driver.IntervalText(), "");
    // The three texts hold UTF-8 characters of two, three and four bytes. The four-byte one takes
    // two units in UTF-16, so a backend that converts to and from wide strings is tested on pairs
    // as well. Index 1 is the second item, "5".
    const platform::TSettingsView view{.Domain = "d\xC3\xB6main.example",
                                       .Token = "t\xE2\x82\xAC"
                                                "ken \xF0\x9F\x94\x91",
                                       .Notification = true,
                                       .IntervalIndex = 1};
    host.SetSettingsView(view);
    host.AddIntervalItem("10");
    EXPECT_EQ(host.SettingsView(), view) << "text beyond ASCII comes back; adding an item keeps the selection";
    EXPECT_EQ(driver.IntervalText(), "5");
    // With three items, the indexes 0 to 2 are valid. The order of the picks matters: 3 comes
    // right after 2, so a host that ignored the bad index would still show "10" and fail. In the
    // same way -1 follows a valid 0 and has to clear it.
    struct Pick {
      int Index;
      int Shown;
      const char* Text;
    } picks[] = {{2, 2, "10"}, {3, -1, ""}, {0, 0, "No update"}, {-1, -1, ""}};
    for (const Pick& pick : picks) {
      SCOPED_TRACE(pick.Index);
      platform::TSettingsView picked = view;
      picked.IntervalIndex = pick.Index;
      host.SetSettingsView(picked);
      // An index past the items clears the selection.
      EXPECT_EQ(host.SettingsView().IntervalIndex, pick.Shown);
      EXPECT_EQ(driver.IntervalText(), pick.Text);
    }
    host.SetSettingsView({});
    EXPECT_EQ(host.SettingsView(), platform::TSettingsView{}) << "an empty view clears every control";
  }
}

TYPED_TEST_P(HostContract, ConfirmOffersItsButtonsAndAnswersEveryWayOfClosing)
{
  using S = TBoxStep;
  // Steps are done in turn to the one open box. For Yes/No, Esc and the close box come before a
  // real answer: had either closed the box, the answer would not be the one the last step gives.
  // For OK/Cancel both count as Cancel.
  struct Case {
    const char* Name;
    TConfirmKind Kind;
    std::vector<S> Steps;
    TModalResult Answer;
  } cases[] = {
      {"OK", TConfirmKind::OkCancel, {S::Ok}, TModalResult::Ok},
      {"Cancel", TConfirmKind::OkCancel, {S::Cancel}, TModalResult::Cancel},
      {"Esc on OK/Cancel", TConfirmKind::OkCancel, {S::Escape}, TModalResult::Cancel},
      {"close box on OK/Cancel", TConfirmKind::OkCancel, {S::CloseBox}, TModalResult::Cancel},
      {"Yes", TConfirmKind::YesNo, {S::Yes}, TModalResult::Yes},
      {"No", TConfirmKind::YesNo, {S::No}, TModalResult::No},
      {"Esc on Yes/No leaves it open", TConfirmKind::YesNo, {S::Escape, S::Yes}, TModalResult::Yes},
      {"close box on Yes/No leaves it open", TConfirmKind::YesNo, {S::CloseBox, S::Escape, S::No},
       TModalResult::No},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TypeParam driver;
    TModalResult answer = TModalResult::None;
    driver.WithBoxes(c.Steps, [&] { answer = driver.Host().Confirm("Do you really want to exit?", c.Kind); });
    EXPECT_EQ(answer, c.Answer);
    // An ASSERT, because the next lines index Boxes[0]. It leaves the whole test when it fails, so
    // the remaining cases don't run then.
    ASSERT_EQ(driver.Boxes.size(), 1u);
    EXPECT_EQ(driver.Boxes[0].Caption, "Confirm");
    EXPECT_EQ(driver.Boxes[0].Text, "Do you really want to exit?");
    const std::vector<TModalResult> buttons = c.Kind == TConfirmKind::OkCancel
                                                  ? std::vector<TModalResult>{TModalResult::Ok, TModalResult::Cancel}
                                                  : std::vector<TModalResult>{TModalResult::Yes, TModalResult::No};
    EXPECT_EQ(driver.Boxes[0].Buttons, buttons);
  }
}

TYPED_TEST_P(HostContract, SessionEndWhileABoxIsOpenAnswersNone)
{
  // The condition is tested at run time, so the rest of the body must still compile for a backend
  // that is skipped here.
  if (!TypeParam::kSessionEndReturnsFromBoxes) GTEST_SKIP() << "this backend ends the process inside the box";
  for (const TConfirmKind kind : {TConfirmKind::OkCancel, TConfirmKind::YesNo}) {
    SCOPED_TRACE(kind == TConfirmKind::OkCancel ? "OK/Cancel" : "Yes/No");
    TypeParam driver;
    // The fixture's recorder is attached to another host, so this driver gets one of its own, and
    // events holds what this host raised and nothing else.
    TRecorder events(driver.Host());
    driver.Host().Attach(&events);
    // Starts at an answer the test does not expect, so None can come from Confirm alone.
    TModalResult answer = TModalResult::Ok;
    driver.WithBoxes({TBoxStep::SessionEnds}, [&] { answer = driver.Host().Confirm("Continue?", kind); });
    EXPECT_EQ(answer, TModalResult::None);
    EXPECT_EQ(events.Calls, (std::vector<std::string>{"WMQueryEndSession", "WMEndSession(true)"}))
        << "the form is asked and told, in this order, without a question";
    // The recorder is declared after the driver and so is destroyed before it. Without this the
    // host would hold a pointer to a dead recorder during its own destruction.
    driver.Host().Attach(nullptr);
  }
}

TYPED_TEST_P(HostContract, ErrorBoxCarriesTheTitle)
{
  // ShowError is given the text alone; the caption checked below has to come from the host.
  this->Driver_.WithBoxes({TBoxStep::Ok}, [&] { this->Host().ShowError("Unable to write to /tmp/x.ini."); });
  ASSERT_EQ(this->Driver_.Boxes.size(), 1u);
  EXPECT_EQ(this->Driver_.Boxes[0].Caption, "Tavik DNS Updater");
  EXPECT_EQ(this->Driver_.Boxes[0].Text, "Unable to write to /tmp/x.ini.");
  EXPECT_EQ(this->Driver_.Boxes[0].Buttons, std::vector<TModalResult>{TModalResult::Ok});
}

TYPED_TEST_P(HostContract, MenuHasItsCaptionsAndOneRadioPair)
{
  const std::vector<std::string> captions{"&Settings",     TypeParam::kAutoStartCaption,
                                          "&Enabled",      "&Disabled",
                                          "Also update the IPv6 &address",
                                          "&Update at start, after wake-up or reconnect",
                                          "&Retry failed updates sooner",
                                          "&Force update", "&Open log",
                                          "-",             "&Quit"};
  // The list is flat: Enabled and Disabled stand right after the autostart caption because they
  // are its submenu's items. The comparison is exact, so an added, renamed or moved item has to be
  // changed here too.
  EXPECT_EQ(this->Driver_.MenuCaptions(), captions);
  EXPECT_EQ(this->Driver_.DefaultMenuCaption(), "&Settings");
  EXPECT_EQ(this->Driver_.RadioChecks(), std::make_pair(false, true)) << "Disabled is checked as designed";
  using platform::TMenuRole;
  this->Host().SetMenuChecked(TMenuRole::Enabled, true);
  EXPECT_EQ(this->Driver_.RadioChecks(), std::make_pair(true, false));
  this->Host().SetMenuChecked(TMenuRole::Disabled, true);
  EXPECT_EQ(this->Driver_.RadioChecks(), std::make_pair(false, true));
  // Unchecking one of the pair has to check the other: from (false, true), clearing Disabled gives
  // (true, false), and clearing Enabled then leads back to (false, true). The cases at the end of
  // this test rely on that last state.
  this->Host().SetMenuChecked(TMenuRole::Disabled, false);
  EXPECT_EQ(this->Driver_.RadioChecks(), std::make_pair(true, false)) << "one of the pair is always checked";
  this->Host().SetMenuChecked(TMenuRole::Enabled, false);
  EXPECT_EQ(this->Driver_.RadioChecks(), std::make_pair(false, true));
  EXPECT_FALSE(this->Driver_.NetworkCheck()) << "the wake-up option starts off";
  this->Host().SetMenuChecked(TMenuRole::UpdateOnNetworkChange, true);
  EXPECT_TRUE(this->Driver_.NetworkCheck());
  this->Host().SetMenuChecked(TMenuRole::UpdateOnNetworkChange, false);
  EXPECT_FALSE(this->Driver_.NetworkCheck());
  EXPECT_FALSE(this->Driver_.IPv6Check()) << "the IPv6 option starts off";
  this->Host().SetMenuChecked(TMenuRole::UpdateIPv6, true);
  EXPECT_TRUE(this->Driver_.IPv6Check());
  EXPECT_FALSE(this->Driver_.NetworkCheck()) << "each check item keeps its own mark";
  EXPECT_EQ(this->Driver_.RadioChecks(), std::make_pair(false, true));
  this->Host().SetMenuChecked(TMenuRole::UpdateIPv6, false);
  EXPECT_FALSE(this->Driver_.IPv6Check());
  // RetryCheck() is one more thing the driver must offer: the check mark of the retry item, as a
  // bool like NetworkCheck().
  EXPECT_FALSE(this->Driver_.RetryCheck()) << "the retry option starts off";
  this->Host().SetMenuChecked(TMenuRole::RetryFailedUpdates, true);
  EXPECT_TRUE(this->Driver_.RetryCheck());
  EXPECT_FALSE(this->Driver_.NetworkCheck()) << "each check item keeps its own mark";
  this->Host().SetMenuChecked(TMenuRole::RetryFailedUpdates, false);
  EXPECT_FALSE(this->Driver_.RetryCheck());

  // Choosing an item raises its handler; the check mark waits for the handler to move it.
  struct Case {
    const char* Caption;
    const char* Handler;
  } cases[] = {{"&Settings", "SettingsClick"},
               {"&Enabled", "EnabledClick"},
               {"&Disabled", "DisabledClick"},
               {"Also update the IPv6 &address", "UpdateIPv6Click"},
               {"&Update at start, after wake-up or reconnect", "UpdateOnNetworkChangeClick"},
               {"&Retry failed updates sooner", "RetryFailedUpdatesClick"},
               {"&Force update", "ForceupdateClick"},
               {"&Open log", "OpenLogClick"},
               {"&Quit", "QuitClick"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Caption);
    // Clearing first lets each case demand exactly one call, so a handler raised twice, or a
    // second handler raised along with it, fails.
    this->Events_.Calls.clear();
    this->Driver_.ChooseMenuItem(c.Caption);
    EXPECT_EQ(this->Events_.Calls, std::vector<std::string>{c.Handler});
    // The recorder's handlers don't call SetMenuChecked, so no mark may move. Choosing Enabled
    // must still leave (false, true), even where the toolkit would flip a checkable item by itself
    // on a click.
    EXPECT_EQ(this->Driver_.RadioChecks(), std::make_pair(false, true));
    EXPECT_FALSE(this->Driver_.NetworkCheck());
  }
}

TYPED_TEST_P(HostContract, WarningBadgeIsAnotherImageAtEveryTraySize)
{
  EXPECT_FALSE(this->Driver_.TrayWarning()) << "the icon starts without its badge";
  std::vector<std::string> plain;
  // Keeps the plain image of each size in the order TrayIconSizes() gives. The loops below pair
  // images by position, so that function has to return the same order on each call.
  for (const int size : TypeParam::TrayIconSizes()) plain.push_back(this->Driver_.TrayIconImage(size));
  // The tooltip is set before the badge changes, so a host that loses or rewrites it while
  // swapping the icon is caught. Its CR LF must come back unchanged as well.
  this->Host().SetTrayHint("Tavik DNS Updater\r\nLast update: Unknown");
  this->Host().SetTrayBadge(platform::TTrayBadge::Warning);
  EXPECT_TRUE(this->Driver_.TrayWarning());
  EXPECT_EQ(this->Host().TrayHint(), "Tavik DNS Updater\r\nLast update: Unknown") << "the tooltip stays";
  size_t i = 0;
  for (const int size : TypeParam::TrayIconSizes()) {
    SCOPED_TRACE(size);
    const std::string badged = this->Driver_.TrayIconImage(size);
    EXPECT_FALSE(badged.empty());
    EXPECT_NE(badged, plain[i++]) << "the badge must show at this size";
  }
  this->Host().SetTrayBadge(platform::TTrayBadge::None);
  EXPECT_FALSE(this->Driver_.TrayWarning());
  i = 0;
  // Taking the badge away must bring back exactly the image from before, at each size; the size is
  // printed if one differs.
  for (const int size : TypeParam::TrayIconSizes()) EXPECT_EQ(this->Driver_.TrayIconImage(size), plain[i++]) << size;
}

TYPED_TEST_P(HostContract, SetUpBadgeIsAThirdImageAtEveryTraySize)
{
  std::vector<std::string> plain, warning;
  for (const int size : TypeParam::TrayIconSizes()) plain.push_back(this->Driver_.TrayIconImage(size));
  this->Host().SetTrayBadge(platform::TTrayBadge::Warning);
  // Images are taken under the warning badge too, since the set-up badge has to differ from both
  // the plain icon and the warning one.
  for (const int size : TypeParam::TrayIconSizes()) warning.push_back(this->Driver_.TrayIconImage(size));
  this->Host().SetTrayHint("Tavik DNS Updater\r\nLast update: Unknown");
  // Straight from the warning badge, not by way of none.
  this->Host().SetTrayBadge(platform::TTrayBadge::SetUp);
  EXPECT_FALSE(this->Driver_.TrayWarning()) << "the set-up badge is not the warning badge";
  EXPECT_EQ(this->Host().TrayHint(), "Tavik DNS Updater\r\nLast update: Unknown") << "the tooltip stays";
  size_t i = 0;
  for (const int size : TypeParam::TrayIconSizes()) {
    SCOPED_TRACE(size);
    const std::string badged = this->Driver_.TrayIconImage(size);
    EXPECT_FALSE(badged.empty());
    EXPECT_NE(badged, plain[i]) << "the badge must show at this size";
    // The index moves on in the second comparison, so both look at the same size. Advancing it in
    // the first would compare against the warning image of the next size, and run past the end at
    // the last one.
    EXPECT_NE(badged, warning[i++]) << "the two badges must differ at this size";
  }
  this->Host().SetTrayBadge(platform::TTrayBadge::None);
  i = 0;
  for (const int size : TypeParam::TrayIconSizes()) EXPECT_EQ(this->Driver_.TrayIconImage(size), plain[i++]) << size;
}

TYPED_TEST_P(HostContract, StatusLineShowsTheLinesAsGivenAndNoneWhenEmpty)
{
  using TLines = std::vector<std::string>;
  EXPECT_EQ(this->Driver_.StatusLines(), TLines{}) << "the window starts without a status line";
  // The tooltip gets a text different from the status text, so the check further down shows
  // whether setting one overwrites the other.
  this->Host().SetTrayHint("Tavik DNS Updater\r\nLast update: Unknown");
  // Set while the window was never shown: it shows with the window.
  this->Host().SetStatusText(
      "Last update: 04.01.2027 14:05:12\r\n"
      "Last attempt 14:05 failed: the service refused the token (HTTP 401): check the token");
  this->Host().Show();
  // CR LF ends a line and belongs to neither side: two lines are expected, with no stray CR at the
  // end of the first.
  EXPECT_EQ(this->Driver_.StatusLines(),
            (TLines{"Last update: 04.01.2027 14:05:12",
                    "Last attempt 14:05 failed: the service refused the token (HTTP 401): check the token"}));
  EXPECT_EQ(this->Host().TrayHint(), "Tavik DNS Updater\r\nLast update: Unknown") << "the tooltip stays";

  // Set while the window shows.
  struct Case {
    const char* Name;
    std::string Text;
    TLines Shown;
  } cases[] = {
      {"lines broken by LF alone", "Last update: Unknown\nLast attempt 09:30 failed: no reply from the service",
       {"Last update: Unknown", "Last attempt 09:30 failed: no reply from the service"}},
      {"markup and mnemonic signs are characters", "<b>x</b> & <i>y</i> &amp; &Save",
       {"<b>x</b> & <i>y</i> &amp; &Save"}},
      {"text beyond ASCII", "Last update: 04.01.2027 14:05:12 \xE2\x80\x93 d\xC3\xB6main.example",
       {"Last update: 04.01.2027 14:05:12 \xE2\x80\x93 d\xC3\xB6main.example"}},
      {"empty: no line", "", {}},
      {"a line again after none", "Last update: Unknown", {"Last update: Unknown"}},
  };
  // The cases share one host and build on each other: the empty text has to remove a line that was
  // showing, and the last case has to bring one back. The hide-and-show check after the loop
  // expects the text of that last case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    this->Host().SetStatusText(c.Text);
    EXPECT_EQ(this->Driver_.StatusLines(), c.Shown);
  }
  // Hidden and shown again, the window keeps its line.
  this->Host().Hide();
  this->Host().Show();
  EXPECT_EQ(this->Driver_.StatusLines(), TLines{"Last update: Unknown"});
  // The text is emptied while the window shows and the window is then hidden and shown, so a host
  // that restores an older line on showing fails.
  this->Host().SetStatusText("");
  this->Host().Hide();
  this->Host().Show();
  EXPECT_EQ(this->Driver_.StatusLines(), TLines{}) << "an emptied line stays away when the window shows again";
  this->Host().Hide();
}

TYPED_TEST_P(HostContract, WindowShownMeansTrayHiddenAndTheOtherWayRound)
{
  EXPECT_FALSE(this->Host().Visible()) << "the window starts hidden";
  EXPECT_TRUE(this->Driver_.TrayVisible()) << "the icon is there before the form's creation handler";
  // Show has to raise FormShow first and make the window visible afterwards. The recorder notes
  // Visible() inside the handler, so the order can be checked after the call has returned.
  this->Host().Show();
  EXPECT_FALSE(this->Events_.VisibleAtFormShow) << "FormShow runs before the window shows";
  EXPECT_TRUE(this->Host().Visible());
  EXPECT_FALSE(this->Driver_.TrayVisible());
  // The second Show finds the window already visible. FormShow must not run again, so Calls still
  // holds a single entry.
  this->Host().Show();
  EXPECT_EQ(this->Events_.Calls, std::vector<std::string>{"FormShow"}) << "showing a shown window raises nothing";
  this->Host().Hide();
  EXPECT_TRUE(this->Events_.VisibleAtFormHide) << "FormHide runs before the window hides";
  EXPECT_FALSE(this->Host().Visible());
  EXPECT_TRUE(this->Driver_.TrayVisible());
  EXPECT_EQ(this->Events_.Calls, (std::vector<std::string>{"FormShow", "FormHide"}));

  // A failing FormShow is reported in the error box and the window shows all the same.
  this->Events_.FailFormShow = true;
  // Show opens the error box itself here, so it runs inside WithBoxes with an Ok to close it. The
  // exception must not leave Show, or the test would fail on it.
  this->Driver_.WithBoxes({TBoxStep::Ok}, [&] { this->Host().Show(); });
  ASSERT_EQ(this->Driver_.Boxes.size(), 1u);
  EXPECT_EQ(this->Driver_.Boxes[0].Caption, "Tavik DNS Updater");
  // The exception's text is "Showing failed" without a full stop; the host adds it when it reports
  // the error.
  EXPECT_EQ(this->Driver_.Boxes[0].Text, "Showing failed.");
  EXPECT_TRUE(this->Host().Visible());
  EXPECT_FALSE(this->Driver_.TrayVisible());
  this->Host().Hide();
}

// Each TYPED_TEST_P above has to be named here. GoogleTest compares this list with the tests
// defined and stops the program with an error if they don't match, so a new test needs its entry
// too.
REGISTER_TYPED_TEST_SUITE_P(HostContract, TimerKeepsItsStateRules, TimerTicksReachTheFormAndFollowTheCountdownRules,
                            BalloonsMapTheirKindAndAreDroppedWhileTheIconIsHidden,
                            SettingsViewComesBackAsItWasSet, ConfirmOffersItsButtonsAndAnswersEveryWayOfClosing,
                            SessionEndWhileABoxIsOpenAnswersNone, ErrorBoxCarriesTheTitle,
                            MenuHasItsCaptionsAndOneRadioPair, WarningBadgeIsAnotherImageAtEveryTraySize,
                            SetUpBadgeIsAThirdImageAtEveryTraySize, StatusLineShowsTheLinesAsGivenAndNoneWhenEmpty,
                            WindowShownMeansTrayHiddenAndTheOtherWayRound);

}  // namespace contract
