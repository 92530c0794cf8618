#pragma once
// Whether a tray can show the icon now, and the news when one comes or goes.
#include <functional>

#include <QString>
#include <QTimer>
#include <memory>

class QDBusServiceWatcher;

namespace platform {

// Whether the desktop can show the tray icon now: a StatusNotifierItem watcher,
// at start or later, which our own item serves, or else, when Qt chose XEmbed at
// start, an XEmbed tray's selection owner, which Qt's own icon serves.
// OnChange runs on the main thread after either answer changed.
class TTrayWatcher {
 public:
  explicit TTrayWatcher(std::function<void()> OnChange);
  ~TTrayWatcher();
  TTrayWatcher(const TTrayWatcher&) = delete;
  TTrayWatcher& operator=(const TTrayWatcher&) = delete;

  bool Available() const { return Present_; }
  // A watcher is there, since the start or later: our own item is the tray, with the menu we answer for.
  bool OwnItem() const { return OwnItem_; }
  // Qt's own icon can show: Qt chose XEmbed on X11. Elsewhere Qt's XEmbed path only warns that the
  // platform has no tray signal; Qt's StatusNotifierItem is never shown, as its menu leaves calls unanswered.
  bool QtIconUsable() const { return !StatusNotifier_ && X11_; }
  // Settles the answer from here on, as a desktop without a real tray (the offscreen platform) cannot.
  void Assume(bool Available);

 private:
  void Recheck();
  bool PresentNow() const;
  bool OwnItemNow() const { return WatcherRegistered_; }

  std::function<void()> OnChange_;
  bool StatusNotifier_ = false;
  bool X11_ = false;
  bool WatcherRegistered_ = false;
  bool Present_ = false;
  bool OwnItem_ = false;
  bool Assumed_ = false;
  std::unique_ptr<QDBusServiceWatcher> ServiceWatcher_;
  // Signals that only have string names land here and are looked at once the event is handled.
  QTimer Deferred_;
};

}  // namespace platform
