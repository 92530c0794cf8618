// The Win32 main loop: timers on the hidden window, calls posted from other threads, and the loop itself.
#include "platform/win32/MainLoop.h"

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
  std::lock_guard lock(Mutex_);
  if (Closed_) return;
  Calls_.push_back(std::move(Call));
  // A wake that is lost leaves the call queued for the next one.
  PostMessageW(Window_, kPostedCallMessage, 0, 0);
}

void TWin32Poster::Close()
{
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(Mutex_);
    Closed_ = true;
    dropped.swap(Calls_);
  }
  // Destroyed outside the lock: a call's captures may post.
}

void TWin32Poster::Deliver()
{
  // One at a time from the front: a call that opens a box may deliver the next ones from the box's loop.
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard lock(Mutex_);
      if (Closed_ || Calls_.empty()) return;
      call = std::move(Calls_.front());
      Calls_.pop_front();
    }
    call();
  }
}

namespace {
// Sees each message a loop of this thread takes from its queue: only posted ones, never sent ones.
LRESULT CALLBACK DropPostedPointerMessages(int Code, WPARAM Removal, LPARAM Message)
{
  if (Code == HC_ACTION) {
    auto* message = reinterpret_cast<MSG*>(Message);
    if (message->message == WM_DPICHANGED) message->message = WM_NULL;
  }
  return CallNextHookEx(nullptr, Code, Removal, Message);
}
}  // namespace

TPostedPointerFilter::TPostedPointerFilter()
    : Hook_(SetWindowsHookExW(WH_GETMESSAGE, DropPostedPointerMessages, nullptr, GetCurrentThreadId()))
{
}

TPostedPointerFilter::~TPostedPointerFilter()
{
  if (Hook_) UnhookWindowsHookEx(Hook_);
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
