// The running executable's path on Windows, from the module file name.
#include "support/ExecutablePath.h"

#include <windows.h>

#include <algorithm>

#include "support/WinText.h"

std::string ExecutablePathAtStart()
{
  static const std::string path = [] {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH + 1);
    return Narrow(std::wstring_view(buffer, std::min<DWORD>(length, MAX_PATH)));
  }();
  return path;
}
