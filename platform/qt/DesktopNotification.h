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

// Sends one notice in place of the one before (the id the service gave that one), never waiting
// for the service; one asked for before the service has answered the last goes out after the answer.
// Dropped when there is no session bus.
void SendDesktopNotification(const QString& Title, const QString& Text, TBalloonFlags Kind);

}  // namespace platform
