#include "platform/qt/TrayWatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include "platform/FormDesign.h"

namespace platform {

namespace {

const QString kStatusNotifierWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

QString KindIconName(TBalloonFlags Kind)
{
  switch (Kind) {
    case bfInfo: return QStringLiteral("dialog-information");
    case bfWarning: return QStringLiteral("dialog-warning");
    case bfError: return QStringLiteral("dialog-error");
    case bfNone: break;
  }
  return {};
}

}  // namespace

TTrayWatcher::TTrayWatcher(std::function<void()> OnChange) : OnChange_(std::move(OnChange))
{
  Deferred_.setSingleShot(true);
  Deferred_.setInterval(0);
  QObject::connect(&Deferred_, &QTimer::timeout, [this] { Recheck(); });

  QDBusConnection bus = QDBusConnection::sessionBus();
  // Qt picks the protocol once, when the first tray icon is made: the same test, made right after.
  if (bus.isConnected() && bus.interface())
    StatusNotifier_ = WatcherRegistered_ = bus.interface()->isServiceRegistered(kStatusNotifierWatcher);
  if (StatusNotifier_) {
    ServiceWatcher_ = std::make_unique<QDBusServiceWatcher>(
        kStatusNotifierWatcher, bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(ServiceWatcher_.get(), &QDBusServiceWatcher::serviceRegistered, [this] {
      WatcherRegistered_ = true;
      Recheck();
    });
    QObject::connect(ServiceWatcher_.get(), &QDBusServiceWatcher::serviceUnregistered, [this] {
      WatcherRegistered_ = false;
      Recheck();
    });
  } else if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    // QPlatformNativeInterface is a QObject with no other base; its tray signal has no public type.
    auto* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
    if (native && native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0)
      QObject::connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), &Deferred_, SLOT(start()));
  }
  Present_ = StatusNotifier_ ? WatcherRegistered_ : QSystemTrayIcon::isSystemTrayAvailable();
}

TTrayWatcher::~TTrayWatcher() = default;

void TTrayWatcher::Assume(bool Available)
{
  Assumed_ = true;
  if (Available == Present_) return;
  Present_ = Available;
  if (OnChange_) OnChange_();
}

void TTrayWatcher::Recheck()
{
  if (Assumed_) return;
  const bool now = StatusNotifier_ ? WatcherRegistered_ : QSystemTrayIcon::isSystemTrayAvailable();
  if (now == Present_) return;
  Present_ = now;
  if (OnChange_) OnChange_();
}

void SendDesktopNotification(const QString& Title, const QString& Text, TBalloonFlags Kind)
{
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                     QStringLiteral("/org/freedesktop/Notifications"),
                                     QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
  if (const QString icon = KindIconName(Kind); !icon.isEmpty()) hints.insert(QStringLiteral("image-path"), icon);
  call << Title << 0u << QStringLiteral("tavikdns-updater") << Title << Text << QStringList() << hints
       << kBalloonMSecs;
  // No reply is awaited: without a service the bus answers an error nobody reads.
  bus.send(call);
}

}  // namespace platform
