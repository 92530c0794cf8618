#pragma once
#include <functional>
#include <memory>

class QSocketNotifier;

// Turns SIGTERM and SIGHUP into one call on the main thread, through a self-pipe
// so the signal handler stays async-signal-safe.
class TSessionEndWatcher {
 public:
  explicit TSessionEndWatcher(std::function<void()> OnEnd);
  ~TSessionEndWatcher();
  TSessionEndWatcher(const TSessionEndWatcher&) = delete;
  TSessionEndWatcher& operator=(const TSessionEndWatcher&) = delete;

 private:
  std::function<void()> OnEnd;
  std::unique_ptr<QSocketNotifier> Notifier;
};
