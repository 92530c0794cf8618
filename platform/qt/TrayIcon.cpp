// The Qt tray icon: Qt's own icon or our StatusNotifierItem, its tooltip, warning badge
// and balloons, the desktop notifications that stand in for balloons, and what a click on it opens.
#include <algorithm>

#include <QApplication>
#include <QSystemTrayIcon>
#include <QWidget>

#include "platform/FormDesign.h"
#include "platform/qt/DesktopNotification.h"
#include "platform/qt/QtFormHost.h"
#include "platform/qt/QtText.h"
#include "platform/qt/SettingsWindow.h"
#include "platform/qt/StatusNotifierItem.h"
#include "platform/qt/TrayWatcher.h"

namespace platform {

namespace {
QSystemTrayIcon::MessageIcon BalloonIcon(TBalloonFlags Kind)
{
  switch (Kind) {
    case bfInfo: return QSystemTrayIcon::Information;
    case bfWarning: return QSystemTrayIcon::Warning;
    case bfError: return QSystemTrayIcon::Critical;
    case bfNone: break;
  }
  return QSystemTrayIcon::NoIcon;
}

// Qt's own XEmbed icon is a top-level widget of this class; a StatusNotifierItem has none.
bool XEmbedTray()
{
  const QWidgetList widgets = QApplication::topLevelWidgets();
  return std::any_of(widgets.begin(), widgets.end(),
                     [](const QWidget* Widget) { return Widget->inherits("QSystemTrayIconSys"); });
}

QIcon IconSet(const QString& Name)
{
  QIcon icon;
  for (const int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/%1-%2.png").arg(Name).arg(size), QSize(size, size));
  return icon;
}
}  // namespace

QIcon ApplicationIcon() { return IconSet(QStringLiteral("tavikdns")); }

QIcon WarningIcon() { return IconSet(QStringLiteral("tavikdns-warning")); }

QIcon SetUpIcon() { return IconSet(QStringLiteral("tavikdns-setup")); }

QIcon BadgeIcon(TTrayBadge Badge)
{
  switch (Badge) {
    case TTrayBadge::Warning: return WarningIcon();
    case TTrayBadge::SetUp: return SetUpIcon();
    case TTrayBadge::None: break;
  }
  return ApplicationIcon();
}

bool OpensSettings(QSystemTrayIcon::ActivationReason Reason, bool XEmbed)
{
  switch (Reason) {
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::MiddleClick:
      return true;
    // A StatusNotifierItem host sends a left click as Activate and knows no double click;
    // on an XEmbed tray a single left click does nothing.
    case QSystemTrayIcon::Trigger:
      return !XEmbed;
    default:
      return false;
  }
}

void TQtFormHost::ShowTrayIcon()
{
  Hint_ = kApplicationTitle;
  TrayIcon_->setToolTip(ToQt(Hint_));
  QObject::connect(TrayIcon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason Reason) {
    if (OpensSettings(Reason, XEmbedTray())) RequestClick(&IFormEvents::TrayIconDblClick);
  });
  TrayWatcher_ = std::make_unique<TTrayWatcher>([this] {
    PlaceTrayIcon();
    OfferWindowMenu();
    Raise(&IFormEvents::TrayAvailabilityChange);
  });
  // Only for an XEmbed tray: on a StatusNotifierItem icon Qt would export the menu on the bus as well.
  if (TrayWatcher_->QtIconUsable()) TrayIcon_->setContextMenu(&Menu());
  PlaceTrayIcon();
}

void TQtFormHost::PlaceTrayIcon()
{
  const bool own = TrayWatcher_ && TrayWatcher_->OwnItem();
  TrayIcon_->setVisible(TrayShown_ && !own && TrayWatcher_ && TrayWatcher_->QtIconUsable());
  if (own && !OwnItem_) {
    OwnItem_ = std::make_unique<TStatusNotifierItem>(BadgeIcon(Badge_),
                                                     WithQtLineEnds(Hint_), [this](TMenuClick Click) { RequestClick(Click); });
    OwnItem_->SetChecks(Checks_);
  }
  if (OwnItem_) OwnItem_->SetShown(TrayShown_ && own);
}

void TQtFormHost::SetTrayVisible(bool Visible)
{
  TrayShown_ = Visible;
  PlaceTrayIcon();
}

void TQtFormHost::SetTrayHint(const std::string& Hint)
{
  if (Hint == Hint_) return;
  Hint_ = Hint;
  TrayIcon_->setToolTip(WithQtLineEnds(Hint));
  if (OwnItem_) OwnItem_->SetToolTip(WithQtLineEnds(Hint));
}

std::string TQtFormHost::TrayHint() const { return Hint_; }

void TQtFormHost::ShowBalloon(const std::string& Title, const std::string& Text, TBalloonFlags Kind)
{
  if (!TrayShown_) return;
  ++BalloonCount_;
  LastBalloonKind_ = BalloonIcon(Kind);
  // The notification service keeps the notice in its history, and the icon keeps its looks.
  if (DesktopNotificationsAvailable()) {
    SendDesktopNotification(WithQtLineEnds(Title), WithQtLineEnds(Text), Kind);
  } else {
    TrayIcon_->showMessage(WithQtLineEnds(Title), WithQtLineEnds(Text), BalloonIcon(Kind), kBalloonMSecs);
  }
}

void TQtFormHost::SetTrayBadge(TTrayBadge Badge)
{
  if (Badge == Badge_) return;
  Badge_ = Badge;
  const QIcon icon = BadgeIcon(Badge);
  TrayIcon_->setIcon(icon);
  if (OwnItem_) OwnItem_->SetIcon(icon);
  // The window's taskbar entry shows what the tray icon shows.
  if (Window_) Window_->setWindowIcon(icon);
}

bool TQtFormHost::TrayAvailable() const { return TrayWatcher_->Available(); }

void TQtFormHost::AssumeTray(bool Available) { TrayWatcher_->Assume(Available); }

void TQtFormHost::Notify(const std::string& Title, const std::string& Text, TBalloonFlags Kind)
{
  SendDesktopNotification(WithQtLineEnds(Title), WithQtLineEnds(Text), Kind);
}

}  // namespace platform
