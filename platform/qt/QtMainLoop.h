#pragma once
// The Qt main loop's timer and the calls posted to the main thread.
#include <functional>
#include <memory>
#include <mutex>

#include <QTimer>

#include "platform/Platform.h"

namespace platform {

// ITimer over QTimer, with the schedule's rules on repeated and changed settings.
class TQtTimer final : public ITimer {
 public:
  explicit TQtTimer(std::function<void()> OnTick);
  void SetInterval(uint32_t MSecs) override;
  uint32_t Interval() const override { return Period_; }
  void SetEnabled(bool Enabled) override;
  bool Enabled() const override { return Timer_.isActive(); }
  const QTimer& Native() const { return Timer_; }

 private:
  QTimer Timer_;
  uint32_t Period_ = 1000;
};

// Posts into the Qt event loop of the thread that made it; a closed poster drops
// every call, also one already queued. Run wraps each call (the error handler).
class TQtPoster final : public IMainThreadPoster {
 public:
  using TRunner = std::function<void(const std::function<void()>&)>;
  explicit TQtPoster(TRunner Run);
  ~TQtPoster() override;
  void Post(std::function<void()> Call) override;
  // Main thread only: the receiver is deleted here, with its queued calls.
  void Close() override;

 private:
  struct TState {
    std::mutex Mutex;
    bool Closed = false;
  };
  TRunner Run_;
  QObject* Receiver_;
  std::shared_ptr<TState> State_ = std::make_shared<TState>();
};

}  // namespace platform
