// Waits until the running program's tray tooltip holds a text, then writes the tooltip to a file in
// UTF-8: what the documentation's picture of the Windows tray must show. Runs on the program's desktop.
// TrayTipProbe.exe TEXT OUT: exit 0 once written, 1 when no such tooltip comes within a minute.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/TrayPicture_win32.h"

int wmain(int argc, wchar_t** argv)
{
  if (argc != 3) return 2;
  const std::wstring wanted(argv[1]);
  const std::string text(wanted.begin(), wanted.end());
  TTrayPictureReader reader;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < until) {
    if (const HWND app = FindWindowW(platform::win32::kAppWindowClass, nullptr)) {
      const std::string tip = reader.Read(app).Tip;
      if (tip.find(text) != std::string::npos) {
        std::ofstream(argv[2], std::ios::binary) << tip;
        return 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 1;
}
