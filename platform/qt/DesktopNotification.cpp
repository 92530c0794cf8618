// Notices through the desktop's org.freedesktop.Notifications service: whether it is there, and sending one.
#include "platform/qt/DesktopNotification.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

#include "platform/AppTitle.h"
#include "platform/FormDesign.h"

namespace platform {

namespace {

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");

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

bool DesktopNotificationsAvailable()
{
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  if (bus.interface()->isServiceRegistered(kNotifications)) return true;
  const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(kNotifications);
}

void SendDesktopNotification(const QString& Title, const QString& Text, TBalloonFlags Kind)
{
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kNotifications, QStringLiteral("/org/freedesktop/Notifications"),
                                                     kNotifications, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
  // The kind shows as the notice's image; the program's own icon names the sender.
  if (const QString icon = KindIconName(Kind); !icon.isEmpty()) hints.insert(QStringLiteral("image-path"), icon);
  call << QString::fromUtf8(kApplicationTitle) << 0u << QString::fromUtf8(kInstalledIconName) << Title << Text
       << QStringList() << hints << kBalloonMSecs;
  // No reply is awaited: without a service the bus answers an error nobody reads.
  bus.send(call);
}

}  // namespace platform
