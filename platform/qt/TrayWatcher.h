#pragma once
// Whether a tray can show the icon now, and the news when one comes or goes.
#include <functional>

#include <QString>
#include <QTimer>
#include <memory>

class QDBusServiceWatcher;

namespace platform {

// Whether the desktop can show the tray icon now: a StatusNotifierItem watcher
// when Qt chose that protocol at start, else an XEmbed tray's selection owner
// or a watcher that came later, which our own item serves.
// OnChange runs on the main thread after either answer changed.
class TTrayWatcher {
 public:
  explicit TTrayWatcher(std::function<void()> OnChange);
  ~TTrayWatcher();
  TTrayWatcher(const TTrayWatcher&) = delete;
  TTrayWatcher& operator=(const TTrayWatcher&) = delete;

  bool Available() const { return Present_; }
  // A watcher came after Qt chose XEmbed or nothing: our own item is the tray, as Qt's would be had it been there.
  bool OwnItem() const { return OwnItem_; }
  // Qt's own icon can show: it chose the StatusNotifierItem protocol, or XEmbed on X11; elsewhere
  // Qt's XEmbed path only warns that the platform has no tray signal.
  bool QtIconUsable() const { return StatusNotifier_ || X11_; }
  // Settles the answer from here on, as a desktop without a real tray (the offscreen platform) cannot.
  void Assume(bool Available);

 private:
  void Recheck();
  bool PresentNow() const;
  bool OwnItemNow() const { return !StatusNotifier_ && WatcherRegistered_; }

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
