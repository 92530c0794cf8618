#pragma once
// Messages of the host's own numbers, and one the system sends, as another program could post
// them with any values.
#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <thread>

#include "platform/win32/Win32Host.h"

struct TForgedMessage {
  const char* Name;
  UINT Message;
};

inline constexpr TForgedMessage kForgedMessages[] = {
    {"tray callback", platform::win32::kTrayCallbackMessage},
    {"posted call", platform::win32::kPostedCallMessage},
    {"network up", platform::win32::kNetworkUpMessage},
    {"tray description", platform::win32::kDescribeTrayMessage},
    {"IPv6 change", platform::win32::kIPv6ChangeMessage},
    // Not one of ours, but its LPARAM is read as a pointer when the system sends it.
    {"display scale change", WM_DPICHANGED},
};

// Posts Message to each window with every pair of zero, small, huge and pointer-like values
// (none is a mouse message the tray callback reacts to), from a thread of its own.
inline void PostForged(std::initializer_list<HWND> Windows, UINT Message)
{
  constexpr uint64_t kValues[] = {0, 1, 0x10, 0x7FFFFFFF, 0xFFFFFFFF, 0x0000004141414151, 0x4141414141414141,
                                  UINT64_MAX};
  std::thread forger([&] {
    for (const HWND window : Windows)
      for (const uint64_t w : kValues)
        for (const uint64_t l : kValues)
          PostMessageW(window, Message, static_cast<WPARAM>(w), static_cast<LPARAM>(l));
  });
  forger.join();
}
