#pragma once
// The Win32 backend: the application's hidden window (taskbar button, tray icon,
// menu, timer, posted calls), the settings window with its controls, and the
// message boxes. Every call into the form goes through platform::TFormDispatch.
#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FormDispatch.h"
#include "platform/Platform.h"
#include "support/IPv6Address.h"
#include "support/InstanceChannel.h"

namespace platform::win32 {

// Class names and command identifiers, shared with the end-to-end driver.
inline constexpr wchar_t kAppWindowClass[] = L"TTavikApplication";
inline constexpr wchar_t kFormWindowClass[] = L"TTavikMainForm";
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
inline constexpr UINT kPostedCallMessage = WM_APP + 2;
inline constexpr UINT kNetworkUpMessage = WM_APP + 3;
// Asks for the tray icon as the shell was last given it, for checks from outside: the
// answer is a WM_COPYDATA to the window in WPARAM, marked kTrayPictureData (see TTrayPicture).
inline constexpr UINT kDescribeTrayMessage = WM_APP + 4;
// An IPv6 address of this machine came, went or changed state; sent only while the address is watched.
inline constexpr UINT kIPv6ChangeMessage = WM_APP + 5;

// The message box this thread shows, or null.
HWND OpenMessageBox();
inline constexpr ULONG_PTR kTrayPictureData = 0x54726179;  // "Tray"
// A second start's request: a WM_COPYDATA to the hidden window so marked, holding
// InstanceRequestText; the reply is TRUE when it was taken. Longer ones are no request.
inline constexpr ULONG_PTR kInstanceRequestData = 0x54617652;  // "TavR"
inline constexpr DWORD kMaxInstanceRequestBytes = 300;
inline constexpr UINT kTrayIconId = 1;
inline constexpr UINT kTimerId = 1;
inline constexpr UINT kNetworkTimerId = 2;
enum : UINT {
  kIdSave = IDOK,  // IsDialogMessage sends IDOK for Enter and IDCANCEL for Esc
  kIdCancel = IDCANCEL,
  kIdDomain = 101,
  kIdToken,
  kIdNotification,
  kIdInterval,
  kIdLabel = 0xFFFF,  // the hidden names of caption-less controls
  kIdMenuSettings = 201,
  kIdMenuEnabled,
  kIdMenuDisabled,
  kIdMenuForceUpdate,
  kIdMenuQuit,
  kIdMenuUpdateOnNetworkChange,
  kIdMenuOpenLog,
  kIdMenuUpdateIPv6,
};

// Icon drawn at Size x Size on transparent black: 32-bit top-down rows; empty when it cannot be drawn.
std::string IconPixels(HICON Icon, int Size);

// The tray icon as described by kDescribeTrayMessage: the tooltip (UTF-8), a NUL,
// then the icon's IconPixels at the small icon size.
struct TTrayPicture {
  std::string Tip;
  std::string Pixels;
};
std::string TrayPictureBytes(const TTrayPicture& Picture);
TTrayPicture TrayPictureFromBytes(std::string_view Bytes);

class TWin32Host;

// SetTimer on the hidden window, with the rules of platform::ITimer.
class TWin32Timer : public ITimer {
 public:
  TWin32Timer(TWin32Host& Host, UINT_PTR Id) : Host_(Host), Id_(Id) {}
  void SetInterval(uint32_t MSecs) override;
  uint32_t Interval() const override { return Interval_; }
  void SetEnabled(bool Enabled) override;
  bool Enabled() const override { return Enabled_; }

 private:
  void Start();
  TWin32Host& Host_;
  UINT_PTR Id_;
  uint32_t Interval_ = 1000;
  bool Enabled_ = false;
};

// Posts heap-allocated calls to the hidden window; after Close they are dropped.
class TWin32Poster : public IMainThreadPoster {
 public:
  explicit TWin32Poster(HWND Window) : Window_(Window) {}
  void Post(std::function<void()> Call) override;
  void Close() override;
  // Runs (or, after Close, drops) one call that arrived with kPostedCallMessage.
  void Deliver(LPARAM Call);

 private:
  std::mutex Mutex_;
  HWND Window_;
  bool Closed_ = false;
};

class TWin32Host : public IFormHost {
 public:
  // PublishedIPv6: the address the program would publish now; tests give their own.
  explicit TWin32Host(HINSTANCE Instance,
                      std::function<std::optional<std::string>()> PublishedIPv6 = PublishedIPv6Address);
  ~TWin32Host() override;
  TWin32Host(const TWin32Host&) = delete;
  TWin32Host& operator=(const TWin32Host&) = delete;

  // The form whose handlers the windows' messages run.
  void Attach(IFormEvents* Events) override { Dispatch_.Attach(Events); }
  // Ends the process once the session's end has run the end sequence inside the message loop.
  void SetProcessEnd(std::function<void()> End) { ProcessEnd_ = std::move(End); }
  // The message loop; returns after Terminate.
  int Run();
  // A second start's request, or the start's own: the settings or an update now, after any open box's answer.
  void InstanceRequest(const TInstanceRequest& Request);
  // After the loop: the end sequence (settings written, icon removed, timer stopped).
  void EndProgram() { Dispatch_.EndProgram(); }
  // Removes the tray icon and stops the timer: the window's components go.
  void DestroyComponents();

  HWND AppWindow() const { return AppWindow_; }
  HWND FormWindow() const { return FormWindow_; }
  HMENU PopupMenu() const { return Menu_; }
  // The icon the notification area shows now; null when it shows none.
  HICON TrayIcon() const { return TrayIcon_; }
  // Balloons handed to the notification area, and the icon flags of the last one.
  int BalloonsSent() const { return BalloonsSent_; }
  DWORD LastBalloonFlags() const { return LastBalloonFlags_; }

  // ---- IWindowPlacement
  int Top() const override;
  int Left() const override;
  void SetTop(int Top) override;
  void SetLeft(int Left) override;

  // ---- IFormHost
  void Show() override;
  void Hide() override;
  bool Visible() const override;
  std::string DomainText() const override;
  void SetDomainText(const std::string& Text) override;
  std::string TokenText() const override;
  void SetTokenText(const std::string& Text) override;
  bool NotificationChecked() const override;
  void SetNotificationChecked(bool Checked) override;
  void AddIntervalItem(const std::string& Text) override;
  int IntervalItemIndex() const override;
  void SetIntervalItemIndex(int Index) override;
  std::string IntervalText() const override;
  void SetTrayVisible(bool Visible) override;
  bool TrayVisible() const override { return TrayVisible_; }
  void SetTrayHint(const std::string& Hint) override;
  std::string TrayHint() const override { return TrayHint_; }
  void ShowBalloon(const std::string& Title, const std::string& Text, TBalloonFlags Kind) override;
  void SetTrayWarning(bool Warning) override;
  bool TrayWarning() const override { return TrayWarning_; }
  void SetAutoStartChecked(bool EnabledChecked) override;
  bool AutoStartEnabledChecked() const override { return AutoStartEnabled_; }
  void SetUpdateOnNetworkChangeChecked(bool Checked) override;
  bool UpdateOnNetworkChangeChecked() const override { return UpdateOnNetworkChange_; }
  void SetUpdateIPv6Checked(bool Checked) override;
  bool UpdateIPv6Checked() const override { return UpdateIPv6_; }
  ITimer& Timer() override { return Timer_; }
  void WatchNetworkChanges(bool Watch) override;
  void WatchIPv6Address(bool Watch) override;
  ITimer& NetworkTimer() override { return NetworkTimer_; }
  uint64_t MonotonicMSecs() override { return GetTickCount64(); }
  TModalResult Confirm(const std::string& Text, TConfirmKind Kind) override;
  void ShowError(const std::string& Text) override;
  void Terminate() override;
  std::shared_ptr<IMainThreadPoster> Poster() override { return Poster_; }
  void StartWorker(std::function<void()> Work) override;
  TTimeStamp Now() override;
  std::string ExecutablePath() const override;
  bool OpenDocument(const std::string& Path) override;

 private:
  // One window procedure per window: routes to Handler once the window is Window.
  template <HWND TWin32Host::*Window, LRESULT (TWin32Host::*Handler)(UINT, WPARAM, LPARAM)>
  static LRESULT CALLBACK RouteMessage(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam);
  LRESULT AppMessage(UINT Message, WPARAM WParam, LPARAM LParam);
  LRESULT FormMessage(UINT Message, WPARAM WParam, LPARAM LParam);
  void CreateWindows();
  void CreateControls();
  void LayOut();
  void DpiChanged(UINT Dpi, const RECT& Suggested);
  void BuildMenu();
  void PopupMenuAtCursor();
  void MenuCommand(UINT Id);
  bool TrayCall(DWORD Operation, UINT Flags);
  void DescribeTray(HWND To) const;
  bool TakeInstanceRequest(const COPYDATASTRUCT* Data);
  void IPv6MayHaveChanged();
  HWND Control(int Id) const { return GetDlgItem(FormWindow_, Id); }
  int Scale(int Pixels) const { return MulDiv(Pixels, static_cast<int>(Dpi_), 96); }

  friend class TWin32Timer;

  HINSTANCE Instance_;
  TFormDispatch Dispatch_{*this, [this] { DestroyComponents(); }};
  std::function<void()> ProcessEnd_;
  HWND AppWindow_ = nullptr;
  HWND FormWindow_ = nullptr;
  HFONT Font_ = nullptr;
  HICON Icon_ = nullptr;
  HICON SmallIcon_ = nullptr;
  HICON WarningIcon_ = nullptr;
  HICON WarningSmallIcon_ = nullptr;
  HICON TrayIcon_ = nullptr;
  HMENU Menu_ = nullptr;
  HMENU StartMenu_ = nullptr;
  UINT Dpi_ = 96;
  UINT TaskbarCreated_ = 0;
  bool TrayVisible_ = false;
  bool TrayAdded_ = false;
  bool TrayWarning_ = false;
  bool AutoStartEnabled_ = false;
  bool UpdateOnNetworkChange_ = false;
  bool UpdateIPv6_ = false;
  bool WatchingNetwork_ = false;
  HANDLE AddressNotification_ = nullptr;
  HANDLE IPv6Notification_ = nullptr;
  bool WatchingIPv6_ = false;
  std::function<std::optional<std::string>()> PublishedIPv6_;
  std::optional<std::string> LastIPv6_;  // the address published when last looked at
  std::string TrayHint_;
  int BalloonsSent_ = 0;
  DWORD LastBalloonFlags_ = 0;
  TWin32Timer Timer_{*this, kTimerId};
  TWin32Timer NetworkTimer_{*this, kNetworkTimerId};
  std::shared_ptr<TWin32Poster> Poster_;
};

}  // namespace platform::win32
