#pragma once
// The seam between TMainForm and a backend (Qt, Win32, or the tests' fake), both
// ways: IFormHost is what the form drives, IFormEvents what the backend calls.
// A backend raises every event through TFormDispatch (platform/FormDispatch.h).
//
// Host calls that can fail, and the exact text of the error they raise (an
// std::exception whose what() is that text); every other call never raises:
// - Timer().SetEnabled(true), and Timer().SetInterval while it runs:
//   "Not enough timers available" (the desktop has no timer left);
// - SetTrayVisible(false): "Cannot remove shell notification icon" (an icon
//   that the notification area holds and refuses to remove; Win32 only);
// - StartWorker: "Thread creation error: " and the system's reason, from
//   ThreadCreationError below.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/AppTitle.h"
#include "support/TimeStamp.h"
#include "update/TavikUtils.h"

namespace platform {

enum class TConfirmKind { OkCancel, YesNo };
// The items of the tray menu (and of the window's menu where there is no tray).
enum class TMenuRole {
  Settings,
  AutoStart,
  Enabled,
  Disabled,
  UpdateIPv6,
  UpdateOnNetworkChange,
  RetryFailedUpdates,
  ForceUpdate,
  OpenLog,
  Separator,
  Quit,
};

// What the settings window's controls show, handed to the window and read back whole.
struct TSettingsView {
  std::string Domain;
  std::string Token;
  bool Notification = false;
  int IntervalIndex = -1;  // the chosen item of the interval list; -1: none
  friend bool operator==(const TSettingsView&, const TSettingsView&) = default;
};
enum class TModalResult { None, Ok, Cancel, Yes, No };
// The tray icon's badge: none, the latest update failed, or no domain or token is set yet.
enum class TTrayBadge { None, Warning, SetUp };

inline constexpr char kTimerRefused[] = "Not enough timers available";
inline constexpr char kTrayRemoveRefused[] = "Cannot remove shell notification icon";
// The text StartWorker raises when no thread can be started, Reason being the system's word for it.
std::string ThreadCreationError(const std::string& Reason);

// The handlers a backend calls, all on the main thread; TMainForm implements them.
class IFormEvents {
 public:
  virtual ~IFormEvents() = default;
  // Form.
  virtual void FormCreate() = 0;
  virtual void FormDestroy() = 0;
  virtual void FormShow() = 0;  // the window is about to become visible
  virtual void FormHide() = 0;  // the window is about to be hidden
  virtual void Close() = 0;  // the close box, Alt+F4, the taskbar entry's Close
  // Tray icon and menu.
  virtual void TrayIconDblClick() = 0;
  virtual void SettingsClick() = 0;
  virtual void EnabledClick() = 0;
  virtual void DisabledClick() = 0;
  virtual void ForceupdateClick() = 0;
  virtual void OpenLogClick() = 0;
  virtual void UpdateIPv6Click() = 0;
  virtual void UpdateOnNetworkChangeClick() = 0;
  virtual void RetryFailedUpdatesClick() = 0;
  virtual void QuitClick() = 0;
  // Timer and buttons.
  virtual void TimerTimer() = 0;
  // Resume and network events while watched, and the tick of the timer they arm.
  virtual void SystemResumed() = 0;  // the system resumed from sleep
  virtual void NetworkUp() = 0;  // the network is back (connected, or a new address)
  virtual void IPv6AddressChanged() = 0;  // the address to publish is another now
  virtual void NetworkTimerTimer() = 0;
  virtual void SaveBtnClick() = 0;
  virtual void CancelBtnClick() = 0;
  // End of the session: the reply to the query (true: it may end), then whether it really ends.
  virtual bool WMQueryEndSession() = 0;
  virtual void WMEndSession(bool Ending) = 0;
  // Desktops without a tray: once after FormCreate (the settings open when there
  // is none), the window's return from the taskbar, a tray host that came or went.
  virtual void ShowIfNoTray() = 0;
  virtual void FormRestore() = 0;
  virtual void TrayAvailabilityChange() = 0;
};

// Hands calls to the main thread. Thread safe; shared with update workers so it
// outlives the window. After Close() every Post is dropped.
class IMainThreadPoster {
 public:
  virtual ~IMainThreadPoster() = default;
  virtual void Post(std::function<void()> Call) = 0;
  virtual void Close() = 0;
};

// Window placement, also the seam ReadSettings/WriteSettings use for the edges.
class IWindowPlacement {
 public:
  virtual ~IWindowPlacement() = default;
  virtual int Top() const = 0;
  virtual int Left() const = 0;
  virtual void SetTop(int Top) = 0;
  virtual void SetLeft(int Left) = 0;
  // False where the desktop never tells a window where it is (Wayland): the stored place stays as it was.
  virtual bool PositionKnown() const { return true; }
};

// A timer served by the main loop:
// - setting the same period or the same state changes nothing;
// - a new period while running restarts the countdown;
// - stopped to running starts a full period; stopping drops the countdown.
// The longest period the desktops' timers hold (Qt's int, Windows' USER_TIMER_MAXIMUM): about 24.8 days.
inline constexpr uint32_t kLongestTimerPeriod = 0x7FFFFFFF;

class ITimer {
 public:
  virtual ~ITimer() = default;
  virtual void SetInterval(uint32_t MSecs) = 0;
  virtual uint32_t Interval() const = 0;
  virtual void SetEnabled(bool Enabled) = 0;
  virtual bool Enabled() const = 0;
};

class IFormHost : public IWindowPlacement {
 public:
  // The form whose handlers this host's events run; nullptr: events reach no one.
  virtual void Attach(IFormEvents* Events) = 0;

  // Window. Show calls the form's FormShow before the window becomes visible,
  // puts it on top and brings it to the foreground; Hide calls FormHide first.
  // Either handler's error is shown in the error box and the window changes all
  // the same; showing a shown window or hiding a hidden one raises nothing.
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool Visible() const = 0;

  // Controls. The interval list is filled once, in order; the view picks among its items.
  virtual void AddIntervalItem(const std::string& Text) = 0;
  virtual void SetSettingsView(const TSettingsView& View) = 0;
  virtual TSettingsView SettingsView() const = 0;

  // Tray icon. Balloons while the icon is hidden are dropped.
  virtual void SetTrayVisible(bool Visible) = 0;
  virtual void SetTrayHint(const std::string& Hint) = 0;
  virtual std::string TrayHint() const = 0;
  virtual void ShowBalloon(const std::string& Title, const std::string& Text, TBalloonFlags Kind) = 0;
  // The icon with one of its badges, or as usual; the taskbar entry shows the same where there is no tray.
  virtual void SetTrayBadge(TTrayBadge Badge) = 0;
  // The window's status line below its controls (the tooltip's lines where there is no tray); empty: no line.
  virtual void SetStatusText(const std::string& Text) = 0;

  // Desktops without a tray. A shell that always has a notification area keeps
  // these defaults. Without a tray the taskbar entry stands in for the icon.
  virtual bool TrayAvailable() const { return true; }
  // Leaves the window minimised on the taskbar; from hidden, FormShow comes first.
  virtual void Minimize() { Hide(); }
  // A desktop notification that needs no tray icon; dropped, never waited for,
  // when the desktop has no notification service.
  virtual void Notify(const std::string& Title, const std::string& Text, TBalloonFlags Kind)
  {
    ShowBalloon(Title, Text, Kind);
  }

  // Pop-up menu: the check mark of a Radio or Check item; checking Enabled unchecks Disabled and the other way round.
  virtual void SetMenuChecked(TMenuRole Role, bool Checked) = 0;

  virtual ITimer& Timer() = 0;

  // Resume from sleep and the network coming back, delivered to the form as
  // SystemResumed and NetworkUp on the main thread, only while watched. Never
  // blocks or throws: a system without such notices simply sends none.
  virtual void WatchNetworkChanges(bool Watch) = 0;
  // A change of the IPv6 address PublishedIPv6Address picks, delivered as IPv6AddressChanged
  // on the main thread while watched. A system that cannot tell sends none.
  virtual void WatchIPv6Address(bool /*Watch*/) {}
  // A second timer for the updates those events bring; its tick is the form's NetworkTimerTimer.
  virtual ITimer& NetworkTimer() = 0;
  // Milliseconds on a clock that only moves forward.
  virtual uint64_t MonotonicMSecs() = 0;

  // Modal boxes: caption "Confirm" and a question icon for confirmations, the title
  // and an error icon for errors. OK/Cancel: Esc and the close box answer Cancel.
  // Yes/No: only a choice closes it; Esc and the close box do nothing. A session
  // that ends while a box is open ends its loop: None (Win32 ends the process
  // inside the box instead, after the end sequence).
  virtual TModalResult Confirm(const std::string& Text, TConfirmKind Kind) = 0;
  virtual void ShowError(const std::string& Text) = 0;

  // Application.
  virtual void Terminate() = 0;  // the loop ends after the current event, and every box's loop with it
  virtual std::shared_ptr<IMainThreadPoster> Poster() = 0;
  virtual void StartWorker(std::function<void()> Work) = 0;  // detached, never waited for
  virtual TTimeStamp Now() = 0;  // the local clock as a stamp
  virtual std::string ExecutablePath() const = 0;
  // Opens a file in the desktop's default viewer without waiting; false when nothing could be started.
  // NotOpened runs later on the main thread when the opener started fails within a few seconds.
  virtual bool OpenDocument(const std::string& Path, std::function<void()> NotOpened) = 0;
};

}  // namespace platform
