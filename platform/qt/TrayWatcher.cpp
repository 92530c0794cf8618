// Whether a tray can show the icon on Linux: a StatusNotifierWatcher on the session bus, or an X11 tray.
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
  if (bus.isConnected() && bus.interface()) {
    StatusNotifier_ = WatcherRegistered_ = bus.interface()->isServiceRegistered(kStatusNotifierWatcher);
    ServiceWatcher_ = std::make_unique<QDBusServiceWatcher>(kStatusNotifierWatcher, bus,
                                                            QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(ServiceWatcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged,
                     [this](const QString&, const QString&, const QString& NewOwner) {
                       WatcherRegistered_ = !NewOwner.isEmpty();
                       Recheck();
                     });
  }
  X11_ = QGuiApplication::platformName() == QLatin1String("xcb");
  if (!StatusNotifier_ && X11_) {
    // QPlatformNativeInterface is a QObject with no other base; its tray signal has no public type.
    auto* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
    if (native && native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0)
      QObject::connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), &Deferred_, SLOT(start()));
  }
  Present_ = PresentNow();
  OwnItem_ = OwnItemNow();
}

TTrayWatcher::~TTrayWatcher() = default;

void TTrayWatcher::Assume(bool Available)
{
  Assumed_ = true;
  if (Available == Present_) return;
  Present_ = Available;
  if (OnChange_) OnChange_();
}

bool TTrayWatcher::PresentNow() const
{
  return WatcherRegistered_ || (!StatusNotifier_ && QSystemTrayIcon::isSystemTrayAvailable());
}

void TTrayWatcher::Recheck()
{
  if (Assumed_) return;
  const bool present = PresentNow();
  const bool ownItem = OwnItemNow();
  if (present == Present_ && ownItem == OwnItem_) return;
  Present_ = present;
  OwnItem_ = ownItem;
  if (OnChange_) OnChange_();
}

}  // namespace platform
