#include "platform/qt/TrayWatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace platform {

namespace {

const QString kStatusNotifierWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
constexpr int kNotificationMSecs = 10'000;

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

TTrayWatcher::TTrayWatcher(std::function<void()> OnChange) : OnChange(std::move(OnChange))
{
  Deferred.setSingleShot(true);
  Deferred.setInterval(0);
  QObject::connect(&Deferred, &QTimer::timeout, [this] { Recheck(); });

  QDBusConnection bus = QDBusConnection::sessionBus();
  // Qt picks the protocol once, when the first tray icon is made: the same test, made right after.
  if (bus.isConnected() && bus.interface())
    StatusNotifier = WatcherRegistered = bus.interface()->isServiceRegistered(kStatusNotifierWatcher);
  if (StatusNotifier) {
    ServiceWatcher = std::make_unique<QDBusServiceWatcher>(
        kStatusNotifierWatcher, bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(ServiceWatcher.get(), &QDBusServiceWatcher::serviceRegistered, [this] {
      WatcherRegistered = true;
      Recheck();
    });
    QObject::connect(ServiceWatcher.get(), &QDBusServiceWatcher::serviceUnregistered, [this] {
      WatcherRegistered = false;
      Recheck();
    });
  } else if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    // QPlatformNativeInterface is a QObject with no other base; its tray signal has no public type.
    auto* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
    if (native && native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0)
      QObject::connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), &Deferred, SLOT(start()));
  }
  Present = StatusNotifier ? WatcherRegistered : QSystemTrayIcon::isSystemTrayAvailable();
}

TTrayWatcher::~TTrayWatcher() = default;

void TTrayWatcher::Assume(bool Available)
{
  Assumed = true;
  if (Available == Present) return;
  Present = Available;
  if (OnChange) OnChange();
}

void TTrayWatcher::Recheck()
{
  if (Assumed) return;
  const bool now = StatusNotifier ? WatcherRegistered : QSystemTrayIcon::isSystemTrayAvailable();
  if (now == Present) return;
  Present = now;
  if (OnChange) OnChange();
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
       << kNotificationMSecs;
  // No reply is awaited: without a service the bus answers an error nobody reads.
  bus.send(call);
}

}  // namespace platform
