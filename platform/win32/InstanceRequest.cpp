// A second start's request as the Win32 hidden window takes it: checked, then run after any open box's answer.
#include <optional>
#include <string_view>

#include "platform/win32/Win32Host.h"

namespace platform::win32 {

bool TWin32Host::TakeInstanceRequest(const COPYDATASTRUCT* Data)
{
  if (!Data || Data->dwData != kInstanceRequestData || !Data->lpData || Data->cbData > kMaxInstanceRequestBytes)
    return false;
  const std::optional<TInstanceRequest> request =
      ParseInstanceRequest(std::string_view(static_cast<const char*>(Data->lpData), Data->cbData));
  if (!request) return false;
  // Posted: the sender waits for this reply, and the request may open the window or a box.
  Poster_->Post([this, taken = *request] { InstanceRequest(taken); });
  return true;
}

void TWin32Host::InstanceRequest(const TInstanceRequest& Request)
{
  // A box of ours waits for an answer: it comes forward, and the request follows the answer.
  if (const HWND box = OpenMessageBox()) SetForegroundWindow(box);
  Dispatch_.Request(Request);
}

}  // namespace platform::win32
