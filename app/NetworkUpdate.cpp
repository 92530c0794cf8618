// The schedule of updates after the system resumes or the network comes back.
#include "app/NetworkUpdate.h"

#include <algorithm>
#include <utility>

TNetworkUpdateScheduler::TNetworkUpdateScheduler(platform::ITimer& Timer, std::function<uint64_t()> Clock)
    : Timer_(Timer), Clock_(std::move(Clock))
{
}

void TNetworkUpdateScheduler::Event()
{
  const uint64_t now = Clock_();
  if (!Pending_) {
    Pending_ = true;
    FirstEvent_ = now;
  }
  LastEvent_ = now;
}

void TNetworkUpdateScheduler::Cancel()
{
  Pending_ = false;
  Timer_.SetEnabled(false);
}

bool TNetworkUpdateScheduler::Poll(bool Blocked)
{
  if (!Pending_) {
    Timer_.SetEnabled(false);
    return false;
  }
  const uint64_t now = Clock_();
  // A link that never settles still gets its update once the burst is a minute old.
  uint64_t due = std::min(LastEvent_ + kQuietMSecs, FirstEvent_ + kMinimumGapMSecs);
  if (Started_) due = std::max(due, LastStart_ + kMinimumGapMSecs);
  if (now < due) {
    Arm(due - now);
    return false;
  }
  Timer_.SetEnabled(false);
  if (Blocked) return false;
  Pending_ = false;
  Started_ = true;
  LastStart_ = now;
  return true;
}

void TNetworkUpdateScheduler::Arm(uint64_t MSecs)
{
  // Stopped first, so that the countdown starts afresh even with an unchanged period.
  Timer_.SetEnabled(false);
  Timer_.SetInterval(static_cast<uint32_t>(std::min<uint64_t>(MSecs, kMinimumGapMSecs)));
  Timer_.SetEnabled(true);
}
