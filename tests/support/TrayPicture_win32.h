#pragma once
// Reads a running host's tray icon and tooltip through kDescribeTrayMessage,
// from this process or another one, and draws the program's own icons to compare.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/win32/Win32Host.h"

// The answers land in a window of a thread of its own that always waits on its queue: Wine
// drops a message sent with SMTO_ABORTIFHUNG to a thread that has not looked at its queue
// for five seconds, which a busy test thread may not have done.
class TTrayPictureReader {
 public:
  TTrayPictureReader() : Thread_([this] { Run(); })
  {
    std::unique_lock lock(Mutex_);
    Changed_.wait(lock, [&] { return Window_ != nullptr || Failed_; });
  }
  ~TTrayPictureReader()
  {
    PostMessageW(Window_, WM_CLOSE, 0, 0);
    Thread_.join();
  }
  TTrayPictureReader(const TTrayPictureReader&) = delete;
  TTrayPictureReader& operator=(const TTrayPictureReader&) = delete;

  // What the host's window App last handed to the shell; empty when it did not answer.
  platform::win32::TTrayPicture Read(HWND App)
  {
    const uint64_t before = Answers();
    DWORD_PTR reply = 0;
    // The host answers before this send returns, or at the end of its pause after its last answer,
    // which a host on this thread reaches only while this thread serves its messages.
    SendMessageTimeoutW(App, platform::win32::kDescribeTrayMessage, reinterpret_cast<WPARAM>(Window_), 0,
                        SMTO_ABORTIFHUNG, 10'000, &reply);
    const bool here = GetWindowThreadProcessId(App, nullptr) == GetCurrentThreadId();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      if (auto answer = Answer(before, here ? std::chrono::milliseconds(10) : std::chrono::seconds(10))) return *answer;
      if (!here || std::chrono::steady_clock::now() >= until) return {};
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
  }

  // The same, asked for by a posted message: it comes back once App's loop has served every
  // message posted to it before. Nothing when it does not come within Patience.
  std::optional<platform::win32::TTrayPicture> ReadPosted(HWND App, std::chrono::milliseconds Patience)
  {
    const uint64_t before = Answers();
    if (!PostMessageW(App, platform::win32::kDescribeTrayMessage, reinterpret_cast<WPARAM>(Window_), 0))
      return std::nullopt;
    return Answer(before, Patience);
  }

 private:
  static constexpr wchar_t kClass[] = L"TavikTrayPictureReader";

  void Run()
  {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &Receive;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClass;
    RegisterClassW(&windowClass);
    const HWND window =
        CreateWindowW(kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    {
      std::lock_guard lock(Mutex_);
      Window_ = window;
      Failed_ = !window;
    }
    Changed_.notify_all();
    if (!window) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (message.hwnd == window && message.message == WM_CLOSE) {
        DestroyWindow(window);
        break;
      }
      DispatchMessageW(&message);
    }
  }

  uint64_t Answers()
  {
    std::lock_guard lock(Mutex_);
    return Answers_;
  }

  std::optional<platform::win32::TTrayPicture> Answer(uint64_t Before, std::chrono::milliseconds Patience)
  {
    std::unique_lock lock(Mutex_);
    if (!Changed_.wait_for(lock, Patience, [&] { return Answers_ > Before; })) return std::nullopt;
    return Last_;
  }

  static LRESULT CALLBACK Receive(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
  {
    auto* self = reinterpret_cast<TTrayPictureReader*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    if (Message != WM_COPYDATA || !self) return DefWindowProcW(Window, Message, WParam, LParam);
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(LParam);
    if (data->dwData != platform::win32::kTrayPictureData) return FALSE;
    {
      std::lock_guard lock(self->Mutex_);
      self->Last_ = platform::win32::TrayPictureFromBytes(
          std::string_view(static_cast<const char*>(data->lpData), data->cbData));
      ++self->Answers_;
    }
    self->Changed_.notify_all();
    return TRUE;
  }

  std::mutex Mutex_;
  std::condition_variable Changed_;
  HWND Window_ = nullptr;
  bool Failed_ = false;
  uint64_t Answers_ = 0;
  platform::win32::TTrayPicture Last_;
  std::thread Thread_;  // last: started once everything it uses exists
};

// One of the icons in Module (MAINICON, WARNICON) as the tray shows it: at the small icon size.
inline std::string SmallIconPixels(HMODULE Module, const wchar_t* Name)
{
  const int size = GetSystemMetrics(SM_CXSMICON);
  const auto icon = static_cast<HICON>(LoadImageW(Module, Name, IMAGE_ICON, size, size, 0));
  std::string pixels = platform::win32::IconPixels(icon, size);
  if (icon) DestroyIcon(icon);
  return pixels;
}
