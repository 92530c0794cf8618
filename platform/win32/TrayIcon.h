#pragma once
// The Win32 tray icon as the shell is given it, and as checks from outside read it back.
#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win32 {

// Icon drawn at Size x Size on transparent black: 32-bit top-down rows; empty when it cannot be drawn.
std::string IconPixels(HICON Icon, int Size);

// The tray icon as described by kDescribeTrayMessage: the tooltip (UTF-8), a NUL,
// then the icon's IconPixels at the small icon size.
struct TTrayPicture {
  std::string Tip;
  std::string Pixels;
};
std::string TrayPictureBytes(const TTrayPicture& Picture);
TTrayPicture TrayPictureFromBytes(std::string_view Bytes);

}  // namespace platform::win32
