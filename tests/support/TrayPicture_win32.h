#pragma once
// Reads a running host's tray icon and tooltip through kDescribeTrayMessage,
// from this process or another one, and draws the program's own icons to compare.
#include <windows.h>

#include <string>

#include "platform/win32/Win32Host.h"

class TTrayPictureReader {
 public:
  TTrayPictureReader()
  {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &Receive;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClass;
    RegisterClassW(&windowClass);
    Window_ = CreateWindowW(kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(Window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~TTrayPictureReader() { DestroyWindow(Window_); }
  TTrayPictureReader(const TTrayPictureReader&) = delete;
  TTrayPictureReader& operator=(const TTrayPictureReader&) = delete;

  // What the host's window App last handed to the shell; empty when it did not answer.
  platform::win32::TTrayPicture Read(HWND App)
  {
    Last_ = {};
    DWORD_PTR reply = 0;
    SendMessageTimeoutW(App, platform::win32::kDescribeTrayMessage, reinterpret_cast<WPARAM>(Window_), 0,
                        SMTO_ABORTIFHUNG, 10'000, &reply);
    return Last_;
  }

 private:
  static constexpr wchar_t kClass[] = L"TavikTrayPictureReader";
  static LRESULT CALLBACK Receive(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
  {
    auto* self = reinterpret_cast<TTrayPictureReader*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    if (Message != WM_COPYDATA || !self) return DefWindowProcW(Window, Message, WParam, LParam);
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(LParam);
    if (data->dwData != platform::win32::kTrayPictureData) return FALSE;
    self->Last_ = platform::win32::TrayPictureFromBytes(
        std::string_view(static_cast<const char*>(data->lpData), data->cbData));
    return TRUE;
  }

  HWND Window_ = nullptr;
  platform::win32::TTrayPicture Last_;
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
