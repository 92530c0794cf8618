// When updates run besides the regular timer: after events, as sooner retries, one exchange at a time.
#include "app/UpdateSchedule.h"

#include <algorithm>
#include <utility>

namespace {
// Far beyond any interval: the doubling stops here instead of overflowing.
constexpr uint64_t kLongestRetryWait = uint64_t{1} << 40;
}  // namespace

TUpdateSchedule::TUpdateSchedule(platform::ITimer& WakeTimer, std::function<uint64_t()> Clock)
    : Timer_(WakeTimer), Clock_(std::move(Clock))
{
}

void TUpdateSchedule::Event()
{
  const uint64_t now = Clock_();
  if (!EventPending_) {
    EventPending_ = true;
    FirstEvent_ = now;
  }
  LastEvent_ = now;
}

void TUpdateSchedule::CancelEvents() { EventPending_ = false; }

std::optional<uint64_t> TUpdateSchedule::EventDue() const
{
  if (!EventPending_) return std::nullopt;
  // A link that never settles still gets its update once the burst is a minute old.
  uint64_t due = std::min(LastEvent_ + kQuietMSecs, FirstEvent_ + kMinimumGapMSecs);
  if (LastEventStart_) due = std::max(due, *LastEventStart_ + kMinimumGapMSecs);
  return due;
}

std::optional<uint64_t> TUpdateSchedule::AttemptEnded(bool Retryable, bool Allowed, std::optional<uint64_t> TimerDue)
{
  Retry_.reset();
  if (!Retryable || !Allowed) {
    NextWait_ = 0;
    return std::nullopt;
  }
  const uint64_t wait = NextWait_ == 0 ? FirstRetry_ : NextWait_;
  // A series that has outgrown the interval stays so: the timer's rhythm goes on until a reply.
  NextWait_ = std::min(wait * 2, kLongestRetryWait);
  const uint64_t due = Clock_() + wait;
  if (TimerDue && due < *TimerDue) Retry_ = due;
  return Retry_;
}

void TUpdateSchedule::CancelRetries()
{
  Retry_.reset();
  NextWait_ = 0;
}

bool TUpdateSchedule::Defer(const std::string& LogLine)
{
  if (!Busy_) return false;
  if (!FollowUp_) FollowUp_ = LogLine;
  return true;
}

void TUpdateSchedule::Started()
{
  Busy_ = true;
  // Whatever was pending goes out with this exchange; its outcome decides what follows.
  EventPending_ = false;
  Retry_.reset();
  Timer_.SetEnabled(false);
}

std::optional<std::string> TUpdateSchedule::Ended()
{
  Busy_ = false;
  return std::exchange(FollowUp_, std::nullopt);
}

TUpdateSchedule::TDue TUpdateSchedule::Poll(bool Blocked, bool RetryAllowed, std::optional<uint64_t> TimerDue)
{
  const uint64_t now = Clock_();
  if (Retry_ && (!RetryAllowed || (TimerDue && *Retry_ >= *TimerDue))) CancelRetries();
  if (Busy_ || Blocked) {
    // The end of whatever blocks polls again.
    Timer_.SetEnabled(false);
    return TDue::Nothing;
  }
  if (const auto due = EventDue(); due && *due <= now) {
    LastEventStart_ = now;
    return TDue::Event;
  }
  if (Retry_ && *Retry_ <= now) return TDue::Retry;
  Arm(now);
  return TDue::Nothing;
}

void TUpdateSchedule::Cancel()
{
  EventPending_ = false;
  CancelRetries();
  Timer_.SetEnabled(false);
}

void TUpdateSchedule::Arm(uint64_t Now)
{
  std::optional<uint64_t> next = EventDue();
  if (Retry_ && (!next || *Retry_ < *next)) next = Retry_;
  // Stopped first, so that the countdown starts afresh even with an unchanged period.
  Timer_.SetEnabled(false);
  if (!next) return;
  // Woken at least once a minute: the monotonic clock decides, not one long countdown.
  Timer_.SetInterval(static_cast<uint32_t>(std::clamp<uint64_t>(*next - Now, 1, kMinimumGapMSecs)));
  Timer_.SetEnabled(true);
}
