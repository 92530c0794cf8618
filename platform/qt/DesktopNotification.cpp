// Notices through the desktop's org.freedesktop.Notifications service: whether it is there, and sending one
// in place of the one before.
#include "platform/qt/DesktopNotification.h"

#include <optional>
#include <utility>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

#include "platform/AppTitle.h"
#include "platform/FormDesign.h"
#include "platform/NoticeText.h"
#include "platform/qt/QtText.h"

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

struct TNotice {
  QString Title;
  QString Text;
  TBalloonFlags Kind;
};

// Each notice replaces the one before, so the desktop shows the latest outcome only.
struct TNoticeChain {
  uint LastId = 0;  // the id the service gave the latest notice; 0: none yet
  bool Waiting = false;  // a Notify call has not been answered yet
  std::optional<TNotice> Next;  // the newest notice asked for meanwhile
};

TNoticeChain& Chain()
{
  static TNoticeChain chain;
  return chain;
}

void Send(const TNotice& Notice)
{
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kNotifications, QStringLiteral("/org/freedesktop/Notifications"),
                                                     kNotifications, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
  // The kind shows as the notice's image; the program's own icon names the sender.
  if (const QString icon = KindIconName(Notice.Kind); !icon.isEmpty()) hints.insert(QStringLiteral("image-path"), icon);
  call << QString::fromUtf8(kApplicationTitle) << Chain().LastId << QString::fromUtf8(kInstalledIconName)
       << Notice.Title << ToQt(NoticeBody(FromQt(Notice.Text))) << QStringList() << hints << kBalloonMSecs;
  Chain().Waiting = true;
  // The answer carries the id the next notice replaces; the program never waits for it.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* Finished) {
    Finished->deleteLater();
    const QDBusPendingReply<uint> reply = *Finished;
    TNoticeChain& chain = Chain();
    // Without a service (an error) the next notice is a new one, as is any after a restart of the service.
    if (reply.isValid()) chain.LastId = reply.value();
    chain.Waiting = false;
    if (chain.Next) Send(*std::exchange(chain.Next, std::nullopt));
  });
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
  TNotice notice{Title, Text, Kind};
  // Sent once the service has named the notice before; a newer one in the meantime takes its place.
  if (Chain().Waiting) {
    Chain().Next = std::move(notice);
    return;
  }
  Send(notice);
}

}  // namespace platform
