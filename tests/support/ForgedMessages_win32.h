#pragma once
// Messages of the host's own numbers, and one the system sends, as another program could post
// them with any values.
#include <windows.h>

#include <atomic>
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

// Another program's window that asks Target for the tray description Count times, naming itself,
// and takes kStallMSecs over each answer: it is not hung, only slow. It answers at once once it goes.
class TStallingAsker {
 public:
  static constexpr DWORD kStallMSecs = 4500;

  // Returns once every ask is queued at Target.
  TStallingAsker(HWND Target, int Count)
  {
    std::atomic<bool> queued = false;
    Thread_ = std::thread([this, Target, Count, &queued] {
      WNDCLASSW windowClass{};
      windowClass.lpfnWndProc = &Receive;
      windowClass.hInstance = GetModuleHandleW(nullptr);
      windowClass.lpszClassName = kClass;
      RegisterClassW(&windowClass);
      Window_ = CreateWindowW(kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
      SetWindowLongPtrW(Window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      for (int i = 0; i < Count; ++i)
        PostMessageW(Target, platform::win32::kDescribeTrayMessage, reinterpret_cast<WPARAM>(Window_), 0);
      queued = true;
      queued.notify_all();
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == Window_ && message.message == WM_CLOSE) break;
        DispatchMessageW(&message);
      }
      DestroyWindow(Window_);
    });
    queued.wait(false);
  }
  ~TStallingAsker()
  {
    SetEvent(Going_);
    PostMessageW(Window_, WM_CLOSE, 0, 0);
    Thread_.join();
    CloseHandle(Going_);
  }
  TStallingAsker(const TStallingAsker&) = delete;
  TStallingAsker& operator=(const TStallingAsker&) = delete;

 private:
  static constexpr wchar_t kClass[] = L"TavikStallingAsker";

  static LRESULT CALLBACK Receive(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
  {
    auto* self = reinterpret_cast<TStallingAsker*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    if (Message != WM_COPYDATA || !self) return DefWindowProcW(Window, Message, WParam, LParam);
    WaitForSingleObject(self->Going_, kStallMSecs);
    return TRUE;
  }

  HANDLE Going_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND Window_ = nullptr;
  std::thread Thread_;
};
