#pragma once
// The schedule of updates after the system resumes or the network comes back.
#include <cstdint>
#include <functional>

#include "platform/Platform.h"

// When an update follows the system's resume or the network's return. Events
// come in bursts (both resume messages, a link that settles); the update is due
// 10 s after the last event of a burst, at the latest 60 s after its first, and
// at most once a minute. The caller says when an update may not start (another
// runs, the settings window is open) and polls again once that has passed.
class TNetworkUpdateScheduler {
 public:
  static constexpr uint64_t kQuietMSecs = 10'000;
  static constexpr uint64_t kMinimumGapMSecs = 60'000;

  // Clock: monotonic milliseconds. Timer: a one-shot wake-up whose tick polls.
  TNetworkUpdateScheduler(platform::ITimer& Timer, std::function<uint64_t()> Clock);

  void Event();
  // Forgets a pending event and stops the timer.
  void Cancel();
  // True when the update should start now (it is then counted as started);
  // otherwise the timer is armed for when it falls due, or stopped while Blocked.
  bool Poll(bool Blocked);

 private:
  void Arm(uint64_t MSecs);

  platform::ITimer& Timer_;
  std::function<uint64_t()> Clock_;
  bool Pending_ = false;
  uint64_t FirstEvent_ = 0;
  uint64_t LastEvent_ = 0;
  bool Started_ = false;
  uint64_t LastStart_ = 0;
};
