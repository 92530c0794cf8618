#pragma once
// A second start hands its request to the copy that runs: it finds that copy's
// hidden window on this desktop and sends it a WM_COPYDATA marked kInstanceRequestData.
#include <windows.h>

#include "support/InstanceChannel.h"

namespace platform::win32 {

// The hidden window of a copy that runs for this user on this desktop; null when there is none.
HWND FindRunningCopy();

// Hands Request to the running copy, waiting a little for a copy still starting
// to make its window; false when no copy took it.
bool SendToRunningCopy(const TInstanceRequest& Request);

}  // namespace platform::win32
