#pragma once
// When updates run besides the regular timer (after events, as sooner retries), one exchange at a time.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/Platform.h"

// Events come in bursts (both resume messages, a link that settles); their update is
// due 10 s after the last event of a burst, at the latest 60 s after its first, and at
// most once a minute. A failed attempt that got no reply is tried again after 1, 2, 4 ...
// minutes, each before the regular timer's next tick only. Whatever asks while an
// exchange runs gets one more exchange right after it. All times are monotonic
// milliseconds; one wake-up timer serves every pending update.
class TUpdateSchedule {
 public:
  static constexpr uint64_t kQuietMSecs = 10'000;
  static constexpr uint64_t kMinimumGapMSecs = 60'000;
  static constexpr uint64_t kFirstRetryMSecs = 60'000;

  enum class TDue { Nothing, Event, Retry };

  // Timer: the one-shot wake-up whose tick polls. Clock: monotonic milliseconds.
  TUpdateSchedule(platform::ITimer& WakeTimer, std::function<uint64_t()> Clock);

  // ---- Events: resume, reconnect, a new address to publish, the program's start.
  void Event();
  void CancelEvents();

  // ---- Sooner retries.
  // The first wait (a minute unless a test shortens it); each later one doubles.
  void SetFirstRetryWait(uint64_t MSecs) { FirstRetry_ = MSecs; }
  // An attempt ended. A retryable failure with retries Allowed schedules the next
  // try when its wait ends before TimerDue (the regular timer's next tick, if it
  // runs); anything else ends the series. Returns when the retry is due.
  std::optional<uint64_t> AttemptEnded(bool Retryable, bool Allowed, std::optional<uint64_t> TimerDue);
  // Forgets the series and a pending retry.
  void CancelRetries();
  std::optional<uint64_t> RetryDue() const { return Retry_; }

  // ---- Exchanges.
  bool Busy() const { return Busy_; }
  // Asked while an exchange runs: one follow-up is noted (the first request's log line).
  // Returns false when the caller may start at once.
  bool Defer(const std::string& LogLine);
  // An exchange starts: pending events and a pending retry are covered by it.
  void Started();
  // The running exchange ended; returns the follow-up's log line when one was asked for.
  std::optional<std::string> Ended();

  // What should start now, unless Blocked (the settings window is open). A retry
  // that is no longer allowed, or would come at or after TimerDue (while the timer runs), is dropped.
  // The wake-up timer is armed for whatever is pending and not yet due.
  TDue Poll(bool Blocked, bool RetryAllowed, std::optional<uint64_t> TimerDue);
  // Forgets everything pending and stops the wake-up timer.
  void Cancel();

 private:
  std::optional<uint64_t> EventDue() const;
  void Arm(uint64_t Now);

  platform::ITimer& Timer_;
  std::function<uint64_t()> Clock_;
  // Events.
  bool EventPending_ = false;
  uint64_t FirstEvent_ = 0;
  uint64_t LastEvent_ = 0;
  std::optional<uint64_t> LastEventStart_;
  // Retries.
  uint64_t FirstRetry_ = kFirstRetryMSecs;
  uint64_t NextWait_ = 0;  // 0: no series
  std::optional<uint64_t> Retry_;
  // Exchanges.
  bool Busy_ = false;
  std::optional<std::string> FollowUp_;
};
