#include "platform/qt/QtMainLoop.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace platform {

TQtTimer::TQtTimer(std::function<void()> OnTick)
{
  Timer.setInterval(static_cast<int>(Period));
  QObject::connect(&Timer, &QTimer::timeout, std::move(OnTick));
}

void TQtTimer::SetInterval(uint32_t MSecs)
{
  if (MSecs == Period) return;
  Period = MSecs;
  const bool running = Timer.isActive();
  // QTimer restarts a running countdown on a new interval, as the schedule expects.
  Timer.setInterval(static_cast<int>(std::min<uint32_t>(MSecs, INT32_MAX)));
  if (running && !Timer.isActive()) throw std::runtime_error(kTimerRefused);
}

void TQtTimer::SetEnabled(bool Enabled)
{
  if (Enabled == Timer.isActive()) return;
  if (Enabled) {
    Timer.start();
    // Qt reports a refused timer only as a warning.
    if (!Timer.isActive()) throw std::runtime_error(kTimerRefused);
  } else {
    Timer.stop();
  }
}

TQtPoster::TQtPoster(TRunner Run) : Run(std::move(Run)), Receiver(new QObject) {}

TQtPoster::~TQtPoster() { Close(); }

void TQtPoster::Post(std::function<void()> Call)
{
  const std::lock_guard lock(State->Mutex);
  if (State->Closed) return;
  QMetaObject::invokeMethod(
      Receiver,
      [state = State, run = Run, call = std::move(Call)] {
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
  const std::lock_guard lock(State->Mutex);
  if (State->Closed) return;
  State->Closed = true;
  delete Receiver;
  Receiver = nullptr;
}

}  // namespace platform
