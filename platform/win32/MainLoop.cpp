// The Win32 main loop: timers on the hidden window, calls posted from other threads, and the loop itself.
#include "platform/win32/MainLoop.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/win32/WindowIds.h"

namespace platform::win32 {

void TWin32Timer::Start()
{
  if (!SetTimer(Window_, Id_, Interval_, nullptr)) {
    Enabled_ = false;
    throw std::runtime_error(kTimerRefused);
  }
}

void TWin32Timer::SetInterval(uint32_t MSecs)
{
  if (MSecs == Interval_) return;
  Interval_ = MSecs;
  // SetTimer with the same id replaces the countdown: a new period restarts it.
  if (Enabled_) Start();
}

void TWin32Timer::SetEnabled(bool Enabled)
{
  if (Enabled == Enabled_) return;
  Enabled_ = Enabled;
  if (Enabled) Start();
  else KillTimer(Window_, Id_);
}

void TWin32Poster::Post(std::function<void()> Call)
{
  auto call = std::make_unique<std::function<void()>>(std::move(Call));
  std::lock_guard lock(Mutex_);
  if (Closed_) return;
  if (PostMessageW(Window_, kPostedCallMessage, 0, reinterpret_cast<LPARAM>(call.get()))) call.release();
}

void TWin32Poster::Close()
{
  std::lock_guard lock(Mutex_);
  Closed_ = true;
}

void TWin32Poster::Deliver(LPARAM Call)
{
  std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(Call));
  {
    std::lock_guard lock(Mutex_);
    if (Closed_) return;
  }
  (*call)();
}

int RunMessageLoop(HWND Dialog)
{
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (IsWindowVisible(Dialog) && IsDialogMessageW(Dialog, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace platform::win32
