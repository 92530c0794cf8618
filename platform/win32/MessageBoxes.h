#pragma once
// The Win32 modal boxes: confirmations, errors, and the lookup of the one this thread shows.
#include <windows.h>

#include <string>

#include "platform/Platform.h"

namespace platform::win32 {

// The message box this thread shows, or null.
HWND OpenMessageBox();

// A question box captioned "Confirm"; a Yes/No box closes only on a choice, as Windows keeps it.
TModalResult ConfirmBox(HWND Owner, const std::string& Text, TConfirmKind Kind);
// An error box with the program's title.
void ErrorBox(HWND Owner, const std::string& Text);

}  // namespace platform::win32
