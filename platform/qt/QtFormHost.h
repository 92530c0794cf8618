#pragma once
// The Qt host: the window, tray icon, menus, timers, boxes and watches the form drives on Linux.
// Its members live in files named for what they do: QtFormHost.cpp (creation, the
// settings window's view and place, the application), TrayIcon.cpp, TrayMenu.cpp and
// MessageBoxes.cpp; the pieces it owns have files of their own (SettingsWindow,
// StatusNotifierItem, TrayWatcher, DesktopNotification, NetworkWatch, SessionEnd, ...).
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QIcon>
#include <QPoint>
#include <QStringList>
#include <QSystemTrayIcon>

#include "platform/FormDesign.h"
#include "platform/FormDispatch.h"
#include "platform/Platform.h"
#include "platform/qt/QtMainLoop.h"
#include "support/InstanceChannel.h"

class QAction;
class QMenu;
class QObject;
class QWidget;
class TSettingsWindow;
class TSessionEndWatcher;

namespace platform {
class TStatusNotifierItem;
class TTrayWatcher;
}

namespace platform {

class TNetworkWatch;
class TAddressWatch;

// The application icon in every size it ships in, as usual or with its warning badge.
QIcon ApplicationIcon();
QIcon WarningIcon();
QIcon SetUpIcon();
// The icon with Badge, or as usual.
QIcon BadgeIcon(TTrayBadge Badge);

// Whether a tray activation opens the settings, on an XEmbed tray or a StatusNotifierItem host.
bool OpensSettings(QSystemTrayIcon::ActivationReason Reason, bool XEmbed);

// The Qt desktop backend: the settings window, tray icon, menu, timer and boxes.
// Events reach the form through the dispatch; Attach must come before the loop runs.
class TQtFormHost final : public IFormHost {
 public:
  TQtFormHost();
  ~TQtFormHost() override;
  TQtFormHost(const TQtFormHost&) = delete;
  TQtFormHost& operator=(const TQtFormHost&) = delete;

  void Attach(IFormEvents* Events) override { Dispatch_.Attach(Events); }
  // SIGTERM, SIGHUP or the session manager's end: the form closes without asking and the loop ends.
  // The session manager's commit requests and checkpoints end nothing: a logout may still be cancelled.
  void EndSession();
  // A second start's request (or the start's own --settings or --force-update), with the
  // launcher's token that lets the window come forward; waits while a box is open.
  void InstanceRequest(const TInstanceRequest& Request);
  // A tray that comes or goes as the test says: the offscreen platform has none of its own.
  void AssumeTray(bool Available);
  // After the loop: the end sequence (settings written, icon removed).
  void EndProgram() { Dispatch_.EndProgram(); }

  // The tray icon's pop-up menu, and the settings window's while there is no tray.
  QMenu& Menu();
  QMenu& WindowMenu();
  // Balloons handed to the desktop, and the icon of the last one.
  int BalloonsSent() const { return BalloonCount_; }
  int LastBalloonIcon() const { return LastBalloonKind_; }  // a QSystemTrayIcon::MessageIcon
  // The icon the tray shows now, whether it is meant to show and whether it carries the warning badge.
  QIcon TrayIconShown() const { return TrayIcon_->icon(); }
  bool TrayVisible() const { return TrayShown_; }
  bool TrayWarning() const { return Badge_ == TTrayBadge::Warning; }
  TTrayBadge TrayBadge() const { return Badge_; }
  // What the interval list shows; empty when nothing is chosen.
  std::string IntervalText() const;
  // What the window's status line shows, lines broken by "\n"; empty while it shows none.
  std::string StatusLine() const;
  // A launcher's token waits to be handed to the window on Wayland.
  bool ActivationTokenHeld() const { return !PendingToken_.empty(); }

  int Top() const override;
  int Left() const override;
  void SetTop(int Top) override;
  void SetLeft(int Left) override;
  bool PositionKnown() const override;

  void Show() override;
  void Hide() override;
  bool Visible() const override;

  void AddIntervalItem(const std::string& Text) override;
  void SetSettingsView(const TSettingsView& View) override;
  TSettingsView SettingsView() const override;

  void SetTrayVisible(bool Visible) override;
  void SetTrayHint(const std::string& Hint) override;
  std::string TrayHint() const override;
  void ShowBalloon(const std::string& Title, const std::string& Text, TBalloonFlags Kind) override;
  void SetTrayBadge(TTrayBadge Badge) override;
  void SetStatusText(const std::string& Text) override;
  // Hands the status text to the window.
  void ShowStatusText();
  bool TrayAvailable() const override;
  void Minimize() override;
  void Notify(const std::string& Title, const std::string& Text, TBalloonFlags Kind) override;

  void SetMenuChecked(TMenuRole Role, bool Checked) override;

  ITimer& Timer() override { return *FormTimer_; }
  void WatchNetworkChanges(bool Watch) override;
  void WatchIPv6Address(bool Watch) override;
  ITimer& NetworkTimer() override { return *NetworkUpdateTimer_; }
  uint64_t MonotonicMSecs() override;

  TModalResult Confirm(const std::string& Text, TConfirmKind Kind) override;
  void ShowError(const std::string& Text) override;

  void Terminate() override;
  // Terminate came before the loop ran: the loop must not start.
  bool TerminateRequested() const { return Terminated_; }
  std::shared_ptr<IMainThreadPoster> Poster() override { return MainPoster_; }
  void StartWorker(std::function<void()> Work) override;
  TTimeStamp Now() override;
  std::string ExecutablePath() const override;
  bool OpenDocument(const std::string& Path, std::function<void()> NotOpened) override;

 private:
  void Raise(void (IFormEvents::*Handler)()) { Dispatch_.Raise(Handler); }
  // A click on the icon or a menu item, from our menu or the panel's: it waits while a box is open.
  void RequestClick(void (IFormEvents::*Handler)()) { Dispatch_.Request(Handler); }
  // QtFormHost.cpp
  void DestroyComponents();
  // Built at first opening: most runs never open it, and its widgets cost memory and start time.
  TSettingsWindow& SettingsWindow();
  QPoint Position() const;
  void MoveTo(QPoint Position);
  // Before the window shows: a stored place on no screen, or mostly off one, gives way to the default place.
  void KeepOnScreen();
  // Wayland: the launcher's token goes to Qt through the environment, set only while no worker thread runs.
  void HandOverToken();
  // TrayMenu.cpp
  void FillMenu(QMenu& Menu, bool WithSettings);
  void ApplyMenuChecks();
  void OfferWindowMenu();
  // TrayIcon.cpp: the icon shown at start, and the tray watch that places it.
  void ShowTrayIcon();
  // Qt's icon, or our own StatusNotifierItem where a watcher came too late for Qt; never both.
  void PlaceTrayIcon();
  // MessageBoxes.cpp
  QWidget* BoxOwner() const;

  struct TControls {
    TSettingsView View;
    QStringList Items;
    QPoint Position;
  };

  TFormDispatch Dispatch_{*this, [this] { DestroyComponents(); }};
  TControls Controls_;
  std::unique_ptr<TSettingsWindow> Window_;
  std::unique_ptr<QMenu> PopupMenu_;
  std::unique_ptr<QMenu> WindowMenu_;
  std::vector<std::pair<TMenuRole, QAction*>> MenuItems_;  // of both menus
  std::unique_ptr<QSystemTrayIcon> TrayIcon_;
  std::unique_ptr<TStatusNotifierItem> OwnItem_;  // made when first needed
  bool TrayShown_ = true;
  TMenuChecks Checks_;
  std::string Hint_;
  TTrayBadge Badge_ = TTrayBadge::None;
  std::string StatusText_;
  std::string ActivationToken_;  // from the latest second start, until the window next shows
  std::string PendingToken_;  // shown with it on Wayland, handed over once no worker runs, within a second
  uint64_t PendingTokenSerial_ = 0;  // which showing the pending token belongs to
  int RunningWorkers_ = 0;  // counted on the main thread
  bool PlaceChecked_ = false;  // since the screens last changed
  std::unique_ptr<QObject> ScreenWatch_;
  // The form minimised the window and has not shown it since; Wayland never says whether it still is.
  bool MinimiseAsked_ = false;
  int BalloonCount_ = 0;
  int LastBalloonKind_ = 0;
  std::unique_ptr<TQtTimer> FormTimer_;
  std::unique_ptr<TQtTimer> NetworkUpdateTimer_;
  std::unique_ptr<TNetworkWatch> Watch_;  // made when first switched on
  std::unique_ptr<TAddressWatch> AddressWatch_;  // made when first switched on
  std::shared_ptr<IMainThreadPoster> MainPoster_;
  std::unique_ptr<TSessionEndWatcher> SessionWatcher_;
  std::unique_ptr<TTrayWatcher> TrayWatcher_;
  bool Ending_ = false;
  bool Terminated_ = false;
};

}  // namespace platform
