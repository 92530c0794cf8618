#pragma once
// The Win32 main loop's parts: the timers it serves and the calls posted to it from other threads.
#include <windows.h>

#include <functional>
#include <mutex>

#include "platform/Platform.h"

namespace platform::win32 {

// SetTimer on a window, with the rules of platform::ITimer.
class TWin32Timer : public ITimer {
 public:
  TWin32Timer(const HWND& Window, UINT_PTR Id) : Window_(Window), Id_(Id) {}
  void SetInterval(uint32_t MSecs) override;
  uint32_t Interval() const override { return Interval_; }
  void SetEnabled(bool Enabled) override;
  bool Enabled() const override { return Enabled_; }

 private:
  void Start();
  const HWND& Window_;  // the host's window, which exists by the time the timer is used
  UINT_PTR Id_;
  uint32_t Interval_ = 1000;
  bool Enabled_ = false;
};

// Posts heap-allocated calls to the hidden window; after Close they are dropped.
class TWin32Poster : public IMainThreadPoster {
 public:
  explicit TWin32Poster(HWND Window) : Window_(Window) {}
  void Post(std::function<void()> Call) override;
  void Close() override;
  // Runs (or, after Close, drops) one call that arrived with kPostedCallMessage.
  void Deliver(LPARAM Call);

 private:
  std::mutex Mutex_;
  HWND Window_;
  bool Closed_ = false;
};

// Serves this thread's messages until WM_QUIT, with Tab, Enter and Esc in Dialog while it is shown.
int RunMessageLoop(HWND Dialog);

}  // namespace platform::win32
