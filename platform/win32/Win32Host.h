#pragma once
// The Win32 backend's host: the hidden application window (taskbar button, tray
// icon, menu, timers, posted calls) and the settings window, behind IFormHost.
// Its members live in rooms named for what they do: Win32Host.cpp (windows and
// the application), MainLoop.cpp, SettingsWindow.cpp, TrayIcon.cpp, TrayMenu.cpp,
// MessageBoxes.cpp, NetworkWatch.cpp, SessionEnd.cpp and InstanceRequest.cpp.
// Every call into the form goes through platform::TFormDispatch.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/FormDesign.h"
#include "platform/FormDispatch.h"
#include "platform/Platform.h"
#include "platform/win32/MainLoop.h"
#include "platform/win32/MessageBoxes.h"
#include "platform/win32/TrayIcon.h"
#include "platform/win32/WindowIds.h"
#include "support/IPv6Address.h"
#include "support/InstanceChannel.h"

namespace platform::win32 {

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
  int Run() { return RunMessageLoop(FormWindow_); }
  // A second start's request, or the start's own: the settings or an update now, after any open box's answer.
  void InstanceRequest(const TInstanceRequest& Request);
  // After the loop: the end sequence (settings written, icon removed, timer stopped).
  void EndProgram() { Dispatch_.EndProgram(); }
  // Removes the tray icon and stops the timer: the window's components go.
  void DestroyComponents();

  HWND AppWindow() const { return AppWindow_; }
  HWND FormWindow() const { return FormWindow_; }
  HMENU PopupMenu() const { return Menu_; }
  // What a user sees of the tray icon: whether it is meant to be shown, its badge, and the icon the area shows (null: none).
  bool TrayVisible() const { return TrayVisible_; }
  bool TrayWarning() const { return Badge_ == TTrayBadge::Warning; }
  TTrayBadge TrayBadge() const { return Badge_; }
  HICON TrayIcon() const { return TrayIcon_; }
  // Balloons handed to the notification area, and the icon flags of the last one; the shell gives neither back.
  int BalloonsSent() const { return BalloonsSent_; }
  DWORD LastBalloonFlags() const { return LastBalloonFlags_; }
  // The interval list's shown text; empty while none is chosen.
  std::string IntervalText() const;
  // Openers of documents still watched for an early failure.
  int OpenersWatched() const { return *OpenersWatched_; }

  // ---- IWindowPlacement
  int Top() const override;
  int Left() const override;
  void SetTop(int Top) override;
  void SetLeft(int Left) override;

  // ---- IFormHost
  void Show() override;
  void Hide() override;
  bool Visible() const override;
  void AddIntervalItem(const std::string& Text) override;
  void SetSettingsView(const TSettingsView& View) override;
  TSettingsView SettingsView() const override;
  void SetTrayVisible(bool Visible) override;
  void SetTrayHint(const std::string& Hint) override;
  std::string TrayHint() const override { return TrayHint_; }
  void ShowBalloon(const std::string& Title, const std::string& Text, TBalloonFlags Kind) override;
  void SetTrayBadge(TTrayBadge Badge) override;
  void SetStatusText(const std::string& Text) override;
  void SetMenuChecked(TMenuRole Role, bool Checked) override;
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
  bool OpenDocument(const std::string& Path, std::function<void()> NotOpened) override;

 private:
  // Win32Host.cpp: one window procedure per window, routing to Handler once the window is Window.
  template <HWND TWin32Host::*Window, LRESULT (TWin32Host::*Handler)(UINT, WPARAM, LPARAM)>
  static LRESULT CALLBACK RouteMessage(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam);
  LRESULT AppMessage(UINT Message, WPARAM WParam, LPARAM LParam);
  void CreateWindows();
  // Waits off the main thread for Process, which it closes; Report is posted when it fails soon.
  void WatchOpener(HANDLE Process, std::function<void()> Report);
  // SettingsWindow.cpp
  void CreateSettingsWindow();
  void CreateControls();
  void LayOut();
  void DpiChanged(UINT Dpi, const RECT& Suggested);
  // The status line's height at this DPI for its text (0: none), its place, and the window's height around it.
  int StatusHeight() const;
  void PlaceStatus();
  void FitToStatus();
  // Just before the window shows: where it is now, checked against the monitors there are now.
  void KeepOnScreen();
  LRESULT FormMessage(UINT Message, WPARAM WParam, LPARAM LParam);
  HWND Control(int Id) const { return GetDlgItem(FormWindow_, Id); }
  int Scale(int Pixels) const { return MulDiv(Pixels, static_cast<int>(Dpi_), 96); }
  // TrayIcon.cpp
  NOTIFYICONDATAW TrayData(UINT Flags) const;
  bool TrayCall(DWORD Operation, UINT Flags);
  void TrayAreaRestarted();
  // An ask for the tray's description, answered now or at the end of the pause after the last answer.
  void TrayDescriptionAsked(HWND To);
  void DescribeTray();
  // TrayMenu.cpp
  void BuildMenu();
  void ApplyMenuChecks();
  void PopupMenuAtCursor();
  void MenuCommand(UINT Id);
  // NetworkWatch.cpp
  // Resume, a new IPv4 address, or an IPv6 address event, as the hidden window receives them.
  void NetworkMessage(UINT Message, WPARAM WParam);
  void IPv6MayHaveChanged();
  // SessionEnd.cpp: the session's end as each window hears of it.
  LRESULT AppSessionMessage(UINT Message, WPARAM WParam);
  LRESULT FormSessionMessage(UINT Message, WPARAM WParam);
  // InstanceRequest.cpp
  bool TakeInstanceRequest(const COPYDATASTRUCT* Data);
  // The box's owner: the settings window while shown, else the hidden window.
  HWND BoxOwner() const { return IsWindowVisible(FormWindow_) ? FormWindow_ : AppWindow_; }

  HINSTANCE Instance_;
  TPostedPointerFilter PostedPointerFilter_;
  TFormDispatch Dispatch_{*this, [this] { DestroyComponents(); }};
  std::function<void()> ProcessEnd_;
  HWND AppWindow_ = nullptr;
  HWND FormWindow_ = nullptr;
  HFONT Font_ = nullptr;
  HICON Icon_ = nullptr;
  HICON SmallIcon_ = nullptr;
  HICON WarningIcon_ = nullptr;
  HICON WarningSmallIcon_ = nullptr;
  HICON SetUpIcon_ = nullptr;
  HICON SetUpSmallIcon_ = nullptr;
  HICON TrayIcon_ = nullptr;
  HMENU Menu_ = nullptr;
  HMENU StartMenu_ = nullptr;
  UINT Dpi_ = 96;
  POINT DefaultPlace_{};  // where the system put the settings window when it was made
  UINT TaskbarCreated_ = 0;
  bool TrayVisible_ = false;
  bool TrayAdded_ = false;
  TTrayBadge Badge_ = TTrayBadge::None;
  std::string StatusText_;
  TMenuChecks Checks_;
  bool WatchingNetwork_ = false;
  HANDLE AddressNotification_ = nullptr;
  HANDLE IPv6Notification_ = nullptr;
  bool WatchingIPv6_ = false;
  std::function<std::optional<std::string>()> PublishedIPv6_;
  std::optional<std::string> LastIPv6_;  // the address published when last looked at
  std::string TrayHint_;
  HWND DescribeTo_ = nullptr;  // the last asker not yet answered
  bool Describing_ = false;
  uint64_t NextDescribe_ = 0;  // GetTickCount64 from which another description may go
  int BalloonsSent_ = 0;
  DWORD LastBalloonFlags_ = 0;
  TWin32Timer Timer_{AppWindow_, kTimerId};
  TWin32Timer NetworkTimer_{AppWindow_, kNetworkTimerId};
  std::shared_ptr<TWin32Poster> Poster_;
  std::shared_ptr<std::atomic<int>> OpenersWatched_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace platform::win32
