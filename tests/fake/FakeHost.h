#pragma once
// A scripted backend for TMainForm: records what the user would see, answers
// questions from a script, runs a virtual clock and hands workers and posted
// calls to the test, which decides when they run.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/FormDesign.h"
#include "platform/FormDispatch.h"
#include "platform/Platform.h"

namespace fake {

struct TBalloon {
  std::string Title;
  std::string Text;
  TBalloonFlags Kind = bfNone;
  friend bool operator==(const TBalloon&, const TBalloon&) = default;
};

// What the user does while a box is open (or what ends it).
enum class TBoxAction {
  Choose,  // clicks the answer's button
  Escape,  // presses Esc
  CloseBox,  // the box's close button or Alt+F4
  SessionEnds,  // the desktop session ends while the box is open
  SecondStartShows,  // a second start asks for the settings while the box is open; the box stays
  SecondStartForcesUpdate,  // a second start asks for an update while the box is open; the box stays
  Meanwhile,  // something else happens while the box is open (see During); the box stays
};

struct TQuestion {
  std::string Text;
  platform::TConfirmKind Kind = platform::TConfirmKind::OkCancel;
  friend bool operator==(const TQuestion&, const TQuestion&) = default;
};

// Honours the timer rules of platform::ITimer; the host drives its countdown.
class TFakeTimer : public platform::ITimer {
 public:
  void SetInterval(uint32_t MSecs) override;
  uint32_t Interval() const override { return Interval_; }
  void SetEnabled(bool Enabled) override;
  bool Enabled() const override { return Enabled_; }
  // Milliseconds until the next tick; meaningful while enabled.
  uint64_t Remaining() const { return Remaining_; }
  bool RefuseStart = false;  // the desktop has no timer left: starts raise as a real backend does

 private:
  friend class TFakeHost;
  uint32_t Interval_ = 1000;  // a fresh timer's period
  bool Enabled_ = false;
  uint64_t Remaining_ = 0;
};

// Thread safe like a real poster; the test runs the queued calls.
class TFakePoster : public platform::IMainThreadPoster {
 public:
  void Post(std::function<void()> Call) override;
  void Close() override;
  size_t Pending() const;
  size_t Dropped() const;
  // The oldest queued call, or an empty function.
  std::function<void()> Take();

 private:
  mutable std::mutex Mutex_;
  std::deque<std::function<void()>> Calls_;
  size_t Dropped_ = 0;
  bool Closed_ = false;
};

class TFakeHost : public platform::IFormHost {
 public:
  TFakeHost();
  ~TFakeHost() override;

  // The form whose events this backend raises (FormShow and FormHide too).
  void Attach(platform::IFormEvents* Events) override { Dispatch_.Attach(Events); }

  // ---- What the user and the desktop do: each call is raised like a real event.
  template <class TEvents>
  void Fire(void (TEvents::*Handler)())
  {
    ASSERT_NE(Dispatch_.Events(), nullptr) << "no form attached";
    Dispatch_.Raise(static_cast<void (platform::IFormEvents::*)()>(Handler));
  }
  void Create();
  void Destroy();  // the form's destruction handler alone
  void EndProgram();  // the whole end sequence, as the program runs it after its loop
  void CloseBox();  // the window's close box; only while it is shown
  bool QueryEndSession();
  void EndSession(bool Ending);  // a real end also ends the loop
  void SessionEnds();  // told in one step: a signal or the session manager's end
  // A desktop with no tray host from the start (before Create).
  void StartWithoutTray() { TrayAvailable_ = false; }
  // The desktop's tray host appears or goes; the form hears of it.
  void SetTrayAvailable(bool Available);
  // A second start (or a desktop action) reaches the running program through its channel.
  void SecondStart(TInstanceRequestKind Kind) { Dispatch_.Request(TInstanceRequest{Kind, ""}); }
  // The user restores the minimised window from the taskbar.
  void RestoreFromTaskbar();
  // The pop-up menu as designed, each submenu's items after it; choosing raises the item's handler.
  static inline const std::vector<std::string> kMenuCaptions{
      "&Settings",
      "Start with &Windows",
      "&Enabled",
      "&Disabled",
      "Also update the IPv6 &address",
      "&Update at start, after wake-up or reconnect",
      "&Retry failed updates sooner",
      "&Force update",
      "&Open log",
      "-",
      "&Quit"};
  // Like every menu click (the tray's, the panel's over D-Bus), it waits while a box is open.
  void ChooseMenuItem(const std::string& Caption);
  // Without a tray the window's own menu (shown or minimised) holds the same commands but Settings.
  void ChooseWindowMenuItem(const std::string& Caption);
  // Chooses the interval item with this text; an unknown text fails the test.
  void SelectInterval(const std::string& Text);
  // The system resumes; the network comes back. Like a real backend, delivered
  // only while the form watches; returns whether it was.
  bool Resume();
  bool NetworkComesBack();
  // The address to publish changed; delivered only while watched.
  bool IPv6AddressChanges();

  // ---- Script and clock.
  // The next box: a click on Result's button.
  void Answer(platform::TModalResult Result) { Answers_.push_back({TBoxAction::Choose, Result, {}}); }
  // The next box: Esc, its close box, or the end of the session. A Yes/No box stays open
  // on Esc and on its close box and takes the next scripted step; an error box only ever
  // takes a SessionEnds step.
  void Then(TBoxAction Action) { Answers_.push_back({Action, platform::TModalResult::None, {}}); }
  // The next box: Something happens while it is open, and the box stays.
  void During(std::function<void()> Something)
  {
    Answers_.push_back({TBoxAction::Meanwhile, platform::TModalResult::None, std::move(Something)});
  }
  void SetNow(TTimeStamp Now) { Now_ = Now; }
  // Moves the clock, firing every tick of both timers that falls due on the way.
  void Advance(uint64_t MSecs);

  // ---- Workers and posted calls, run when the test says.
  bool RealThreads = false;  // start std::threads instead of queuing
  bool RefuseWorkers = false;  // no thread can be created
  bool RefuseTrayRemoval = false;  // the notification area keeps the icon
  size_t PendingWorkers() const { return Workers_.size(); }
  void RunWorker(size_t Index = 0);
  void JoinWorkers();
  // Runs the queued calls in posting order; returns how many ran.
  size_t ProcessPosted();
  TFakePoster& PosterQueue() { return *Poster_; }

  // ---- The settings window's controls as the user sees them and types into them.
  std::string DomainText() const { return View_.Domain; }
  void SetDomainText(const std::string& Text) { View_.Domain = Text; }
  std::string TokenText() const { return View_.Token; }
  void SetTokenText(const std::string& Text) { View_.Token = Text; }
  bool NotificationChecked() const { return View_.Notification; }
  void SetNotificationChecked(bool Checked) { View_.Notification = Checked; }
  int IntervalItemIndex() const { return View_.IntervalIndex; }
  void SetIntervalItemIndex(int Index);
  std::string IntervalText() const;

  // ---- The tray icon and the menu's check marks as shown.
  bool TrayVisible() const { return TrayVisible_; }
  bool TrayWarning() const { return Badge_ == platform::TTrayBadge::Warning; }
  platform::TTrayBadge TrayBadge() const { return Badge_; }
  std::string StatusText() const { return StatusText_; }
  bool AutoStartEnabledChecked() const { return Checks_.AutoStart; }
  bool UpdateOnNetworkChangeChecked() const { return Checks_.UpdateOnNetworkChange; }
  bool UpdateIPv6Checked() const { return Checks_.UpdateIPv6; }
  bool RetryFailedUpdatesChecked() const { return Checks_.RetryFailedUpdates; }

  // ---- What was shown.
  std::vector<TBalloon> Balloons;
  std::vector<TBalloon> DroppedBalloons;  // asked for while the tray icon was hidden
  std::vector<TBalloon> Notifications;  // sent to the desktop's notification service
  std::vector<TQuestion> Questions;
  std::vector<std::string> ErrorBoxes;
  int IgnoredDismissals = 0;  // Esc or close box on a Yes/No box
  std::vector<std::string> HintsSent;
  std::vector<std::string> DocumentsOpened;  // handed to the desktop's viewer
  bool RefuseDocuments = false;  // the desktop has no viewer to start
  std::vector<std::string> IntervalItems;
  int TerminateCount = 0;
  int WorkersStarted = 0;
  int Ticks = 0;
  int NetworkTicks = 0;
  bool NoSystemBus = false;  // the watch is asked for, but no resume or network event ever comes
  bool Watching = false;  // resume and network events are watched
  bool WatchingIPv6 = false;  // changes of the address to publish are watched
  int WatchChanges = 0;  // times the watch was switched on or off
  int FormShowCount = 0;  // FormShow calls made by Show
  int FormHideCount = 0;  // FormHide calls made by Hide
  int EndProgramCount = 0;  // end sequences that ran
  std::vector<bool> AutoStartCheckHistory;
  TFakeTimer FakeTimer;
  TFakeTimer FakeNetworkTimer;

  // ---- platform::IFormHost
  int Top() const override { return Top_; }
  int Left() const override { return Left_; }
  void SetTop(int Top) override { Top_ = Top; }
  void SetLeft(int Left) override { Left_ = Left; }
  bool PositionKnown() const override { return PositionKnown_; }
  void PositionUnknown() { PositionKnown_ = false; }  // a Wayland desktop

  void Show() override;
  void Hide() override;
  bool Visible() const override { return Visible_; }

  void AddIntervalItem(const std::string& Text) override { IntervalItems.push_back(Text); }
  void SetSettingsView(const platform::TSettingsView& View) override;
  platform::TSettingsView SettingsView() const override { return View_; }

  void SetTrayVisible(bool Visible) override;
  void SetTrayHint(const std::string& Hint) override;
  std::string TrayHint() const override { return TrayHint_; }
  void ShowBalloon(const std::string& Title, const std::string& Text, TBalloonFlags Kind) override;
  bool TrayAvailable() const override { return TrayAvailable_; }
  void Minimize() override;
  bool Minimized() const { return Minimized_; }
  void Notify(const std::string& Title, const std::string& Text, TBalloonFlags Kind) override
  {
    Notifications.push_back(TBalloon{Title, Text, Kind});
  }

  void SetTrayBadge(platform::TTrayBadge Badge) override { Badge_ = Badge; }
  void SetStatusText(const std::string& Text) override { StatusText_ = Text; }
  void SetMenuChecked(platform::TMenuRole Role, bool Checked) override;

  platform::ITimer& Timer() override { return FakeTimer; }
  void WatchNetworkChanges(bool Watch) override;
  void WatchIPv6Address(bool Watch) override { WatchingIPv6 = Watch; }
  platform::ITimer& NetworkTimer() override { return FakeNetworkTimer; }
  uint64_t MonotonicMSecs() override { return Elapsed_; }

  platform::TModalResult Confirm(const std::string& Text, platform::TConfirmKind Kind) override;
  void ShowError(const std::string& Text) override;

  void Terminate() override { ++TerminateCount; }
  std::shared_ptr<platform::IMainThreadPoster> Poster() override { return Poster_; }
  void StartWorker(std::function<void()> Work) override;
  TTimeStamp Now() override { return Now_; }
  std::string ExecutablePath() const override { return ExecutablePath_; }
  void SetExecutablePath(const std::string& Path) { ExecutablePath_ = Path; }
  bool OpenDocument(const std::string& Path, std::function<void()> NotOpened) override
  {
    DocumentsOpened.push_back(Path);
    if (!RefuseDocuments) ViewerFailures.push_back(std::move(NotOpened));
    return !RefuseDocuments;
  }
  // The viewers started; calling one is its opener failing a moment later.
  std::vector<std::function<void()>> ViewerFailures;

 private:
  struct TStep {
    TBoxAction Action;
    platform::TModalResult Result;
    std::function<void()> Call;
  };
  void MoveClock(uint64_t MSecs);

  platform::TFormDispatch Dispatch_{*this, [this] {
                                     ++EndProgramCount;
                                     FakeTimer.Enabled_ = false;
                                     TrayVisible_ = false;
                                   }};
  std::deque<TStep> Answers_;
  std::deque<std::function<void()>> Workers_;
  std::vector<std::thread> Threads_;
  std::shared_ptr<TFakePoster> Poster_ = std::make_shared<TFakePoster>();
  TTimeStamp Now_{36'000'000, 739'600};  // a fixed morning
  int Top_ = 100;
  int Left_ = 200;
  bool PositionKnown_ = true;
  bool Visible_ = false;
  bool Minimized_ = false;
  bool TrayAvailable_ = true;
  bool TrayVisible_ = true;  // the icon is added before the form's creation handler
  platform::TTrayBadge Badge_ = platform::TTrayBadge::None;
  std::string StatusText_;
  std::string TrayHint_;
  platform::TSettingsView View_;
  platform::TMenuChecks Checks_;  // Disabled is checked as designed
  uint64_t Elapsed_ = 0;
  std::string ExecutablePath_ = "/opt/tavik/TavikDNSUpdater";
};

}  // namespace fake
