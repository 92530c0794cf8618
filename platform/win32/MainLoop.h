#pragma once
// The Win32 main loop's parts: the timers it serves and the calls posted to it from other threads.
#include <windows.h>

#include <deque>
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

// Queues calls for the hidden window's thread and wakes it with kPostedCallMessage, which
// carries nothing: any process may post that message. After Close calls are dropped.
class TWin32Poster : public IMainThreadPoster {
 public:
  explicit TWin32Poster(HWND Window) : Window_(Window) {}
  void Post(std::function<void()> Call) override;
  void Close() override;
  // Runs the queued calls in posting order, each once; kPostedCallMessage, whoever posted it, asks for this.
  void Deliver();

 private:
  std::mutex Mutex_;
  HWND Window_;
  std::deque<std::function<void()>> Calls_;
  bool Closed_ = false;
};

// While it lives, posted copies of WM_DPICHANGED are dropped on this thread, in every loop (boxes and menus too):
// the system only sends it, and a posted one's LPARAM, read as a pointer, points at whatever its poster chose.
class TPostedPointerFilter {
 public:
  TPostedPointerFilter();
  ~TPostedPointerFilter();
  TPostedPointerFilter(const TPostedPointerFilter&) = delete;
  TPostedPointerFilter& operator=(const TPostedPointerFilter&) = delete;

 private:
  HHOOK Hook_ = nullptr;
};

// Serves this thread's messages until WM_QUIT, with Tab, Enter and Esc in Dialog while it is shown.
int RunMessageLoop(HWND Dialog);

}  // namespace platform::win32
