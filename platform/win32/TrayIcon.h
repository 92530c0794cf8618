#pragma once
// The Win32 tray icon as the shell is given it, and as checks from outside read it back.
#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win32 {

// Icon drawn at Size x Size on transparent black: 32-bit top-down rows; empty when it cannot be drawn.
std::string IconPixels(HICON Icon, int Size);

// The tray icon as described by kDescribeTrayMessage: the tooltip (UTF-8), a NUL, its
// pop-up menu as MenuPicture gives it, a NUL, then the icon's IconPixels at the small icon size.
struct TTrayPicture {
  std::string Tip;
  std::string Pixels;
  std::string Menu;
};
// Menu as a user sees it, one item a line: "[x] caption" or "[ ] caption", "-" for a separator;
// a submenu's items follow its line, indented by two spaces.
std::string MenuPicture(HMENU Menu);
std::string TrayPictureBytes(const TTrayPicture& Picture);
TTrayPicture TrayPictureFromBytes(std::string_view Bytes);

}  // namespace platform::win32
