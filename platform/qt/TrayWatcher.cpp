#include "platform/qt/TrayWatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace platform {

namespace {

const QString kStatusNotifierWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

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

}  // namespace platform
