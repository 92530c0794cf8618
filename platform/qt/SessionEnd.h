#pragma once
// The end of the desktop session on Linux: termination signals and the session manager.
#include <functional>
#include <memory>

class QObject;
class QSocketNotifier;

// Turns SIGTERM and SIGHUP into one call on the main thread, through a self-pipe
// so the signal handler stays async-signal-safe; and the session manager's end
// too, which reaches the application as a quit request.
class TSessionEndWatcher {
 public:
  explicit TSessionEndWatcher(std::function<void()> OnEnd);
  ~TSessionEndWatcher();
  TSessionEndWatcher(const TSessionEndWatcher&) = delete;
  TSessionEndWatcher& operator=(const TSessionEndWatcher&) = delete;

 private:
  std::function<void()> OnEnd_;
  std::unique_ptr<QSocketNotifier> Notifier_;
  std::unique_ptr<QObject> QuitFilter_;
};
