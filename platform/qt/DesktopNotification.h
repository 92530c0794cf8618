#pragma once
// Notices through the desktop's org.freedesktop.Notifications service, which
// keeps them in its history whatever tray the desktop has.
#include <QString>

#include "update/TavikUtils.h"

namespace platform {

// The icon the installed program is known by, as its desktop entry names it.
inline constexpr char kInstalledIconName[] = "org.tavikdns.TavikDNSUpdater";

// Whether the session bus has a notification service, running or started on demand.
bool DesktopNotificationsAvailable();

// Sends one notice without waiting for a reply; dropped when there is no session bus.
void SendDesktopNotification(const QString& Title, const QString& Text, TBalloonFlags Kind);

}  // namespace platform
