// The Qt main loop's timer and the calls posted to the main thread from other threads.
#include "platform/qt/QtMainLoop.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace platform {

TQtTimer::TQtTimer(std::function<void()> OnTick)
{
  Timer_.setInterval(static_cast<int>(Period_));
  QObject::connect(&Timer_, &QTimer::timeout, std::move(OnTick));
}

void TQtTimer::SetInterval(uint32_t MSecs)
{
  if (MSecs == Period_) return;
  Period_ = MSecs;
  const bool running = Timer_.isActive();
  // QTimer restarts a running countdown on a new interval, as the schedule expects.
  Timer_.setInterval(static_cast<int>(std::min<uint32_t>(MSecs, INT32_MAX)));
  if (running && !Timer_.isActive()) throw std::runtime_error(kTimerRefused);
}

void TQtTimer::SetEnabled(bool Enabled)
{
  if (Enabled == Timer_.isActive()) return;
  if (Enabled) {
    Timer_.start();
    // Qt reports a refused timer only as a warning.
    if (!Timer_.isActive()) throw std::runtime_error(kTimerRefused);
  } else {
    Timer_.stop();
  }
}

TQtPoster::TQtPoster(TRunner Run) : Run_(std::move(Run)), Receiver_(new QObject) {}

TQtPoster::~TQtPoster() { Close(); }

void TQtPoster::Post(std::function<void()> Call)
{
  const std::lock_guard lock(State_->Mutex);
  if (State_->Closed) return;
  QMetaObject::invokeMethod(
      Receiver_,
      [state = State_, run = Run_, call = std::move(Call)] {
        {
          const std::lock_guard lock(state->Mutex);
          if (state->Closed) return;
        }
        run(call);
      },
      Qt::QueuedConnection);
}

void TQtPoster::Close()
{
  const std::lock_guard lock(State_->Mutex);
  if (State_->Closed) return;
  State_->Closed = true;
  delete Receiver_;
  Receiver_ = nullptr;
}

}  // namespace platform
