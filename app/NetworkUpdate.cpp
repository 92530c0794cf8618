#include "app/NetworkUpdate.h"

#include <algorithm>
#include <utility>

TNetworkUpdateScheduler::TNetworkUpdateScheduler(platform::ITimer& Timer, std::function<uint64_t()> Clock)
    : Timer(Timer), Clock(std::move(Clock))
{
}

void TNetworkUpdateScheduler::Event()
{
  const uint64_t now = Clock();
  if (!Pending_) {
    Pending_ = true;
    FirstEvent = now;
  }
  LastEvent = now;
}

void TNetworkUpdateScheduler::Cancel()
{
  Pending_ = false;
  Timer.SetEnabled(false);
}

bool TNetworkUpdateScheduler::Poll(bool Blocked)
{
  if (!Pending_) {
    Timer.SetEnabled(false);
    return false;
  }
  const uint64_t now = Clock();
  // A link that never settles still gets its update once the burst is a minute old.
  uint64_t due = std::min(LastEvent + kQuietMSecs, FirstEvent + kMinimumGapMSecs);
  if (Started) due = std::max(due, LastStart + kMinimumGapMSecs);
  if (now < due) {
    Arm(due - now);
    return false;
  }
  Timer.SetEnabled(false);
  if (Blocked) return false;
  Pending_ = false;
  Started = true;
  LastStart = now;
  return true;
}

void TNetworkUpdateScheduler::Arm(uint64_t MSecs)
{
  // Stopped first, so that the countdown starts afresh even with an unchanged period.
  Timer.SetEnabled(false);
  Timer.SetInterval(static_cast<uint32_t>(std::min<uint64_t>(MSecs, kMinimumGapMSecs)));
  Timer.SetEnabled(true);
}
