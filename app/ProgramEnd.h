#pragma once
// The end after the message loop, the same on every desktop.
#include <functional>

#include "platform/Platform.h"

// Runs EndSequence, the host's end sequence (no outcome is applied from then on,
// FormDestroy writes the settings, the icon goes), detaches the form from Host
// and ends the process with 0 at once, without waiting for a running update.
[[noreturn]] void FinishProgram(platform::IFormHost& Host, const std::function<void()>& EndSequence);
